#pragma once
// QWidget* makeClipboardSettingsPane(std::shared_ptr<ClipboardMonitor> clipboard, QWidget* parent)
//
// The Clipboard tab: capture on or off, how many copies are kept and whether they are forgotten
// at quit, how private copies stay out, and the history itself. Every change goes through the
// monitor, and every view redraws from it. Main thread only.
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "ClipboardKit/ClipboardItem.h"
#include "Pellory/everyday/ClipboardPaneModel.h"
#include "Pellory/ui/style/PiecesByTurn.h"
#include "PlatformKit/dispatch/Signal.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QToolButton;

namespace pellory {

class ClipboardMonitor;

QWidget* makeClipboardSettingsPane(std::shared_ptr<ClipboardMonitor> clipboard, QWidget* parent);

// One entry of the history list: the pin button, the preview and the meta line.
class ClipboardRow : public QWidget {
public:
    ClipboardRow(ClipboardItem item, std::shared_ptr<ClipboardMonitor> clipboard, QWidget* parent);
    const ClipboardItem& item() const { return item_; }
    // Redraws the item's age.
    void refreshAge();

private:
    ClipboardItem item_;
    std::weak_ptr<ClipboardMonitor> clipboard_;
    QLabel* meta_;
};

// The searchable history list with its footer bar.
class ClipboardPane : public QWidget {
public:
    static constexpr int height = 260;

    ClipboardPane(std::shared_ptr<ClipboardMonitor> clipboard, QWidget* parent);
    ~ClipboardPane() override;

    ClipboardPaneModel::Content content() const { return content_; }
    const std::string& query() const { return query_; }
    const std::optional<platform::UUID>& selection() const { return selection_; }

    // The row's context menu, as a right-click opens it: "Copy", "Pin" or "Unpin", "Delete".
    QMenu* makeContextMenu(const ClipboardItem& item);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void fillList(const std::vector<ClipboardItem>& all, const std::vector<ClipboardItem>& results);
    void scheduleAgeRefresh();
    ClipboardRow* rowAt(int index) const;

    std::shared_ptr<ClipboardMonitor> clipboard_;
    std::string query_;
    std::optional<platform::UUID> selection_;
    ClipboardPaneModel::Content content_ = ClipboardPaneModel::Content::off;
    QStackedWidget* pages_;
    QWidget* offState_;
    QWidget* emptyState_;
    QWidget* listingPage_;
    QLineEdit* search_;
    QToolButton* clearSearch_;
    QStackedWidget* results_;
    QListWidget* list_;
    QLabel* noMatch_;
    QLabel* footerSymbol_;
    QLabel* footer_;
    QPushButton* clearHistory_;
    platform::ScopedConnection changed_;
    std::shared_ptr<platform::Cancellable> ageTimer_;
};

class ClipboardSettingsPane : public QWidget {
public:
    ClipboardSettingsPane(std::shared_ptr<ClipboardMonitor> clipboard, QWidget* parent);

    // Gives the history's search field the focus, once its section has come where it has not yet.
    void focusSearch();

private:
    void refresh();

    std::shared_ptr<ClipboardMonitor> clipboard_;
    QCheckBox* enabled_;
    QLabel* keepLast_;
    QSpinBox* maximum_;
    QCheckBox* clearOnQuit_;
    platform::ScopedConnection changed_;
    // The Privacy and History sections come a turn each after the first.
    PiecesByTurn sections_;
};

}  // namespace pellory
