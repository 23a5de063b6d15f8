#include "PlatformKitLinux/sway/SwayDesktop.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/wayland/Connection.h"

namespace pellory::platform::sway {

namespace desktopLogging {
namespace {

const Logger& desktopLog() {
    static const Logger logger("com.veskor.pellory", "sway");
    return logger;
}

}  // namespace
}  // namespace desktopLogging

using namespace desktopLogging;

struct SwayDesktop::State {
    explicit State(std::shared_ptr<SwayIpc> connection) : ipc(std::move(connection)) {}

    std::shared_ptr<SwayIpc> ipc;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    DesktopModel model;
    bool loaded = false;
    bool lost = false;
    bool closed = false;
    // Events that came before the first reading, applied over it in order.
    std::vector<std::pair<EventKind, nlohmann::json>> early;
    std::function<void(std::optional<View>)> onFocus;
    struct Listener {
        std::function<void(EventKind, const nlohmann::json&)> event;
        std::function<void()> lost;
    };
    std::shared_ptr<const Listener> listener;
    // The payload of the last tick heard, and the number of the last one sent.
    std::string lastTick;
    std::uint64_t ticksSent = 0;
    std::unique_ptr<Subscription> events;
    std::unique_ptr<Subscription> outputEvents;
    // Readings of the outputs, numbered as asked, and the latest one taken: one asked earlier but
    // answered later is older than what the model holds.
    std::uint64_t outputReadings = 0;
    std::uint64_t outputsTaken = 0;
    // Changes the Wayland connection told of; a reading for one stands for those before it.
    std::uint64_t outputChangesHeard = 0;

    void load() {
        // A shortcut's press is handled on this thread (setEventListener), so it wakes as the taps do.
        auto windows = ipc->subscribe(
            {EventKind::window, EventKind::workspace, EventKind::binding, EventKind::tick},
            [this](EventKind kind, const nlohmann::json& event) { handle(kind, event); }, [this] { lose(); },
            Qos::userInteractive);
        // Older compositors refuse output events; their workspace events say when outputs change.
        auto outputs = ipc->subscribe(
            {EventKind::output}, [this](EventKind kind, const nlohmann::json& event) { handle(kind, event); }, nullptr);
        const auto tree = ipc->request(Message::getTree);
        if (!tree) desktopLog().error("The compositor's windows could not be read: {public}", tree.error());
        const auto reading = askOutputReading();
        auto areas = readOutputs();
        std::unique_lock lock(mutex);
        if (closed) {
            lock.unlock();
            return;  // the subscriptions end here, off the events' threads
        }
        if (tree) {
            // Outputs read since, for a change told meanwhile, are newer than the tree.
            auto outputs = std::move(model.outputs);
            model = modelFromTree(*tree);
            model.outputs = std::move(outputs);
        }
        if (areas && reading > outputsTaken) {
            outputsTaken = reading;
            model.outputs = std::move(*areas);
        }
        for (const auto& [kind, event] : early) applyEvent(model, kind, event);
        early.clear();
        loaded = true;
        events = std::move(windows);
        outputEvents = std::move(outputs);
        changed.notify_all();
    }

    std::optional<std::vector<Output>> readOutputs() {
        const auto outputs = ipc->request(Message::getOutputs);
        const auto workspaces = outputs ? ipc->request(Message::getWorkspaces) : outputs;
        if (!outputs || !workspaces) {
            desktopLog().error("The compositor's outputs could not be read: {public}",
                               outputs ? workspaces.error() : outputs.error());
            return std::nullopt;
        }
        return outputsFrom(*outputs, *workspaces);
    }

    std::uint64_t askOutputReading() {
        const std::scoped_lock lock(mutex);
        return ++outputReadings;
    }

    // Reads the outputs and takes them, unless a reading asked after this one was taken first.
    void rereadOutputs() {
        const auto reading = askOutputReading();
        auto areas = readOutputs();
        if (!areas) return;
        {
            const std::scoped_lock lock(mutex);
            if (reading <= outputsTaken || lost || closed) return;
            outputsTaken = reading;
            // The focused output is the events'; the reading may be older.
            for (auto& area : *areas)
                for (const auto& known : model.outputs)
                    if (known.name == area.name) area.focused = known.focused;
            model.outputs = std::move(*areas);
        }
        changed.notify_all();
    }

    void handle(EventKind kind, const nlohmann::json& event) {
        if (kind == EventKind::tick) {
            {
                const std::scoped_lock lock(mutex);
                lastTick = event.is_object() ? event.value("payload", std::string()) : std::string();
            }
            changed.notify_all();
            return;
        }
        std::optional<std::optional<View>> focusMoved;
        std::function<void(std::optional<View>)> tell;
        std::shared_ptr<const Listener> listening;
        bool outputsChanged = false;
        {
            const std::scoped_lock lock(mutex);
            if (kind == EventKind::binding || kind == EventKind::workspace) listening = listener;
            if (!loaded) {
                early.emplace_back(kind, event);
            } else {
                const auto before = model.focused;
                outputsChanged = applyEvent(model, kind, event);
                if (model.focused != before) {
                    const View* now = model.focusedView();
                    focusMoved = now ? std::optional<View>(*now) : std::nullopt;
                }
                tell = onFocus;
            }
        }
        if (outputsChanged) rereadOutputs();
        if (focusMoved && tell) tell(*focusMoved);
        // Waiters see the change once those who are told of it have been.
        changed.notify_all();
        if (listening && listening->event) listening->event(kind, event);
    }

