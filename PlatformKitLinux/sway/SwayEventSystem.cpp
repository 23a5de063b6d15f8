#include "PlatformKitLinux/sway/SwayEventSystem.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/events/TapDelivery.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/sway/SwayBindings.h"
#include "PlatformKitLinux/sway/SwayDesktop.h"
#include "PlatformKitLinux/sway/SwayIpc.h"
#include "PlatformKitLinux/wayland/CompositorKeyboardLayouts.h"

namespace pellory::platform::sway {

namespace swayevents {

const Logger& log() {
    static const Logger logger("com.veskor.pellory", "events");
    return logger;
}

// The event types the compositor's bindings can stand for.
constexpr std::uint64_t keyTypes =
    maskBit(EventTypes::keyDown) | maskBit(EventTypes::keyUp) | maskBit(EventTypes::flagsChanged);

struct Tap {
    Tap(std::uint64_t mask, TapCallback callback, RunLoop& loop) : mask(mask), calls(std::move(callback), loop) {}

    const std::uint64_t mask;
    std::atomic<bool> enabled{true};

    mutable std::mutex mutex;
    Swallowable declared;
    Swallowable held;
    std::shared_ptr<const std::function<void()>> onHeldChanged;
    // Nothing waits for the callback's answer: the compositor has taken the key already.
    TapDelivery calls;

    Swallowable declaration() const {
        std::lock_guard lock(mutex);
        return declared;
    }
    Swallowable heldElsewhere() const {
        std::lock_guard lock(mutex);
        return held;
    }
    // The handler to tell, when this changed anything.
    std::shared_ptr<const std::function<void()>> setHeld(Swallowable now) {
        std::lock_guard lock(mutex);
        if (held == now) return nullptr;
        held = std::move(now);
        return onHeldChanged;
    }
};

// The configuration file of the compositor serving `socket`, found from its process.
std::optional<std::filesystem::path> compositorConfigPath(const std::filesystem::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.native().size() >= sizeof address.sun_path) {
        ::close(fd);
        return std::nullopt;
    }
    std::memcpy(address.sun_path, socket.c_str(), socket.native().size());
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool known = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0;
    ::close(fd);
    if (!known) return std::nullopt;
    return swayConfigPath(peer.pid);
}

}  // namespace swayevents

struct SwayEventSystem::State : std::enable_shared_from_this<SwayEventSystem::State> {
    State(std::shared_ptr<SwayIpc> ipc, std::filesystem::path record)
        : ipc(std::move(ipc)), record(std::move(record)) {}

    const std::shared_ptr<SwayIpc> ipc;
    const std::filesystem::path record;
    std::weak_ptr<wayland::CompositorKeyboardLayouts> layouts;
    WorkQueue queue{"com.veskor.pellory.sway.bindings", Qos::userInitiated};
    // Jobs on the queue not yet done or dropped: a key posted meanwhile goes behind them.
    const std::shared_ptr<std::atomic<int>> pending = std::make_shared<std::atomic<int>>(0);
    void work(std::function<void()> job) {
        ++*pending;
        const std::shared_ptr<void> counted(nullptr, [pending = pending](void*) { --*pending; });
        queue.write([job = std::move(job), counted] { job(); });
    }

    // Set when the system goes: a tap that outlives it binds nothing more.
    std::atomic<bool> closed{false};
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<swayevents::Tap>> taps;      // newest first
    std::set<std::pair<std::uint16_t, std::uint64_t>> live;  // our bindings the compositor has now

    // Only on the queue.
    bool claimed = false;  // this process holds the program's single-instance claim
    bool configRead = false;
    std::optional<std::filesystem::path> configPath;  // empty when it could not be found
    bool tookOver = false;                            // what a crashed copy left was dealt with
    bool holdsRecord = false;                         // the record is ours to write: no other running copy owns it
    bool probeRecorded = false;                       // a probe record of ours may be on disk
    std::optional<RecordOwner> thisCopy;              // read from /proc on the queue, never the main thread
    std::set<BoundKey> configBound;
    std::map<std::string, Swallowable::KeyCombination> bound;  // by combination text
    std::set<std::string> unbindable;                          // logged once each

