#pragma once
// The rows of the Bindings tab's lists: MappingRow for a shortcut, GestureRow for a trackpad or
// mouse gesture. Each shows its binding's trigger, title and action, switches it on and off
// through the store, and takes clicks over its whole rectangle for the tab.
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/bindings/HotkeySpec.h"
#include "CoreKit/bindings/Mapping.h"
#include "gestures/SystemGestureConflicts.h"

class QCheckBox;
class QGraphicsOpacityEffect;
class QLabel;

namespace pellory {

class MappingStore;

// What a row writes, from the binding and the names of the applications it opens.
namespace BindingRowText {
// Installed applications' names by identifier, as their desktop entries give them.
using AppNames = std::map<std::string, std::string>;
// The shortcut's symbols and key, the gesture, or "Mouse " and the strokes' arrows.
std::string trigger(const Mapping& mapping);
// The action's text, an application to open named by its installed name where it is known.
std::string action(const Mapping& mapping, const AppNames& appNames = {});
// The name, or the action's text for an unnamed binding.
std::string title(const Mapping& mapping, const AppNames& appNames = {});
// The action's text under a name; never the title twice.
std::optional<std::string> actionLine(const Mapping& mapping, const AppNames& appNames = {});
// "In <app>" for a binding limited to one app.
std::optional<std::string> scopeLine(const Mapping& mapping);
// The desktop's own use of an enabled trackpad gesture, as the warning's tooltip.
std::optional<std::string> conflictWarning(const Mapping& mapping, const SystemGestureSettings& settings);
// Why a shortcut another program holds does not act.
std::string heldElsewhere(const HotkeySpec& spec);
// That sentence for an enabled shortcut binding whose combination is among `held`.
std::optional<std::string> heldElsewhereWarning(const Mapping& mapping, const std::vector<HotkeySpec>& held);
// Why the binding's action does nothing on this desktop (a keystroke where nothing can type).
std::optional<std::string> unavailableWarning(const Mapping& mapping);
}  // namespace BindingRowText

class BindingRow : public QWidget {
public:
    ~BindingRow() override;

    const Mapping& mapping() const { return mapping_; }
    // Redraws for the binding's new state; the identity stays the row's.
    virtual void setMapping(const Mapping& mapping);
    // Redraws with the installed applications' names, once they are read.
    void setAppNames(const BindingRowText::AppNames& appNames);
    // A selected row's main texts take the selection's text colour.
    void setSelected(bool selected);

    // The tab's handling of a click, a double click and a context-menu request anywhere on the row.
    std::function<void()> onClick;
    std::function<void()> onDoubleClick;
    std::function<void(QPoint globalPosition)> onContextMenu;

protected:
    BindingRow(const Mapping& mapping, std::shared_ptr<MappingStore> store, QWidget* parent);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    Mapping mapping_;
    BindingRowText::AppNames appNames_;
    std::shared_ptr<MappingStore> store_;
    QCheckBox* toggle_;
    QLabel* trigger_;
    QLabel* title_;

private:
    QGraphicsOpacityEffect* dimming_;
};

class MappingRow final : public BindingRow {
public:
    MappingRow(const Mapping& mapping, std::shared_ptr<MappingStore> store, QWidget* parent = nullptr);
    void setMapping(const Mapping& mapping) override;
    // The combinations other programs hold: a row whose shortcut is one of them says so.
    void setHeldElsewhere(const std::vector<HotkeySpec>& held);

private:
    void showHeldElsewhere();

    QLabel* action_;
    QLabel* heldLine_;
    QLabel* heldIcon_;
    std::vector<HotkeySpec> held_;
};

class GestureRow final : public BindingRow {
public:
    GestureRow(const Mapping& mapping, std::shared_ptr<MappingStore> store, QWidget* parent = nullptr);
    void setMapping(const Mapping& mapping) override;

private:
    QLabel* action_;
    QLabel* scope_;
    QLabel* conflict_;
};

}  // namespace pellory
