#include "Pellory/menu/TopBarMenu.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QVariant>
#include <QWidgetAction>

namespace pellory {
namespace {

constexpr const char* choiceProperty = "pelloryTopBarChoice";

// Marked on the action itself, so a choice removed from the submenu or deleted is no choice.
QAction* choiceOf(const QMenu& submenu) {
    for (QAction* action : submenu.actions())
        if (action->property(choiceProperty).toBool()) return action;
    return nullptr;
}

// "Shortcuts && Gestures" shows "Shortcuts & Gestures"; "&Quit" shows "Quit".
std::string withoutMnemonics(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        shown += text[i];
    }
    return shown.toStdString();
}

void appendEntries(const QMenu& menu, int parent, const std::string& parentKey, TopBarNumbering& numbering,
                   TopBarMenu& into, std::vector<std::string>& keys) {
    std::map<std::string, int> seen;
    for (QAction* action : menu.actions()) {
        if (!action->isVisible()) continue;
        if (qobject_cast<QWidgetAction*>(action) && action->text().isEmpty()) continue;
        platform::TopBarEntry entry;
        entry.parent = parent;
        entry.label = withoutMnemonics(action->text());
        entry.enabled = action->isEnabled();
        QMenu* submenu = action->menu();
        QAction* runs = action;
        // Inside a submenu, a submenu is its chosen action, or a section.
        const bool nested = submenu && parent != 0;
        if (nested) runs = choiceOf(*submenu);
        if (action->isSeparator() || (nested && !runs))
            entry.kind = platform::TopBarEntry::Kind::separator;
        else if (submenu && !nested)
            entry.kind = platform::TopBarEntry::Kind::submenu;
        else if (runs->isCheckable())
            entry.kind = platform::TopBarEntry::Kind::check;
        entry.checked = runs && runs->isCheckable() && runs->isChecked();
        std::string key = parentKey + "/" + std::to_string(static_cast<int>(entry.kind)) + entry.label;
        key += "#" + std::to_string(seen[key]++);
        entry.id = numbering.number(key);
        keys.push_back(key);
        into.entries.push_back(entry);
        if (entry.kind == platform::TopBarEntry::Kind::item || entry.kind == platform::TopBarEntry::Kind::check)
            into.actions.emplace(entry.id, runs);
        if (submenu && !nested)
            appendEntries(*submenu, entry.id, key, numbering, into, keys);
        else if (nested && !runs)
            appendEntries(*submenu, parent, key, numbering, into, keys);
    }
}

}  // namespace

int TopBarNumbering::number(const std::string& key) {
    const auto [found, added] = numbers_.try_emplace(key, next_);
    if (added) next_ = next_ < (1 << 30) ? next_ + 1 : 1;
    return found->second;
}

void TopBarNumbering::keepOnly(const std::vector<std::string>& keys) {
    std::map<std::string, int> kept;
    for (const auto& key : keys)
        if (const auto found = numbers_.find(key); found != numbers_.end()) kept.insert(*found);
    numbers_ = std::move(kept);
}

void setTopBarChoice(QMenu& submenu, QAction& action) {
    for (QAction* other : submenu.actions()) other->setProperty(choiceProperty, QVariant());
    action.setProperty(choiceProperty, true);
}

QAction* TopBarMenu::action(int id) const {
    const auto found = actions.find(id);
    return found == actions.end() ? nullptr : found->second.data();
}

TopBarMenu topBarMenu(const QMenu& menu, TopBarNumbering& numbering) {
    TopBarMenu built;
    std::vector<std::string> keys;
    appendEntries(menu, 0, "", numbering, built, keys);
    numbering.keepOnly(keys);
    return built;
}

platform::TopBarContent topBarContent(const MenuBarLabelModel& label, const TopBarMenu& menu) {
    auto bare = label;
    bare.timerText.reset();
    bare.readoutText.reset();
    bare.opacity = 1.0;
    platform::TopBarContent content;
    content.icon = MenuBarLabel::symbolicIconName(bare).value_or("");
    for (const auto& text : {label.timerText, label.readoutText}) {
        if (!text) continue;
        if (!content.text.empty()) content.text += "  ";
        content.text += *text;
    }
    content.dimmed = label.opacity < 1.0;
    content.entries = menu.entries;
    return content;
}

}  // namespace pellory
