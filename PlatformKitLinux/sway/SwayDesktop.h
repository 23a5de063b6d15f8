#pragma once
// The compositor's desktop as the window backends see it: one reading of its tree and outputs at
// start, kept true by its window, workspace, output and binding events (and, where the compositor
// sends no output events, by the Wayland connection's word of each output's change), so the frontmost window,
// the outputs, a program's windows and, until something may have laid them out again, the views'
// frames are known without asking. Commands that change the desktop go
// to the compositor on a work queue of its own, in the order asked, so no caller waits for them;
// or, for a caller that must not wait, on the events' connection, whose thread takes the answer.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKitLinux/sway/SwayIpc.h"
#include "PlatformKitLinux/sway/SwayModel.h"

namespace pellory::platform {
class WorkQueue;
namespace wayland {
class Connection;
}
}  // namespace pellory::platform

namespace pellory::platform::sway {

class SwayDesktop {
public:
    static constexpr const char* queueLabel = "com.veskor.pellory.sway";
    // Where the outputs are read again when the Wayland connection tells of a change.
    static constexpr const char* outputsQueueLabel = "com.veskor.pellory.sway-outputs";

    // Subscribes and reads the desktop on its queue; until then the model is empty.
    explicit SwayDesktop(std::shared_ptr<SwayIpc> ipc);
    ~SwayDesktop();
    SwayDesktop(const SwayDesktop&) = delete;
    SwayDesktop& operator=(const SwayDesktop&) = delete;

    SwayIpc& ipc() const { return *ipc_; }
    // A copy of the model as the events have left it.
    DesktopModel model() const;
    // Runs `reader` on the model under its lock, for a caller that needs a part of it without a
    // copy of the whole (a shortcut's press); `reader` must not call back here.
    void read(const std::function<void(const DesktopModel&)>& reader) const;
    // The output at the layout's origin, as DesktopModel::primaryFrame().
    x11::Box primaryFrame() const;
    bool isLoaded() const;
    // The compositor went away: nothing it said is true any more.
    bool isLost() const;
    // Asks for the whole tree and takes the views' frames from it, unless a change was heard while
    // it was asked (the reply may be older than that change). Not on the main thread.
    std::expected<nlohmann::json, std::string> readTree();
    // The caller is about to change the layout: no frame is known until the tree is read again.
    void forgetFrames();
    // Reads the tree on the desktop's queue, so the frames are known before they are next asked.
    void readFramesSoon();
    // Reads the outputs again whenever `connection` tells of an output's change: older compositors
    // (sway 1.7) refuse output events, and their workspace events tell of an output coming, never
    // of a mode or place changed after. The readings run on a queue of their own, the last change's always
    // after it, so a shortcut's press never waits for one.
    void followOutputs(wayland::Connection& connection);
    // Sends commands on the desktop's queue (a write, so quit waits for it); a refusal is logged.
    void post(std::string commands);
    // Sends commands on the events' connection at once, waiting for nothing: `answered` runs on
    // the events' thread with the compositor's reply, once every event it sent before has been
    // taken. False, with nothing sent, before the first reading or once the connection is gone.
    bool sendNow(std::string_view commands, Subscription::Answered answered);
    // Runs on the events' thread for each binding and workspace event, once the model has taken
    // it (so a binding's handler sees every change the compositor reported before the binding),
    // and `lost` once when the compositor goes away. Empty handlers stop it.
    void setEventListener(std::function<void(EventKind, const nlohmann::json&)> event, std::function<void()> lost);
    // Runs on the events' thread whenever another view (or none) takes the focus.
    void setFocusHandler(std::function<void(std::optional<View>)> handler);
    // Blocks a thread that is not the main one until `done` holds for the model (rechecked at each
    // change) or `bound` passes; for probes and tests.
    bool waitUntil(const std::function<bool(const DesktopModel&)>& done, Duration bound) const;

    struct State;

private:
    std::shared_ptr<SwayIpc> ipc_;
    std::shared_ptr<State> state_;
    std::shared_ptr<WorkQueue> queue_;
    std::shared_ptr<WorkQueue> outputsQueue_;
};

}  // namespace pellory::platform::sway
