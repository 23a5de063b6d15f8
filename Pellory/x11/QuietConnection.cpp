#include "Pellory/x11/QuietConnection.h"

#include <xcb/xcb.h>
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QObject>
#include <QWindow>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>
// The XKB protocol header names a member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/WorkQueue.h"

namespace pellory::x11 {
namespace {

struct KeyboardState {
    std::uint8_t deviceId = 0;
    std::uint8_t mods = 0, baseMods = 0, latchedMods = 0, lockedMods = 0;
    std::uint8_t group = 0, lockedGroup = 0;
    std::int16_t baseGroup = 0, latchedGroup = 0;
    std::uint8_t compatState = 0, grabMods = 0, compatGrabMods = 0, lookupMods = 0, compatLookupMods = 0;
    std::uint16_t pointerButtons = 0;
};

// A child of the application: the native filter's own destructor takes it out of the event
// dispatcher, since qGuiApp is gone by the time the application's children go.
class Quiet final : public QObject, public QAbstractNativeEventFilter {
public:
    Quiet(xcb_connection_t* connection, std::uint8_t xkbEvent, std::function<void(bool)> following)
        : QObject(qGuiApp), connection_(connection), xkbEvent_(xkbEvent), following_(std::move(following)) {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this] { followIfNeeded(); });
        qGuiApp->installNativeEventFilter(this);
        leaveRootCrossings();
        // Qt selected the state notifications at its start.
        followIfNeeded();
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const std::uint8_t kind = event->response_type & 0x7f;
        if (kind == XCB_MAP_NOTIFY || kind == XCB_UNMAP_NOTIFY) {
            // A pop-up of ours takes the keyboard by a grab, without the window manager's focus.
            followIfNeeded();
            return false;
        }
        if (kind != xkbEvent_ || event->pad0 != XCB_XKB_STATE_NOTIFY) return false;
        const bool ours = (event->response_type & 0x80) != 0;
        if (!ours) {
            // Told after the state we asked for was read: newer than the one we are about to hand Qt.
            if (resync_ && sequenceAtOrAfter(event->full_sequence, resync_->asked)) resync_->overtaken = true;
            return false;
        }
        if (!resync_ || !resync_->sent) return false;
        const bool overtaken = resync_->overtaken;
        resync_.reset();
        if (following_) following_(true);
        // Qt already holds a newer state than ours: it must not go back to ours.
        return overtaken;
    }

private:
    struct Resync {
        unsigned int asked = 0;  // the sequence number of the state's request
        bool sent = false;       // handed to Qt, not yet seen coming back
        bool overtaken = false;  // a newer notification reached Qt meanwhile
    };

    static bool sequenceAtOrAfter(std::uint32_t sequence, unsigned int reference) {
        return static_cast<std::int32_t>(sequence - static_cast<std::uint32_t>(reference)) >= 0;
    }

    static bool keyboardWanted() {
        if (QGuiApplication::applicationState() == Qt::ApplicationActive) return true;
        const auto windows = QGuiApplication::topLevelWindows();
        for (const QWindow* window : windows)
            if (window->type() == Qt::Popup && window->isVisible()) return true;
        return false;
    }

    // A window of Qt's own connection, to which a sent event goes back to Qt.
    static std::optional<xcb_window_t> ownWindow() {
        if (const QWindow* focus = QGuiApplication::focusWindow(); focus != nullptr && focus->handle() != nullptr)
            return static_cast<xcb_window_t>(focus->winId());
        const auto windows = QGuiApplication::topLevelWindows();
        for (const QWindow* window : windows)
            if (window->handle() != nullptr && window->isVisible()) return static_cast<xcb_window_t>(window->winId());
        return std::nullopt;
    }

    void followIfNeeded() {
        const bool wanted = keyboardWanted();
        if (wanted == listening_) return;
        listening_ = wanted;
        states_.supersede();
        resync_.reset();
        if (!wanted) {
            xcb_xkb_select_events(connection_, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_STATE_NOTIFY,
                                  XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0, 0, nullptr);
            xcb_flush(connection_);
            if (following_) following_(false);
            return;
        }
        // Selected before the state is read, so no change falls between the two.
        xcb_xkb_select_events(connection_, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0,
                              XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0, nullptr);
        const xcb_xkb_get_state_cookie_t cookie = xcb_xkb_get_state(connection_, XCB_XKB_ID_USE_CORE_KBD);
        xcb_flush(connection_);
        resync_ = Resync{.asked = cookie.sequence};
        states_.ask(
            [connection = connection_, cookie]() -> std::optional<KeyboardState> {
                xcb_xkb_get_state_reply_t* reply = xcb_xkb_get_state_reply(connection, cookie, nullptr);
                if (reply == nullptr) return std::nullopt;
                const KeyboardState state{.deviceId = reply->deviceID,
                                          .mods = reply->mods,
                                          .baseMods = reply->baseMods,
                                          .latchedMods = reply->latchedMods,
                                          .lockedMods = reply->lockedMods,
                                          .group = reply->group,
                                          .lockedGroup = reply->lockedGroup,
                                          .baseGroup = reply->baseGroup,
                                          .latchedGroup = reply->latchedGroup,
                                          .compatState = reply->compatState,
                                          .grabMods = reply->grabMods,
                                          .compatGrabMods = reply->compatGrabMods,
                                          .lookupMods = reply->lookupMods,
                                          .compatLookupMods = reply->compatLookupMods,
                                          .pointerButtons = reply->ptrBtnState};
                std::free(reply);
                return state;
            },
            [this](std::optional<KeyboardState> state) { handToQt(state); });
    }

