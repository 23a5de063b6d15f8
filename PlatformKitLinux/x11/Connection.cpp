#include "PlatformKitLinux/x11/Connection.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <thread>

#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/foundation/Environment.h"

namespace pellory::platform::x11 {

namespace {

constexpr auto serverAnswer = std::chrono::seconds(5);  // the server itself always answers

std::string lostSentence() { return "The connection to the X server was lost."; }

std::string timeoutSentence(Duration timeout) {
    return "No answer came from the X server within " +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()) + " ms.";
}

std::chrono::steady_clock::time_point deadlineAfter(Duration timeout) {
    const auto now = std::chrono::steady_clock::now();
    if (timeout > std::chrono::hours(24)) return now + std::chrono::hours(24);
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::max(timeout, Duration::zero()));
}

}  // namespace

std::string describeXError(const xcb_generic_error_t& error) {
    switch (error.error_code) {
    case XCB_WINDOW: return "The window no longer exists.";
    case XCB_ATOM: return "The X server does not know that atom.";
    case XCB_MATCH: return "The X server refused the request: its parts do not match.";
    case XCB_VALUE: return "The X server refused the request: a value is out of range.";
    case XCB_ACCESS: return "The X server refused the request: another client holds it.";
    case XCB_ALLOC: return "The X server ran out of memory for the request.";
    case XCB_DRAWABLE: return "The window or pixmap no longer exists.";
    default:
        return "The X server refused the request (error " + std::to_string(error.error_code) + ", request " +
               std::to_string(error.major_code) + "." + std::to_string(error.minor_code) + ").";
    }
}

struct Connection::Subscribers {
    using Handler = std::function<void(const xcb_generic_event_t&)>;
    using LostHandler = std::function<void()>;
    struct Entry {
        std::uint64_t id = 0;
        Handler handler;          // for an event subscription
        LostHandler lostHandler;  // for a lost one; taken when it runs
        std::atomic<bool> removed{false};
    };

    std::mutex mutex;
    std::condition_variable handlerReturned;
    std::uint64_t nextId = 0;
    std::vector<std::shared_ptr<Entry>> handlers, lostHandlers;
    bool lost = false;
    // The entry whose handler is being called now, on `dispatcher`. A removal from another thread
    // waits only for that one call; the calls take no lock (see call()).
    std::atomic<const Entry*> running{nullptr};
    std::atomic<std::thread::id> dispatcher;
    std::atomic<int> removersWaiting{0};

    std::uint64_t add(std::vector<std::shared_ptr<Entry>>& list, Handler handler, LostHandler lostHandler,
                      bool* late = nullptr) {
        auto entry = std::make_shared<Entry>();
        entry->handler = std::move(handler);
        entry->lostHandler = std::move(lostHandler);
        std::lock_guard lock(mutex);
        entry->id = nextId++;
        list.push_back(entry);
        if (late) *late = lost;
        return entry->id;
    }

    void dispatch(const std::vector<XcbPointer<xcb_generic_event_t>>& events) {
        if (events.empty()) return;
        std::vector<std::shared_ptr<Entry>> current;
        {
            std::lock_guard lock(mutex);
            current = handlers;
        }
        for (const auto& event : events)
            for (const auto& entry : current) call(*entry, [&] { entry->handler(*event); });
    }

    // Every lost handler, or only `id`'s for one that came after the end. Each runs once.
    void dispatchLost(std::optional<std::uint64_t> only = std::nullopt) {
        std::vector<std::pair<std::shared_ptr<Entry>, LostHandler>> current;
        {
            std::lock_guard lock(mutex);
            lost = true;
            for (const auto& entry : lostHandlers)
                if (entry->lostHandler && (!only || entry->id == *only))
                    current.emplace_back(entry, std::exchange(entry->lostHandler, {}));
        }
        for (const auto& [entry, handler] : current) call(*entry, handler);
    }

    // Calls an entry's handler unless it was removed. Marking the call as running before looking
    // at `removed`, while a removal marks `removed` before looking at `running` (both in the one
    // order of sequentially consistent operations), means that either the call sees the removal
    // and does not run or the removal sees the call and waits for it.
    template <class Body>
    void call(const Entry& entry, const Body& body) {
        dispatcher.store(std::this_thread::get_id());
        running.store(&entry);
        if (!entry.removed.load()) body();
        running.store(nullptr);
        if (removersWaiting.load() > 0) {
            // Under the lock, so a remover between its check and its sleep is not missed.
            std::lock_guard lock(mutex);
        }
        if (removersWaiting.load() > 0) handlerReturned.notify_all();
    }

