#include "Pellory/menu/ClipboardSection.h"

#include <QAction>
#include <QMenu>
#include <string>

#include "ClipboardKit/ClipboardMonitor.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "NotepadKit/Notepad.h"
#include "Pellory/app/Shell.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/menu/TopBarMenu.h"
#include "Pellory/ui/icons/Symbols.h"

namespace pellory {
namespace {

// One entry's submenu. The toasts use the item as the menu saw it.
void addEntry(QMenu& menu, const ClipboardItem& item, bool pinnedIcon, const std::weak_ptr<ClipboardMonitor>& clipboard,
              const std::weak_ptr<Notepad>& notepad, Shell& shell) {
    const std::string preview = item.preview();
    QMenu* entry = menu.addMenu(QString::fromStdString(preview).replace(QLatin1Char('&'), QLatin1String("&&")));
    entry->menuAction()->setObjectName(QStringLiteral("clipboardEntry"));
    if (pinnedIcon) entry->menuAction()->setIcon(Symbols::icon("pin.fill"));
    Toast& toast = shell.toast;
    QAction* copy = MenuRows::addItem(*entry, "Copy", [clipboard, item, preview, &toast] {
        auto monitor = clipboard.lock();
        if (!monitor) return;
        monitor->copyToPasteboard(item, [&toast, preview](bool taken) {
            if (taken)
                toast.show(ToastTexts::copied, Toast::Kind::done, preview);
            else
                toast.show(ToastTexts::notCopied, Toast::Kind::warning);
        });
    });
    // Where the menu cannot unfold a submenu inside another (GNOME's top bar), a click copies.
    setTopBarChoice(*entry, *copy);
    MenuRows::addItem(*entry, item.isPinned ? "Unpin" : "Pin", [clipboard, item, &toast] {
        auto monitor = clipboard.lock();
        if (!monitor) return;
        monitor->setPinned(!item.isPinned, item);
        if (item.isPinned)
            toast.show("Unpinned", Toast::Kind::done, std::string("It can be evicted again"));
        else
            toast.show("Pinned", Toast::Kind::done, std::string("It will survive Clear History"));
    });
    MenuRows::addItem(*entry, "Add to Note", [notepad, item, preview, &toast] {
        auto note = notepad.lock();
        if (!note) return;
        // A failed save has said so in its own toast.
        if (!note->append(item.text)) return;
        toast.show("Added to the note", Toast::Kind::done, preview);
    });
    entry->addSeparator();
    MenuRows::addItem(*entry, "Delete", [clipboard, item, preview, &toast] {
        auto monitor = clipboard.lock();
        if (!monitor) return;
        monitor->remove(item);
        toast.show("Deleted", Toast::Kind::done, preview);
    });
}

}  // namespace

void appendClipboardSection(QMenu& menu, const MenuContext& context, std::shared_ptr<ClipboardMonitor> clipboard,
                            std::shared_ptr<Notepad> notepad, Shell& shell) {
    std::weak_ptr<ClipboardMonitor> weakClipboard = clipboard;
    std::weak_ptr<Notepad> weakNotepad = notepad;
    const auto& history = clipboard->history();
    MenuRows::addHeader(menu, "Clipboard");

    QMenu* recent = MenuRows::addSubmenu(menu, "Recent Copies");
    recent->menuAction()->setObjectName(QStringLiteral("recentCopies"));
    if (history.items().empty()) {
        MenuRows::addText(*recent, "Nothing copied yet");
    } else {
        const auto pinned = history.pinned();
        const auto unpinned = history.unpinned();
        if (!pinned.empty()) {
            MenuRows::addHeader(*recent, "Pinned");
            for (const auto& item : pinned) addEntry(*recent, item, true, weakClipboard, weakNotepad, shell);
            MenuRows::addHeader(*recent, "Recent");
        }
        const auto shown = std::min<std::size_t>(unpinned.size(), recentCopiesShown);
        for (std::size_t i = 0; i < shown; ++i)
            addEntry(*recent, unpinned[i], false, weakClipboard, weakNotepad, shell);
        if (unpinned.size() > shown) {
            recent->addSeparator();
            QAction* all =
                MenuRows::addItem(*recent, "Show All (" + std::to_string(history.items().size()) + ")…",
                                  [open = context.openSettings, &log = shell.log] {
                                      if (open)
                                          open();
                                      else
                                          log.note("window", "asked to open Settings before the menu bar was ready");
                                  });
            all->setObjectName(QStringLiteral("showAllCopies"));
        }
    }

    menu.setToolTipsVisible(true);
    QAction* clear = MenuRows::addItem(menu, "Clear History", [weakClipboard, &toast = shell.toast] {
        auto monitor = weakClipboard.lock();
        if (!monitor) return;
        const std::string summary = monitor->history().clearSummary(true);
        monitor->clear();
        toast.show(summary, Toast::Kind::done);
    });
    clear->setObjectName(QStringLiteral("clearClipboardHistory"));
    clear->setToolTip(QStringLiteral("Keeps anything pinned"));
    clear->setEnabled(!history.items().empty());
}

}  // namespace pellory