    // Waits, bounded, until every event the compositor sent before now has been applied: a tick
    // sent after them comes back behind them.
    void settle() {
        std::string token;
        {
            const std::scoped_lock lock(mutex);
            token = "pellory-desktop-" + std::to_string(++ticksSent);
        }
        if (!ipc->request(Message::sendTick, token)) return;
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(2), [&] { return lastTick == token || lost || closed; });
    }

    std::expected<nlohmann::json, std::string> readFrames() {
        std::uint64_t changes = 0;
        {
            const std::scoped_lock lock(mutex);
            changes = model.layoutChanges;
        }
        auto tree = ipc->request(Message::getTree);
        if (!tree) return tree;
        {
            const std::scoped_lock lock(mutex);
            if (loaded && model.layoutChanges == changes) takeFrames(model, *tree);
        }
        changed.notify_all();
        return tree;
    }

    void lose() {
        desktopLog().info("The compositor went away; its windows are no longer followed.");
        std::shared_ptr<const Listener> listening;
        {
            const std::scoped_lock lock(mutex);
            lost = true;
            model = DesktopModel{};
            listening = listener;
        }
        changed.notify_all();
        if (listening && listening->lost) listening->lost();
    }
};

SwayDesktop::SwayDesktop(std::shared_ptr<SwayIpc> ipc)
    : ipc_(std::move(ipc)),
      state_(std::make_shared<State>(ipc_)),
      queue_(std::make_shared<WorkQueue>(queueLabel, Qos::userInitiated)),
      outputsQueue_(std::make_shared<WorkQueue>(outputsQueueLabel, Qos::userInitiated)) {
    queue_->async([state = state_] { state->load(); });
}

SwayDesktop::~SwayDesktop() {
    std::unique_ptr<Subscription> events;
    std::unique_ptr<Subscription> outputEvents;
    {
        const std::scoped_lock lock(state_->mutex);
        state_->closed = true;
        state_->onFocus = nullptr;
        state_->listener = nullptr;
        events = std::move(state_->events);
        outputEvents = std::move(state_->outputEvents);
    }
    // Joins the events' threads, which use the state, before it can go.
}

DesktopModel SwayDesktop::model() const {
    const std::scoped_lock lock(state_->mutex);
    return state_->model;
}

void SwayDesktop::read(const std::function<void(const DesktopModel&)>& reader) const {
    const std::scoped_lock lock(state_->mutex);
    reader(state_->model);
}

x11::Box SwayDesktop::primaryFrame() const {
    const std::scoped_lock lock(state_->mutex);
    return state_->model.primaryFrame();
}

bool SwayDesktop::isLoaded() const {
    const std::scoped_lock lock(state_->mutex);
    return state_->loaded;
}

bool SwayDesktop::isLost() const {
    const std::scoped_lock lock(state_->mutex);
    return state_->lost;
}

std::expected<nlohmann::json, std::string> SwayDesktop::readTree() { return state_->readFrames(); }

void SwayDesktop::forgetFrames() {
    const std::scoped_lock lock(state_->mutex);
    sway::forgetFrames(state_->model);
}

void SwayDesktop::readFramesSoon() {
    queue_->async([state = state_] {
        {
            const std::scoped_lock lock(state->mutex);
            if (state->closed || state->lost) return;
        }
        // The events our own command caused go first, so they do not undo the reading.
        state->settle();
        if (const auto tree = state->readFrames(); !tree)
            desktopLog().error("The compositor's windows could not be read: {public}", tree.error());
    });
}

void SwayDesktop::followOutputs(wayland::Connection& connection) {
    connection.followOutputs([state = std::weak_ptr<State>(state_), queue = std::weak_ptr<WorkQueue>(outputsQueue_)] {
        const auto held = state.lock();
        const auto readings = queue.lock();
        if (!held || !readings) return;
        std::uint64_t change = 0;
        {
            const std::scoped_lock lock(held->mutex);
            if (held->closed || held->lost) return;
            change = ++held->outputChangesHeard;
        }
        readings->async([state, change] {
            const auto held = state.lock();
            if (!held) return;
            {
                const std::scoped_lock lock(held->mutex);
                // A reading queued behind this one reads every change this one would.
                if (held->closed || held->lost || change != held->outputChangesHeard) return;
            }
            desktopLog().debug("The compositor's outputs changed; reading them again.");
            held->rereadOutputs();
        });
    });
}

void SwayDesktop::post(std::string commands) {
    queue_->write([ipc = ipc_, commands = std::move(commands)] {
        if (auto done = ipc->command(commands); !done) desktopLog().error("{public}", done.error());
    });
}

bool SwayDesktop::sendNow(std::string_view commands, Subscription::Answered answered) {
    // Held across the send, which never waits, so the connection cannot go meanwhile.
    const std::scoped_lock lock(state_->mutex);
    if (!state_->events || state_->lost || state_->closed) return false;
    return state_->events->send(Message::runCommand, commands, std::move(answered));
}

void SwayDesktop::setEventListener(std::function<void(EventKind, const nlohmann::json&)> event,
                                   std::function<void()> lost) {
    auto listener = event || lost ? std::make_shared<const State::Listener>(State::Listener{std::move(event), std::move(lost)})
                                  : nullptr;
    const std::scoped_lock lock(state_->mutex);
    state_->listener = std::move(listener);
}

void SwayDesktop::setFocusHandler(std::function<void(std::optional<View>)> handler) {
    const std::scoped_lock lock(state_->mutex);
    state_->onFocus = std::move(handler);
}

bool SwayDesktop::waitUntil(const std::function<bool(const DesktopModel&)>& done, Duration bound) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, bound, [&] { return done(state_->model); });
}

}  // namespace pellory::platform::sway
