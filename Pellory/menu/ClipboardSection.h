#pragma once
// void appendClipboardSection(QMenu& menu, const MenuContext& context, std::shared_ptr<ClipboardMonitor> clipboard,
// std::shared_ptr<Notepad> notepad, Shell& shell)
//
// "Clipboard": the recent copies, each with its own submenu, and "Clear History".
#include <memory>

class QMenu;

namespace pellory {

class ClipboardMonitor;
class Notepad;
struct MenuContext;
struct Shell;

// Unpinned entries shown at most; the rest is reached through "Show All".
inline constexpr int recentCopiesShown = 15;

void appendClipboardSection(QMenu& menu, const MenuContext& context, std::shared_ptr<ClipboardMonitor> clipboard,
                            std::shared_ptr<Notepad> notepad, Shell& shell);

}  // namespace pellory