    void remove(std::uint64_t id) {
        std::vector<std::shared_ptr<Entry>> removed;
        std::unique_lock lock(mutex);
        for (auto* list : {&handlers, &lostHandlers})
            std::erase_if(*list, [&](const std::shared_ptr<Entry>& entry) {
                if (entry->id != id) return false;
                entry->removed.store(true);
                removed.push_back(entry);
                return true;
            });
        // A call of this handler running now on another thread may still use what it holds: let
        // it return (its own handler removing itself need not wait).
        if (dispatcher.load() == std::this_thread::get_id()) return;
        for (const auto& entry : removed) {
            if (running.load() != entry.get()) continue;
            ++removersWaiting;
            handlerReturned.wait(lock, [&] { return running.load() != entry.get(); });
            --removersWaiting;
        }
    }
};

std::expected<std::shared_ptr<Connection>, std::string> Connection::open(const std::string& display) {
    const std::string name = display.empty() ? environmentVariable("DISPLAY").value_or("") : display;
    if (name.empty()) return std::unexpected("No X server is named: DISPLAY is not set.");
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(name.c_str(), &screenNumber);
    if (const int failure = xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return std::unexpected(failure == XCB_CONN_CLOSED_PARSE_ERR
                                   ? "The display name \"" + name + "\" is not a valid X display."
                                   : "No X server answers on display " + name + ".");
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem <= 0 || !screens.data) {
        xcb_disconnect(connection);
        return std::unexpected("The X server on display " + name + " has no screen " + std::to_string(screenNumber) +
                               ".");
    }
    std::shared_ptr<Connection> opened(new Connection);
    opened->connection_ = connection;
    opened->screen_ = screens.data;
    opened->display_ = name;
    opened->subscribers_ = std::make_shared<Subscribers>();
    opened->start();
    return opened;
}

void Connection::start() {
    loop_ = RunLoop::spawn("x11-connection");
    // Under the lock: the event thread may drop the source as soon as it is added.
    std::lock_guard lock(mutex_);
    socketSource_ = loop_->addFileDescriptorSource(xcb_get_file_descriptor(connection_), [this] { drain(); });
}

// The last owner must not be a handler on the event thread: the loop could not be joined there.
Connection::~Connection() {
    if (loop_) loop_->stop();
    ScopedConnection source;
    {
        std::lock_guard lock(mutex_);
        source = std::move(socketSource_);
    }
    source = {};
    loop_.reset();
    xcb_disconnect(connection_);
}

bool Connection::isEventThread() const { return loop_ && loop_->isCurrent(); }

void Connection::flush() {
    if (isEventThread()) {
        xcb_flush(connection_);
        return;
    }
    // Writing also reads whatever the server sent meanwhile into xcb's buffers, where the event
    // thread's poll on the socket never sees it. The event thread is woken only when that
    // happened (or someone waits for a reply), so a request that read nothing costs no wake-up.
    bool look = false;
    {
        std::lock_guard taking(takingEvents_);
        xcb_flush(connection_);
        while (auto* event = xcb_poll_for_queued_event(connection_)) readByFlush_.emplace_back(event);
        look = !readByFlush_.empty();
    }
    if (!look) {
        std::lock_guard lock(mutex_);
        look = !pending_.empty();
    }
    if (look) loop_->perform([this] { drain(); });
}

std::shared_ptr<Cancellable> Connection::performAt(std::chrono::steady_clock::time_point deadline,
                                                   std::function<void()> task) {
    return loop_->performAt(deadline, std::move(task));
}

void Connection::addEventMask(xcb_window_t window, std::uint32_t mask) {
    std::lock_guard lock(masksMutex_);
    auto& selected = masks_[window];
    if ((selected | mask) == selected) return;
    selected |= mask;
    xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &selected);
    flush();
}

void Connection::forgetEventMask(xcb_window_t window) {
    std::lock_guard lock(masksMutex_);
    masks_.erase(window);
}