    // Qt keeps its keyboard state from the notifications alone, so the server's state goes to it as
    // one: sent to a window of its own, it comes back in order with the real ones.
    void handToQt(const std::optional<KeyboardState>& state) {
        const auto window = ownWindow();
        if (!resync_ || !state || !window) {
            // Nothing to hand over: the next real notification brings the whole state.
            resync_.reset();
            if (following_) following_(true);
            return;
        }
        xcb_xkb_state_notify_event_t event{};
        event.response_type = xkbEvent_;
        event.xkbType = XCB_XKB_STATE_NOTIFY;
        event.deviceID = state->deviceId;
        event.mods = state->mods;
        event.baseMods = state->baseMods;
        event.latchedMods = state->latchedMods;
        event.lockedMods = state->lockedMods;
        event.group = state->group;
        event.baseGroup = state->baseGroup;
        event.latchedGroup = state->latchedGroup;
        event.lockedGroup = state->lockedGroup;
        event.compatState = state->compatState;
        event.grabMods = state->grabMods;
        event.compatGrabMods = state->compatGrabMods;
        event.lookupMods = state->lookupMods;
        event.compatLoockupMods = state->compatLookupMods;
        event.ptrBtnState = state->pointerButtons;
        static_assert(sizeof event == 32);
        char bytes[32];
        std::memcpy(bytes, &event, sizeof bytes);
        xcb_send_event(connection_, 0, *window, XCB_EVENT_MASK_NO_EVENT, bytes);
        xcb_flush(connection_);
        resync_->sent = true;
    }

    // Qt selects the pointer's crossings on the root window at its start and reads its own
    // windows' crossings through XInput 2, so the root's only wake it for nothing.
    void leaveRootCrossings() {
        std::vector<std::pair<xcb_window_t, xcb_get_window_attributes_cookie_t>> asked;
        for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection_)); roots.rem > 0; xcb_screen_next(&roots))
            asked.emplace_back(roots.data->root, xcb_get_window_attributes(connection_, roots.data->root));
        xcb_flush(connection_);
        roots_.ask(
            [connection = connection_, asked] {
                std::vector<std::pair<xcb_window_t, std::uint32_t>> masks;
                for (const auto& [root, cookie] : asked) {
                    xcb_get_window_attributes_reply_t* reply =
                        xcb_get_window_attributes_reply(connection, cookie, nullptr);
                    if (reply == nullptr) continue;
                    masks.emplace_back(root, reply->your_event_mask);
                    std::free(reply);
                }
                return masks;
            },
            [connection = connection_](const std::vector<std::pair<xcb_window_t, std::uint32_t>>& masks) {
                constexpr std::uint32_t crossings = XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
                for (const auto& [root, mask] : masks) {
                    if ((mask & crossings) == 0) continue;
                    const std::uint32_t kept = mask & ~crossings;
                    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &kept);
                }
                xcb_flush(connection);
            });
    }

    xcb_connection_t* const connection_;
    const std::uint8_t xkbEvent_;
    const std::function<void(bool)> following_;
    bool listening_ = true;
    std::optional<Resync> resync_;
    // The replies are waited for here, off the main thread.
    const std::shared_ptr<platform::WorkQueue> replies_ =
        std::make_shared<platform::WorkQueue>("com.veskor.pellory.x11.qt-replies", platform::Qos::userInteractive);
    platform::Answers states_{replies_};
    platform::Answers roots_{replies_};
};

}  // namespace

void keepConnectionQuiet(std::function<void(bool following)> following) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (native == nullptr || native->connection() == nullptr) return;
    xcb_connection_t* connection = native->connection();
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection, &xcb_xkb_id);
    // Without XKB, Qt reads the modifiers from each key event and nothing is selected.
    if (xkb == nullptr || !xkb->present) return;
    new Quiet(connection, xkb->first_event, std::move(following));
}

}  // namespace pellory::x11
