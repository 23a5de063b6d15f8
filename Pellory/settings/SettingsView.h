#pragma once
// The settings window's content: one tab per pane, in the order of the table below. Panes of
// features that are not in this build are simply not in the table.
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

class SettingsView : public QTabWidget {
public:
    // Flexible frame: at least 680 × 420, ideally as wide as every tab title needs and 540 high,
    // no upper bound.
    static constexpr int minimumWidth = 680;
    static constexpr int minimumHeight = 420;
    static constexpr int idealHeight = 540;

    SettingsView(const ViewEnvironment& environment, QWidget* parent = nullptr);

    // The index of the tab with this title, or -1.
    int indexOfTab(const QString& title) const;
    QSize sizeHint() const override;
};

}  // namespace pellory