void Connection::drain() {
    if (lost_) return;
    std::vector<XcbPointer<xcb_generic_event_t>> events;
    const auto takeQueued = [&] {
        std::lock_guard taking(takingEvents_);
        for (auto& event : readByFlush_) events.push_back(std::move(event));
        readByFlush_.clear();
        while (auto* event = xcb_poll_for_queued_event(connection_)) events.emplace_back(event);
    };
    {
        // Reads the socket once: what one read brought is taken from the queue, so a wake-up
        // costs one recv, not a second that finds the socket empty.
        std::lock_guard taking(takingEvents_);
        for (auto& event : readByFlush_) events.push_back(std::move(event));
        readByFlush_.clear();
        if (auto* first = xcb_poll_for_event(connection_)) {
            events.emplace_back(first);
            while (auto* event = xcb_poll_for_queued_event(connection_)) events.emplace_back(event);
        }
    }
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            collectRepliesLocked();
        }
        answered_.notify_all();
        // Looking for replies may have read more events; a handler waiting for a reply too.
        takeQueued();
        if (events.empty()) break;
        for (const auto& event : events) {
            const auto type = event->response_type & 0x7f;
            // Key and button events share their layout up to the time.
            if (type == XCB_KEY_PRESS || type == XCB_BUTTON_PRESS)
                noteUserTime(reinterpret_cast<const xcb_key_press_event_t*>(event.get())->time);
            // A window's selections end with it; a later window may get its number.
            if (type == XCB_DESTROY_NOTIFY)
                forgetEventMask(reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window);
            else if (type == 0 && reinterpret_cast<const xcb_generic_error_t*>(event.get())->error_code == XCB_WINDOW)
                forgetEventMask(reinterpret_cast<const xcb_generic_error_t*>(event.get())->resource_id);
        }
        // A handler that waited for a reply read the socket: what it read for others is
        // collected at the loop's top.
        subscribers_->dispatch(events);
        events.clear();
    }
    if (xcb_connection_has_error(connection_)) {
        ScopedConnection source;
        {
            std::lock_guard lock(mutex_);
            lost_ = true;
            source = std::move(socketSource_);
        }
        answered_.notify_all();
        source = {};  // a hung-up socket would wake the loop forever
        subscribers_->dispatchLost();
    }
}

void Connection::noteUserTime(xcb_timestamp_t time) {
    // Server time wraps after 49 days: the later of two is the one less than half the range ahead.
    auto seen = userTime_.load();
    while ((seen == XCB_CURRENT_TIME || static_cast<std::int32_t>(time - seen) > 0) &&
           !userTime_.compare_exchange_weak(seen, time)) {}
}

void Connection::collectRepliesLocked() {
    for (auto& [sequence, pending] : pending_) {
        if (pending->done) continue;
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(connection_, sequence, &reply, &error)) {
            pending->done = true;
            pending->reply.reset(reply);
            pending->error.reset(error);
        }
    }
}

namespace {

XcbPointer<void> failWith(Connection::ReplyError* error, Connection::ReplyError::Kind kind, std::string why,
                          std::uint8_t code = 0) {
    if (error) *error = Connection::ReplyError{kind, code, std::move(why)};
    return {};
}

XcbPointer<void> refused(Connection::ReplyError* error, const xcb_generic_error_t& failure) {
    return failWith(error, Connection::ReplyError::Kind::refused, describeXError(failure), failure.error_code);
}

}  // namespace

XcbPointer<void> Connection::waitForReply(unsigned int sequence, Duration timeout, ReplyError* error) {
    using Kind = ReplyError::Kind;
    // A caller that must not wait takes only what is kept: this one goes unanswered.
    if (KeptAnswersOnly::active()) {
        KeptAnswersOnly::noteMissed();
        xcb_discard_reply(connection_, sequence);
        return failWith(error, Kind::timedOut, "The answer was not kept, and this caller does not wait for the X server.");
    }
    repliesAwaited_.fetch_add(1, std::memory_order_relaxed);
    if (lost_ || xcb_connection_has_error(connection_)) return failWith(error, Kind::lost, lostSentence());
    if (isEventThread()) return waitOnEventThread(sequence, timeout, error);

    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(mutex_);
        pending_[sequence] = pending;
    }
    xcb_flush(connection_);
    // The reply may already sit in xcb's buffers, read by someone else: have the event thread look.
    loop_->perform([this] { drain(); });

    std::unique_lock lock(mutex_);
    answered_.wait_until(lock, deadlineAfter(timeout), [&] { return pending->done || lost_.load(); });
    pending_.erase(sequence);
    if (!pending->done) {
        if (!lost_) xcb_discard_reply(connection_, sequence);
        return lost_ ? failWith(error, Kind::lost, lostSentence())
                     : failWith(error, Kind::timedOut, timeoutSentence(timeout));
    }
    if (pending->reply) return std::move(pending->reply);
    if (pending->error) return refused(error, *pending->error);
    return failWith(error, Kind::lost, lostSentence());
}

