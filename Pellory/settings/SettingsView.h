#pragma once
// The settings window's content: one tab per pane, in the order of the table below. Panes of
// features that are not in this build are simply not in the table. A tab's pane is built when
// the tab is first chosen, so opening the window costs one pane, not all of them.
#include <QSize>
#include <QTabWidget>
#include <functional>
#include <string_view>
#include <vector>

#include "Pellory/app/ViewEnvironment.h"

namespace pellory {

struct SettingsTab {
    std::string_view title;
    std::string_view symbol;
    // Makes the pane; it takes what it needs from the environment.
    std::function<QWidget*(const ViewEnvironment&, QWidget* parent)> makePane;
};

// The tabs of this build, in display order.
const std::vector<SettingsTab>& settingsTabs();

// The window size that gives a pane the room it asks for: `window` grown by what `wanted` exceeds
// the page's `area` in each direction, never below `window` and never beyond `available`, unless
// `window` already is.
QSize settingsWindowSizeFor(QSize window, QSize area, QSize wanted, QSize available);

class SettingsView : public QTabWidget {
public:
    // Flexible frame: at least 680 × 420, ideally as wide as every tab title needs and 540 high,
    // no upper bound.
    static constexpr int minimumWidth = 680;
    static constexpr int minimumHeight = 420;
    static constexpr int idealHeight = 540;

    // Opens on the tab at `firstTab` (the first when out of range), building only its pane.
    SettingsView(const ViewEnvironment& environment, QWidget* parent = nullptr, int firstTab = 0);

    // The index of the tab with this title, or -1.
    int indexOfTab(const QString& title) const;
    // The pane of the tab at `index`, or null while that tab has never been chosen.
    QWidget* pane(int index) const;
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildPane(int index);
    void makeRoomFor(QWidget* pane);

    ViewEnvironment environment_;
    std::vector<QWidget*> panes_;
    // A pane built while the window was hidden; the window makes room for it when it shows.
    QWidget* awaitingRoom_ = nullptr;
};

}  // namespace pellory