    enum class Reading { keep, config, reload };
    // Brings the compositor's bindings in line with the taps' declarations.
    void settle(Reading reading) {
        if (closed) return;
        work([self = shared_from_this(), reading] { self->settleNow(reading); });
    }
    void settleNow(Reading reading);
    void takeOver();
    // A probe keeps what it binds in a record of its own beside the running copy's, for as long as
    // it runs; the copy holding the claim releases, at each look, what a probe that ended left.
    std::filesystem::path probeRecord() const {
        return record.string() + ".probe-" + std::to_string(thisCopy ? thisCopy->pid : ::getpid());
    }
    void writeProbeRecord();
    // Gone once the probe ends or, having claimed, keeps its bindings in the running copy's record.
    void dropProbeRecord();
    void releaseEndedProbes();
    // The combinations another running copy holds, from its record: none when we hold the record.
    // A record whose owner is not known to be gone (an earlier version's names none) counts as held.
    std::set<std::string> heldByOtherCopy() const;
    void readConfig();
    // The compositor's keymap; none before it came or without layouts to follow.
    std::shared_ptr<xkb_keymap> keymap() const {
        const auto followed = layouts.lock();
        return followed ? followed->currentKeymap().compiled : nullptr;
    }
    // Every binding of ours released and the record gone: the last tap went, or quit.
    void releaseAll() {
        work([self = shared_from_this()] {
            // A combination another copy has bound since is its binding now, not ours to release.
            const auto others = self->heldByOtherCopy();
            for (const auto& [text, combination] : self->bound)
                if (!others.contains(text)) (void)self->ipc->command(unbindCommand(text));
            self->bound.clear();
            self->publishLive();
            self->dropProbeRecord();
            if (!self->holdsRecord) return;
            if (auto removed = writeRecord(self->record, {}); !removed)
                swayevents::log().error("{public}", removed.error());
        });
    }
    void publishLive() {
        std::lock_guard lock(mutex);
        live.clear();
        for (const auto& [text, combination] : bound) live.insert({combination.keyCode, combination.flags});
    }
    void binding(const nlohmann::json& event);
};

void SwayEventSystem::State::readConfig() {
    auto reply = ipc->request(Message::getConfig);
    if (!reply) {
        swayevents::log().error("Could not read sway's configuration, so its own bindings are not known: {public}",
                                reply.error());
        return;
    }
    const auto text = reply->find("config");
    if (text == reply->end() || !text->is_string()) {
        swayevents::log().error("Sway's configuration came without its text, so its own bindings are not known.");
        return;
    }
    // Files it includes are read as sway reads them, found from the file it started with.
    if (!configPath) configPath = swayevents::compositorConfigPath(ipc->socket()).value_or(std::filesystem::path());
    configBound = configBindings(text->get_ref<const std::string&>(), *configPath, includedFiles);
}

std::set<std::string> SwayEventSystem::State::heldByOtherCopy() const {
    if (holdsRecord) return {};
    const auto recorded = readRecord(record);
    if (!recorded) return {};
    if (recorded->owner && !isRunning(*recorded->owner)) return {};
    return {recorded->combos.begin(), recorded->combos.end()};
}

void SwayEventSystem::State::takeOver() {
    tookOver = true;
    thisCopy = thisProcess();
    // What an instance that ended without cleaning up left bound: ours, unless the configuration
    // binds it now. One whose owner still runs is that copy's (another install's, say).
    const auto recorded = readRecord(record);
    if (!recorded) {
        // Nothing in it is trusted; ours replaces it.
        swayevents::log().error("{public}", recorded.error());
        holdsRecord = true;
        return;
    }
    if (recorded->owner && recorded->owner != thisCopy && isRunning(*recorded->owner)) {
        swayevents::log().info(
            "Another copy of Pellory (pid {public}) holds shortcuts on this sway, so they are left to it.",
            recorded->owner->pid);
        return;
    }
    holdsRecord = true;
    if (recorded->foreignLines > 0)
        swayevents::log().error(
            "The record of our sway bindings {public} held {public} lines that name none of our key combinations; "
            "they were not sent to sway.",
            record.string(), recorded->foreignLines);
    const auto compositorKeymap = keymap();
    for (const auto& text : recorded->combos) {
        const auto key = comboKey(text);
        const auto combination = comboCombination(text);
        const auto combo = combination ? swayCombo(*combination) : std::nullopt;
        // What this process bound before it held the claim is its own now.
        if ((key && configBound.contains(*key)) || (combo && isBound(configBound, *combo, compositorKeymap.get())) ||
            bound.contains(text))
            continue;
        (void)ipc->command(unbindCommand(text));
    }
}

