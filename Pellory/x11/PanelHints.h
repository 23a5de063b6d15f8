#pragma once
// Qt's X11 windows as the desktop's own panels are: the program's panels (toasts, the selection
// bar, the snap preview, the note under the tray) stay out of task bars and pagers, as the
// desktop's notifications do. Spoken on Qt's own connection to the X server, so the hint is on the
// window before Qt maps it (Qt keeps the states it finds there when it adds its own).
class QWidget;

namespace pellory::x11 {

// Marks the window skip-taskbar and skip-pager at each of its shows; nothing on another platform
// or for a pop-up, which no window manager lists.
void keepOutOfTaskbars(QWidget& window);

}  // namespace pellory::x11
