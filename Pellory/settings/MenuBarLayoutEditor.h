#pragma once
// The order and visibility of the menu's sections: a list of every section with its switch,
// reordered by dragging or with Move Up and Move Down, and Reset. Holds no copy of the layout:
// every change is one write of the whole list to AppSettings.
#include <QWidget>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CoreKit/settings/MenuBarItem.h"
#include "PlatformKit/dispatch/Signal.h"

class QListWidget;
class QPushButton;

namespace pellory {

class AppSettings;

namespace MenuLayoutEditing {

inline constexpr const char* footnote = "Drag to reorder. Settings and Quit always stay at the bottom.";

// The position of the selected item, none when nothing (or nothing that exists) is selected.
std::optional<std::size_t> selectedIndex(const std::vector<MenuBarItem>& items,
                                         const std::optional<std::string>& selection);
bool canMove(const std::vector<MenuBarItem>& items, const std::optional<std::string>& selection, int step);
// The list with the selected item moved `step` places; none when it cannot move.
std::optional<std::vector<MenuBarItem>> moved(const std::vector<MenuBarItem>& items,
                                              const std::optional<std::string>& selection, int step);
// The ordered-list move of a set of rows to a destination counted before the move; the moved
// rows keep their order. Offsets beyond the list are ignored.
std::vector<MenuBarItem> movedOffsets(const std::vector<MenuBarItem>& items, const std::set<std::size_t>& offsets,
                                      std::size_t destination);
// Tall enough for every row.
int listHeight(std::size_t count, int rowHeight = 40);
double rowOpacity(const MenuBarItem& item);

}  // namespace MenuLayoutEditing

class MenuBarLayoutEditor : public QWidget {
public:
    MenuBarLayoutEditor(std::shared_ptr<AppSettings> settings, QWidget* parent = nullptr);
    ~MenuBarLayoutEditor() override;

    const std::optional<std::string>& selection() const { return selection_; }
    void select(const std::optional<std::string>& id);
    void move(int step);
    void reset();
    // Applies a drag of these rows to the destination position.
    void moveRows(const std::set<std::size_t>& offsets, std::size_t destination);

private:
    class List;
    void refresh();
    void setItemEnabled(std::size_t index, bool enabled);

    std::shared_ptr<AppSettings> settings_;
    std::optional<std::string> selection_;
    List* list_;
    QPushButton* moveUp_;
    QPushButton* moveDown_;
    QPushButton* reset_;
    bool refreshing_ = false;
    platform::ScopedConnection connection_;
};

}  // namespace pellory