void SwayEventSystem::State::writeProbeRecord() {
    if (!thisCopy) thisCopy = thisProcess();
    std::vector<std::string> texts;
    for (const auto& [text, combination] : bound) texts.push_back(text);
    if (auto written = writeRecord(probeRecord(), texts, thisCopy); !written)
        swayevents::log().error("{public}", written.error());
    else
        probeRecorded = !texts.empty();
}

void SwayEventSystem::State::dropProbeRecord() {
    if (!probeRecorded) return;
    if (auto removed = writeRecord(probeRecord(), {}); !removed)
        swayevents::log().error("{public}", removed.error());
    else
        probeRecorded = false;
}

void SwayEventSystem::State::releaseEndedProbes() {
    const auto prefix = record.filename().string() + ".probe-";
    std::error_code failed;
    std::vector<std::filesystem::path> records;
    for (const auto& entry : std::filesystem::directory_iterator(record.parent_path(), failed))
        if (entry.path().filename().string().starts_with(prefix)) records.push_back(entry.path());
    const auto compositorKeymap = keymap();
    for (const auto& path : records) {
        const auto recorded = readRecord(path);
        // Only a record this user wrote, of a probe known to be gone.
        if (!recorded || !recorded->owner || isRunning(*recorded->owner)) continue;
        std::size_t released = 0;
        for (const auto& text : recorded->combos) {
            const auto key = comboKey(text);
            const auto combination = comboCombination(text);
            const auto combo = combination ? swayCombo(*combination) : std::nullopt;
            // Ours now, or the configuration's: not the probe's to take back.
            if (bound.contains(text) || (key && configBound.contains(*key)) ||
                (combo && isBound(configBound, *combo, compositorKeymap.get())))
                continue;
            if (ipc->command(unbindCommand(text))) ++released;
        }
        if (auto removed = writeRecord(path, {}); !removed) swayevents::log().error("{public}", removed.error());
        swayevents::log().info("Released {public} sway bindings that a probe (pid {public}) left as it ended.",
                               released, recorded->owner->pid);
    }
}

void SwayEventSystem::State::settleNow(Reading reading) {
    if (reading != Reading::keep || !configRead) readConfig();
    configRead = true;
    if (claimed && !tookOver) takeOver();
    if (claimed) releaseEndedProbes();
    const auto others = heldByOtherCopy();
    // A reload dropped every binding made over IPC.
    if (reading == Reading::reload) bound.clear();

    std::vector<std::shared_ptr<swayevents::Tap>> active;
    {
        std::lock_guard lock(mutex);
        active = taps;
    }
    std::map<std::string, Swallowable::KeyCombination> wanted;
    std::vector<std::shared_ptr<const std::function<void()>>> changed;
    const auto compositorKeymap = keymap();
    for (const auto& tap : active) {
        const auto declared = tap->declaration();
        Swallowable held;
        for (const auto& combination : declared.keyDowns) {
            const auto combo = swayCombo(combination);
            if (!combo) {
                const auto name = std::to_string(combination.keyCode) + "-" + std::to_string(combination.flags);
                if (unbindable.insert(name).second)
                    swayevents::log().notice(
                        "The key combination {public} with modifier flags {public} cannot be bound on sway",
                        combination.keyCode, combination.flags);
                continue;
            }
            if (isBound(configBound, *combo, compositorKeymap.get()) || others.contains(combo->text) ||
                others.contains(combo->symbolText)) {
                held.keyDowns.push_back(combination);
                continue;
            }
            if (tap->enabled) wanted.emplace(combo->text, combination);
        }
        if (auto handler = tap->setHeld(std::move(held))) changed.push_back(std::move(handler));
    }

    const auto boundBefore = bound;
    for (auto it = bound.begin(); it != bound.end();) {
        const auto want = wanted.find(it->first);
        if (want != wanted.end() && want->second == it->second) {
            ++it;
            continue;
        }
        if (auto done = ipc->command(unbindCommand(it->first)); !done)
            swayevents::log().error("Could not release the sway binding {public}: {public}", it->first, done.error());
        it = bound.erase(it);
    }
    for (const auto& [text, combination] : wanted) {
        if (bound.contains(text)) continue;
        const auto combo = swayCombo(combination);
        if (auto done = ipc->command(bindCommand(combination, *combo)); !done) {
            swayevents::log().error("Could not bind {public} on sway: {public}", text, done.error());
            continue;
        }
        bound.emplace(text, combination);
    }
    publishLive();

    if (holdsRecord) {
        std::vector<std::string> texts;
        for (const auto& [text, combination] : bound) texts.push_back(text);
        if (auto written = writeRecord(record, texts, thisCopy); !written)
            swayevents::log().error("{public}", written.error());
    } else if (!claimed && (bound != boundBefore)) {
        writeProbeRecord();
    }
    // Said once sway has them and they are recorded, so one can tell when a press will fire.
    if (bound != boundBefore) swayevents::log().debug("Sway now binds {public} of our key combinations.", bound.size());

    for (const auto& handler : changed)
        if (handler && *handler) (*handler)();
}

