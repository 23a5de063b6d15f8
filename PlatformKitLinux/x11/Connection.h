#pragma once
// The program's one connection to the X server, shared by every X11 backend. One event thread
// is the only reader of the socket: it hands every event to the subscribers in arrival order and
// collects the replies other threads wait for, so a wait for a reply is bounded and a window
// manager or client that never answers cannot hold a caller forever.
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Signal.h"

namespace pellory::platform {
class RunLoop;
}

namespace pellory::platform::x11 {

// xcb hands out replies and events from malloc.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <class T>
using XcbPointer = std::unique_ptr<T, FreeDeleter>;

// What the server calls an error code, as a sentence ("The window no longer exists.").
std::string describeXError(const xcb_generic_error_t& error);

class Connection {
public:
    // Opens `display` (empty: $DISPLAY). Fails with a complete sentence when no server answers.
    static std::expected<std::shared_ptr<Connection>, std::string> open(const std::string& display = {});
    // Stops the event thread, then disconnects. The last owner must not let go of it in a handler.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* raw() const { return connection_; }
    xcb_window_t root() const { return screen_->root; }
    const xcb_screen_t& screen() const { return *screen_; }
    // The display it was opened on (":1").
    const std::string& display() const { return display_; }

    // Interned on first use and cached (thread-safe); XCB_ATOM_NONE when refused.
    xcb_atom_t atom(std::string_view name);
    // The extension's data when the server has it, else nullptr (cached by xcb).
    const xcb_query_extension_reply_t* extension(xcb_extension_t& id);

    // Runs `handler` on the connection's one event thread for every event from the server (and
    // every error of an unchecked request), in arrival order, until the returned connection is
    // dropped; once it is dropped from another thread the handler is not running and never runs
    // again. A handler must not block.
    ScopedConnection subscribe(std::function<void(const xcb_generic_event_t&)> handler);
    // Runs `handler` once on the event thread when the server goes away (soon after the call when
    // it is gone already), unless the returned connection was dropped first; the same promise on
    // dropping it holds as for subscribe().
    ScopedConnection onLost(std::function<void()> handler);

    // Why a reply did not come: its time ran out, the server refused the request (`code` is the
    // X error code), or the connection is gone; `description` says it in a sentence.
    struct ReplyError {
        enum class Kind { timedOut, refused, lost };
        Kind kind = Kind::lost;
        std::uint8_t code = 0;
        std::string description;
    };

    // Waits at most `timeout` for the reply of `cookie`'s request (the request is flushed first);
    // nullopt when it did not come in time or the request failed, and then `error`, when given,
    // says why. `replyFunction` (xcb_get_property_reply…) names the reply's type. Use it rather
    // than xcb's own blocking reply calls, which wait without end and leave the events they read
    // waiting until the server next sends something. From a handler it reads on the event thread.
    template <class Reply, class Cookie>
    std::optional<XcbPointer<Reply>> reply(Cookie cookie,
                                           Reply* (*replyFunction)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                                           Duration timeout, ReplyError* error) {
        (void)replyFunction;
        auto reply = waitForReply(cookie.sequence, timeout, error);
        if (!reply) return std::nullopt;
        return XcbPointer<Reply>(static_cast<Reply*>(reply.release()));
    }
    template <class Reply, class Cookie>
    std::optional<XcbPointer<Reply>> reply(Cookie cookie,
                                           Reply* (*replyFunction)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                                           Duration timeout, std::string* error = nullptr) {
        ReplyError why;
        auto answer = reply(cookie, replyFunction, timeout, &why);
        if (!answer && error) *error = std::move(why.description);
        return answer;
    }
    // How many replies callers have waited for so far: the round trips to the server.
    std::uint64_t repliesAwaited() const { return repliesAwaited_.load(std::memory_order_relaxed); }
    // For a checked request without a reply (…_checked): nullopt when the server accepted it in
    // time, else the sentence saying why not.
    std::optional<std::string> check(xcb_void_cookie_t cookie, Duration timeout);

    // Adds `mask` to the events this connection selects on `window`. Selections are per client,
    // so the connection keeps the union of what every backend asked for on each window.
    void addEventMask(xcb_window_t window, std::uint32_t mask);

    // Runs `task` on the event thread once the steady clock reaches `deadline`, unless cancelled
    // first; armed from the event thread it wakes no thread (a watchdog on the input path).
    std::shared_ptr<Cancellable> performAt(std::chrono::steady_clock::time_point deadline, std::function<void()> task);

    // Sends what is buffered. Any thread; events read along the way still reach the subscribers.
    void flush();
    // Whether the server went away. xcb's own flag is read too, so the caller whose reply failed
    // with the connection knows it at once, before the event thread has handled the loss.
    bool isLost() const { return lost_.load() || (connection_ && xcb_connection_has_error(connection_)); }
    // Whether the caller runs on the connection's event thread.
    bool isEventThread() const;

    // The server time of the user's latest key or button press that this connection saw (its
    // grabs' and, through noteUserTime(), its raw input's); XCB_CURRENT_TIME before the first.
    // Requests made for the user (activating, closing) carry it, as window managers expect.
    xcb_timestamp_t userTime() const { return userTime_.load(); }
    void noteUserTime(xcb_timestamp_t time);

private:
    struct Pending {
        bool done = false;
        XcbPointer<void> reply;
        XcbPointer<xcb_generic_error_t> error;
    };
    struct Subscribers;

    Connection() = default;
    void start();
    XcbPointer<void> waitForReply(unsigned int sequence, Duration timeout, ReplyError* error);
    XcbPointer<void> waitOnEventThread(unsigned int sequence, Duration timeout, ReplyError* error);
    // On the event thread: reads what the server sent, answers waiting callers, hands out events.
    void drain();
    void collectRepliesLocked();
    void forgetEventMask(xcb_window_t window);

    xcb_connection_t* connection_ = nullptr;
    std::atomic<xcb_timestamp_t> userTime_{XCB_CURRENT_TIME};
    const xcb_screen_t* screen_ = nullptr;
    std::string display_;
    std::shared_ptr<RunLoop> loop_;
    ScopedConnection socketSource_;  // under mutex_
    std::atomic<bool> lost_{false};
    std::atomic<std::uint64_t> repliesAwaited_{0};

    std::mutex mutex_;  // before xcb's own lock, never the other way
    std::condition_variable answered_;
    std::map<unsigned int, std::shared_ptr<Pending>> pending_;

    // Events are taken from xcb's queue only under this lock, so that those a flush on another
    // thread read along the way keep their place: they wait here for the event thread.
    std::mutex takingEvents_;  // before mutex_ and xcb's lock
    std::vector<XcbPointer<xcb_generic_event_t>> readByFlush_;

    std::mutex atomsMutex_;
    std::unordered_map<std::string, xcb_atom_t> atoms_;

    std::shared_ptr<Subscribers> subscribers_;

    std::mutex masksMutex_;
    std::unordered_map<xcb_window_t, std::uint32_t> masks_;
};

}  // namespace pellory::platform::x11