// A handler asked: nobody else reads the socket while it runs, so read here, leaving the events
// for the event thread's loop to hand out after the handler returns.
XcbPointer<void> Connection::waitOnEventThread(unsigned int sequence, Duration timeout, ReplyError* error) {
    using Kind = ReplyError::Kind;
    // What this read brought for other threads' waits, and the events, are handed out after it:
    // the socket has nothing left to wake the loop for them.
    loop_->perform([this] { drain(); });
    xcb_flush(connection_);
    const auto deadline = deadlineAfter(timeout);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* failure = nullptr;
        if (xcb_poll_for_reply(connection_, sequence, &reply, &failure)) {
            if (reply) return XcbPointer<void>(reply);
            if (failure) {
                XcbPointer<xcb_generic_error_t> owned(failure);
                return refused(error, *owned);
            }
            return failWith(error, Kind::lost, lostSentence());
        }
        if (xcb_connection_has_error(connection_)) return failWith(error, Kind::lost, lostSentence());
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            xcb_discard_reply(connection_, sequence);
            return failWith(error, Kind::timedOut, timeoutSentence(timeout));
        }
        pollfd wait{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&wait, 1, static_cast<int>(std::min<long long>(left, 1000)));
    }
}

std::optional<std::string> Connection::check(xcb_void_cookie_t cookie, Duration timeout) {
    // A request without a reply is known to have passed once a later one is answered.
    std::string why;
    if (!reply(xcb_get_input_focus(connection_), &xcb_get_input_focus_reply, timeout, &why)) return why;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!xcb_poll_for_reply(connection_, cookie.sequence, &reply, &error)) return std::nullopt;
    }
    std::free(reply);
    if (!error) return std::nullopt;
    XcbPointer<xcb_generic_error_t> owned(error);
    return describeXError(*owned);
}

xcb_atom_t Connection::atom(std::string_view name) {
    std::string key(name);
    {
        std::lock_guard lock(atomsMutex_);
        if (const auto found = atoms_.find(key); found != atoms_.end()) return found->second;
    }
    const auto answer = reply(xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(key.size()), key.data()),
                              &xcb_intern_atom_reply, serverAnswer);
    if (!answer || !*answer) return XCB_ATOM_NONE;
    const xcb_atom_t value = (*answer)->atom;
    std::lock_guard lock(atomsMutex_);
    atoms_.emplace(std::move(key), value);
    return value;
}

const xcb_query_extension_reply_t* Connection::extension(xcb_extension_t& id) {
    // xcb asks the server once and keeps the answer; its own request calls need it too. It reads
    // the socket on this thread, so let the event thread hand out whatever came along.
    const auto* data = xcb_get_extension_data(connection_, &id);
    if (!isEventThread()) loop_->perform([this] { drain(); });
    return data && data->present ? data : nullptr;
}

ScopedConnection Connection::subscribe(std::function<void(const xcb_generic_event_t&)> handler) {
    const auto id = subscribers_->add(subscribers_->handlers, std::move(handler), {});
    return platform::Connection([weak = std::weak_ptr<Subscribers>(subscribers_), id] {
        if (auto subscribers = weak.lock()) subscribers->remove(id);
    });
}

ScopedConnection Connection::onLost(std::function<void()> handler) {
    bool late = false;
    const auto id = subscribers_->add(subscribers_->lostHandlers, {}, std::move(handler), &late);
    if (late)
        loop_->perform([weak = std::weak_ptr<Subscribers>(subscribers_), id] {
            if (auto subscribers = weak.lock()) subscribers->dispatchLost(id);
        });
    return platform::Connection([weak = std::weak_ptr<Subscribers>(subscribers_), id] {
        if (auto subscribers = weak.lock()) subscribers->remove(id);
    });
}

}  // namespace pellory::platform::x11