// On the subscription's thread.
void SwayEventSystem::State::binding(const nlohmann::json& event) {
    const auto found = event.find("binding");
    if (found == event.end() || !found->is_object()) return;
    const auto command = found->find("command");
    if (command == found->end() || !command->is_string()) return;
    const auto combination = ourCombination(command->get_ref<const std::string&>());
    if (!combination) return;
    std::vector<std::shared_ptr<swayevents::Tap>> targets;
    {
        std::lock_guard lock(mutex);
        // A binding left from an earlier instance, or released since, fires nothing; pressed, it
        // is a reason to look: a probe that was killed may have left it.
        if (!live.contains({combination->keyCode, combination->flags})) {
            settle(Reading::keep);
            return;
        }
        for (const auto& tap : taps)
            if (tap->enabled && (tap->mask & maskBit(EventTypes::keyDown))) targets.push_back(tap);
    }
    const Event keyDown{.type = EventTypes::keyDown, .keyCode = combination->keyCode, .flags = combination->flags};
    for (const auto& tap : targets) tap->calls.deliver(keyDown.type, keyDown);
}

struct SwayEventSystem::Events {
    std::mutex mutex;
    bool closed = false;
    std::unique_ptr<Subscription> subscription;
};

class SwayEventSystem::Port final : public TapPort {
public:
    Port(std::shared_ptr<swayevents::Tap> tap, std::weak_ptr<State> system)
        : tap_(std::move(tap)), system_(std::move(system)) {}
    ~Port() override {
        tap_->calls.detach();
        auto system = system_.lock();
        if (!system) return;
        bool last = false;
        {
            std::lock_guard lock(system->mutex);
            std::erase(system->taps, tap_);
            last = system->taps.empty();
        }
        if (last)
            system->releaseAll();
        else
            system->settle(State::Reading::keep);
    }
    void setEnabled(bool enabled) override {
        if (tap_->enabled.exchange(enabled) == enabled) return;
        if (auto system = system_.lock()) system->settle(State::Reading::keep);
    }
    bool isEnabled() const override { return tap_->enabled; }
    void setSwallowable(Swallowable what) override {
        {
            std::lock_guard lock(tap_->mutex);
            if (tap_->declared == what) return;
            tap_->declared = std::move(what);
        }
        if (auto system = system_.lock()) system->settle(State::Reading::keep);
    }
    Swallowable heldElsewhere() const override { return tap_->heldElsewhere(); }
    void setCalledWhereRead(bool calledWhereRead) override { tap_->calls.setCalledWhereRead(calledWhereRead); }
    void setOnHeldElsewhereChanged(std::function<void()> handler) override {
        auto shared = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
        std::lock_guard lock(tap_->mutex);
        tap_->onHeldChanged = std::move(shared);
    }
    void retryHeldElsewhere() override {
        if (auto system = system_.lock()) system->settle(State::Reading::config);
    }

private:
    std::shared_ptr<swayevents::Tap> tap_;
    std::weak_ptr<State> system_;
};

