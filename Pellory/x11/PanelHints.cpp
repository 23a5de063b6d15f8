#include "Pellory/x11/PanelHints.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace pellory::x11 {
namespace {

// Asked once: the names are the same for the life of the connection.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t found = reply->atom;
    std::free(reply);
    return found;
}

// The window manager takes _NET_WM_STATE away whenever the window is withdrawn, so the states go
// back on before every show; Qt's show event comes before its map, and Qt keeps what it finds.
class SkippedStates final : public QObject {
public:
    explicit SkippedStates(QWidget& window) : QObject(&window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched == parent()) mark(*static_cast<QWidget*>(watched));
        return false;
    }

private:
    static void mark(QWidget& window) {
        auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (native == nullptr || native->connection() == nullptr) return;
        xcb_connection_t* connection = native->connection();
        static const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
        static const std::array<xcb_atom_t, 2> skipped{atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                                       atom(connection, "_NET_WM_STATE_SKIP_PAGER")};
        if (state == XCB_ATOM_NONE || skipped[0] == XCB_ATOM_NONE || skipped[1] == XCB_ATOM_NONE) return;
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, static_cast<xcb_window_t>(window.winId()), state,
                            XCB_ATOM_ATOM, 32, skipped.size(), skipped.data());
        xcb_flush(connection);
    }
};

}  // namespace

void keepOutOfTaskbars(QWidget& window) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
    if (window.windowType() == Qt::Popup) return;
    // Once per window. (A class without Qt's meta-object cannot be looked for among its children.)
    static constexpr const char* marked = "pelloryKeptOutOfTaskbars";
    if (window.property(marked).toBool()) return;
    window.setProperty(marked, true);
    window.installEventFilter(new SkippedStates(window));
}

}  // namespace pellory::x11
