#pragma once
// The other desktop system's words, which no text of this Linux program should use, and the texts
// a window, the help, the command line or a report shows, gathered so a test can look for them.
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QWidget>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace pellory::testing {

// Words match whole, so "Docked" is not "Dock"; symbols match anywhere.
inline std::vector<std::string> otherSystemWordsIn(std::string_view text) {
    static constexpr std::string_view words[] = {
        "macOS",
        "Mac",
        "System Settings",
        "System Preferences",
        "Dock",
        "Catalina",
        "pmset",
        "Finder",
        "Apple",
        "menu bar",
        "Mission Control",
        "Spaces",
        "Launchpad",
        "Dashboard",
        "Spotlight",
        "iCloud",
        "Privacy & Security",
        "Gatekeeper",
        "Cmd",
        "\u2318",
        "\u2325",
        "\u2303",
        "\u21E7",
        "Touch ID",
        "SMC",
        "bundle id",
        "bundle path",
        "Input Monitoring",
        "keychain",
        "userPresence",
        "biometryCurrentSet",
        "biometryAny",
        "AirPlay",
        "-apple-system",
        "BlinkMacSystemFont",
        "keyInfo",
        "launchd",
        "SMAppService",
    };
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::vector<std::string> found;
    for (std::string_view word : words) {
        const bool symbol = !isLetter(word.front());
        for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
            const auto end = at + word.size();
            if (symbol || ((at == 0 || !isLetter(text[at - 1])) && (end == text.size() || !isLetter(text[end])))) {
                found.emplace_back(word);
                break;
            }
        }
    }
    return found;
}

// Each line of a text printed or shown in one piece (the command line's help, a report).
inline std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline void addMenuTexts(const QMenu& menu, std::vector<std::string>& texts) {
    for (const QAction* action : menu.actions()) {
        texts.push_back(action->text().toStdString());
        texts.push_back(action->toolTip().toStdString());
        if (action->menu()) addMenuTexts(*action->menu(), texts);
    }
}

// Every text the widget and its children hold, shown or not: labels, buttons, titles, tips,
// placeholders, choices, tabs and the menus buttons carry.
inline std::vector<std::string> textsOf(const QWidget& root) {
    std::vector<std::string> texts;
    auto widgets = root.findChildren<QWidget*>();
    widgets.push_back(const_cast<QWidget*>(&root));
    for (const QWidget* widget : widgets) {
        texts.push_back(widget->windowTitle().toStdString());
        texts.push_back(widget->toolTip().toStdString());
        texts.push_back(widget->accessibleName().toStdString());
        if (auto* label = qobject_cast<const QLabel*>(widget)) texts.push_back(label->text().toStdString());
        if (auto* button = qobject_cast<const QAbstractButton*>(widget)) texts.push_back(button->text().toStdString());
        if (auto* box = qobject_cast<const QGroupBox*>(widget)) texts.push_back(box->title().toStdString());
        if (auto* line = qobject_cast<const QLineEdit*>(widget)) texts.push_back(line->placeholderText().toStdString());
        if (auto* combo = qobject_cast<const QComboBox*>(widget))
            for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
        if (auto* tabs = qobject_cast<const QTabWidget*>(widget))
            for (int i = 0; i < tabs->count(); ++i) texts.push_back(tabs->tabText(i).toStdString());
        if (auto* menu = qobject_cast<const QMenu*>(widget)) addMenuTexts(*menu, texts);
        for (const QAction* action : widget->actions()) texts.push_back(action->text().toStdString());
    }
    return texts;
}

}  // namespace pellory::testing