SwayEventSystem::SwayEventSystem(std::shared_ptr<SwayIpc> ipc, std::filesystem::path runtimeFolder,
                                 std::shared_ptr<EventSystem> others, Post post,
                                 std::shared_ptr<wayland::CompositorKeyboardLayouts> layouts,
                                 std::shared_ptr<SwayDesktop> desktop)
    : others_(std::move(others)),
      post_(std::move(post)),
      events_(std::make_shared<Events>()),
      desktop_(std::move(desktop)) {
    const auto record = recordPath(runtimeFolder, ipc->socket());
    state_ = std::make_shared<State>(std::move(ipc), record);
    state_->layouts = layouts;
    // A new keymap may give a configured keysym to another key.
    if (layouts)
        keymapChanges_ = layouts->observeChanges([weak = std::weak_ptr<State>(state_)] {
            if (const auto state = weak.lock()) state->settle(State::Reading::keep);
        });
    if (!post_) swayevents::log().info("{public}", *whyCannotPost());
    const auto onEvent = [weak = std::weak_ptr<State>(state_)](EventKind kind, const nlohmann::json& event) {
        const auto state = weak.lock();
        if (!state) return;
        if (kind == EventKind::binding) return state->binding(event);
        // A reload forgets what was bound over IPC and may bind new combinations itself.
        if (kind == EventKind::workspace && event.value("change", std::string()) == "reload")
            state->settle(State::Reading::reload);
    };
    const auto onLost = [] {
        swayevents::log().error("Sway went away, so shortcuts bound through it no longer fire.");
    };
    // The desktop's events thread reads the bindings too: there a press sees every change sway
    // reported before it, and no second thread wakes for it.
    if (desktop_) {
        desktop_->setEventListener(onEvent, onLost);
    } else {
        subscribe(onEvent, onLost);
    }
    // The configuration is read at once; what a crashed copy left is taken over once this process
    // holds the claim.
    state_->settle(State::Reading::config);
}

void SwayEventSystem::subscribe(const std::function<void(EventKind, const nlohmann::json&)>& onEvent,
                                const std::function<void()>& onLost) {
    // Subscribing waits for the compositor's answer, so it happens on the queue, ahead of all else.
    state_->work([weak = std::weak_ptr<State>(state_), events = events_, onEvent, onLost] {
        const auto state = weak.lock();
        if (!state) return;
        auto subscription =
            state->ipc->subscribe({EventKind::binding, EventKind::workspace}, onEvent, onLost, Qos::userInteractive);
        std::lock_guard lock(events->mutex);
        // A system already gone drops it here, off the subscription's own thread.
        if (!events->closed) std::swap(events->subscription, subscription);
    });
}

SwayEventSystem::~SwayEventSystem() {
    if (desktop_) desktop_->setEventListener(nullptr, nullptr);
    // The subscription's thread ends before the state can go.
    std::unique_ptr<Subscription> subscription;
    {
        std::lock_guard lock(events_->mutex);
        events_->closed = true;
        std::swap(subscription, events_->subscription);
    }
    subscription.reset();
    state_->closed = true;
    state_->releaseAll();
}

std::expected<std::shared_ptr<TapPort>, TapCreationError> SwayEventSystem::createTap(TapOptions options,
                                                                                     std::uint64_t eventMask,
                                                                                     TapCallback callback,
                                                                                     RunLoop& deliverOn) {
    if (options == TapOptions::listenOnly || (eventMask & ~swayevents::keyTypes) != 0) {
        auto made = others_
                        ? others_->createTap(options, eventMask, std::move(callback), deliverOn)
                        : std::unexpected(TapCreationError{"no input backend", TapCreationError::Kind::unavailable});
        if (made) return made;
        auto why = made.error();
        why.reason =
            "on sway only the compositor reads the keyboard, and watching every key or the mouse needs the "
            "input devices, which are unavailable: " +
            why.reason;
        return std::unexpected(why);
    }
    auto tap = std::make_shared<swayevents::Tap>(eventMask, std::move(callback), deliverOn);
    {
        std::lock_guard lock(state_->mutex);
        state_->taps.insert(state_->taps.begin(), tap);
    }
    return std::make_shared<Port>(std::move(tap), state_);
}

void SwayEventSystem::post(const Event& event) {
    if (!post_) return;
    // Our own keystroke of a combination we bind comes back as a binding event, unmarked: the
    // shortcut engine knows it for ours.
    const auto send = [post = post_, event] { post(event); };
    // Behind the binding work asked for before and not yet done: an unbinding on its way would
    // take the key. Otherwise at once.
    if (state_->pending->load() == 0) return send();
    state_->work(send);
}

void SwayEventSystem::claimCompositorState() {
    if (state_->closed) return;
    state_->work([self = state_] {
        self->claimed = true;
        self->dropProbeRecord();
        self->settleNow(State::Reading::keep);
    });
}

bool SwayEventSystem::canPostEvents() const { return static_cast<bool>(post_); }

std::optional<std::string> SwayEventSystem::whyCannotPost() const {
    if (post_) return std::nullopt;
    return "Pellory cannot type keys on sway: no virtual keyboard is available to it.";
}

void SwayEventSystem::sync() { state_->queue.waitUntilIdle(); }

}  // namespace pellory::platform::sway
