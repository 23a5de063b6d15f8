#include "PlatformKitLinux/gnome/GnomeEventSystem.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/gnome/ShellExtension.h"

namespace pellory::platform::gnome {

namespace {

const Logger& shortcutLog() {
    static const Logger logger("com.veskor.pellory", "gnome-shortcuts");
    return logger;
}

// Why window drags cannot be followed while the extension does not serve, for `why` it does not.
std::string windowDragsSentence(const std::string& why) {
    const std::string lead =
        "GNOME Shell tells no program when a window is dragged: Pellory follows drags through its GNOME Shell "
        "extension";
    if (why == enableExtensionSentence())
        return lead +
               ", which is not running. The extension is installed with Pellory: switch it on with "
               "`gnome-extensions enable " +
               extensionUuid + "`, then log out and in again if GNOME Shell does not list it yet.";
    return lead + ". " + why;
}

// The modifiers of the extension's bits, as a user names them ("Ctrl and Alt").
std::string heldNames(std::uint32_t held) {
    std::vector<std::string> names;
    if (held & ShellExtension::controlKey) names.emplace_back("Ctrl");
    if (held & ShellExtension::altKey) names.emplace_back("Alt");
    if (held & ShellExtension::shiftKey) names.emplace_back("Shift");
    if (held & ShellExtension::superKey) names.emplace_back("Super");
    std::string all;
    for (std::size_t i = 0; i < names.size(); ++i)
        all += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return all.empty() ? std::string("A modifier") : all;
}

// Counts a job on the shortcuts' queue until the job is done or dropped.
std::shared_ptr<void> countPending(const std::shared_ptr<std::atomic<int>>& pending) {
    ++*pending;
    return {nullptr, [pending](void*) { --*pending; }};
}

}  // namespace

std::optional<std::string> acceleratorFor(const Swallowable::KeyCombination& combination) {
    if (combination.flags & ModifierFlags::function) return std::nullopt;
    const auto key = KeyCodeTable::linuxKeyCode(combination.keyCode);
    if (!key) return std::nullopt;
    std::string accelerator;
    if (combination.flags & ModifierFlags::shift) accelerator += "<Shift>";
    if (combination.flags & ModifierFlags::control) accelerator += "<Control>";
    if (combination.flags & ModifierFlags::option) accelerator += "<Alt>";
    if (combination.flags & ModifierFlags::command) accelerator += "<Super>";
    // XKB key codes are the kernel's plus 8.
    char code[16];
    std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(*key) + 8);
    return accelerator + code;
}

// One tap, shared by its port and the deliveries on their way to its run loop.
struct TapShared {
    bool active = false;
    bool wantsKeyDown = false;
    TapCallback callback;
    RunLoop* deliverOn = nullptr;
    // Under State::mutex.
    bool alive = true;
    bool enabled = true;
    Swallowable swallowable;
    Swallowable heldElsewhere;
    std::function<void()> onHeldElsewhereChanged;
};

struct GnomeEventSystem::State : std::enable_shared_from_this<State> {
    std::weak_ptr<ShellExtension> extension;
    std::mutex mutex;
    std::vector<std::weak_ptr<TapShared>> taps;
    std::set<std::string> refused;  // as the shell last answered
    // The extension's account of the windows the user moves with the pointer, and who hears that
    // it came or went.
    Signal<const WindowDrag&> drags;
    // Who hears that the extension came or went: window drags and taps depend on it alike.
    Signal<> availability;
    // How many follow the drags (under the mutex): while any does, the program snaps, and the
    // shell's own edge tiling, which would undo its snap, is held off; what the extension was last
    // told (the queue's).
    int dragWatchers = 0;
    bool snappingSent = false;
    // Whether the extension told whether it is ready at least once.
    std::atomic<bool> heardReadiness{false};
    // Whether bindings were ever sent: until then one that wants none (a probe's tap) asks
    // nothing of the shell, so it never contends for the running copy's shortcuts.
    bool sent = false;  // the queue's
    // Jobs on the queue not yet done: a key posted meanwhile goes behind them.
    const std::shared_ptr<std::atomic<int>> pending = std::make_shared<std::atomic<int>>(0);
    // Key bindings are sent one set at a time, the newest wanted when each is sent.
    WorkQueue queue{"com.veskor.pellory.gnome-shortcuts"};

    std::vector<std::shared_ptr<TapShared>> liveTaps() {
        std::vector<std::shared_ptr<TapShared>> live;
        std::erase_if(taps, [&](const std::weak_ptr<TapShared>& weak) {
            auto tap = weak.lock();
            if (!tap || !tap->alive) return true;
            live.push_back(std::move(tap));
            return false;
        });
        return live;
    }

    // What the enabled active taps want bound; under the mutex.
    std::vector<std::string> wanted() {
        std::set<std::string> accelerators;
        for (const auto& tap : liveTaps())
            if (tap->active && tap->enabled)
                for (const auto& combination : tap->swallowable.keyDowns)
                    if (auto accelerator = acceleratorFor(combination)) accelerators.insert(*accelerator);
        return {accelerators.begin(), accelerators.end()};
    }

    // Under the mutex: what a tap declared but cannot have.
    Swallowable heldElsewhereOf(const TapShared& tap) const {
        Swallowable held;
        if (!tap.active) return held;
        // Buttons and whole event types never reach a program here: the shell keeps them all.
        held.mouseButtons = tap.swallowable.mouseButtons;
        held.eventTypes = tap.swallowable.eventTypes;
        for (const auto& combination : tap.swallowable.keyDowns) {
            const auto accelerator = acceleratorFor(combination);
            if (!accelerator || refused.contains(*accelerator)) held.keyDowns.push_back(combination);
        }
        return held;
    }

    // Tells the extension whether the program snaps, when that changed; `afresh` after the
    // extension (re)appeared, which holds nothing from before.
    static void sendSnapping(const std::weak_ptr<State>& weak, bool afresh = false) {
        const auto state = weak.lock();
        if (!state) return;
        state->queue.async([weak, afresh] {
            const auto alive = weak.lock();
            if (!alive) return;
            const auto extension = alive->extension.lock();
            if (!extension) return;
            if (afresh) alive->snappingSent = false;
            bool snapping = false;
            {
                std::lock_guard lock(alive->mutex);
                snapping = alive->dragWatchers > 0;
            }
            // An absent extension is told once it comes.
            if (snapping == alive->snappingSent || extension->whyNotReady()) return;
            if (extension->setSnapping(snapping)) alive->snappingSent = snapping;
        });
    }

    static void sendBindings(const std::weak_ptr<State>& weak) {
        const auto state = weak.lock();
        if (!state) return;
        state->queue.async([weak, counted = countPending(state->pending)] {
            const auto alive = weak.lock();
            if (!alive) return;
            const auto extension = alive->extension.lock();
            if (!extension) return;
            std::vector<std::string> accelerators;
            {
                std::lock_guard lock(alive->mutex);
                accelerators = alive->wanted();
            }
            if (accelerators.empty() && !alive->sent) return;
            alive->sent = true;
            auto refused = extension->setKeyBindings(accelerators);
            if (!refused && refused.error().kind == ShellError::Kind::heldElsewhere) {
                // Another copy of the program holds the shortcuts: every one is held elsewhere
                // here, and taken up again once that copy quits and a tap asks again.
                shortcutLog().info("The shortcuts stay with another copy of Pellory: {public}",
                                   refused.error().sentence);
                refused = accelerators;
            }
            if (!refused) {
                shortcutLog().info("The shortcuts could not be given to GNOME Shell: {public}",
                                   refused.error().sentence);
                return;
            }
            shortcutLog().debug("GNOME Shell now binds {public} of our key combinations.",
                                accelerators.size() - refused->size());
            std::vector<std::function<void()>> toTell;
            {
                std::lock_guard lock(alive->mutex);
                alive->refused = {refused->begin(), refused->end()};
                for (const auto& tap : alive->liveTaps()) {
                    auto held = alive->heldElsewhereOf(*tap);
                    if (held == tap->heldElsewhere) continue;
                    tap->heldElsewhere = std::move(held);
                    if (tap->onHeldElsewhereChanged) toTell.push_back(tap->onHeldElsewhereChanged);
                }
            }
            for (const auto& tell : toTell) tell();
        });
    }

    void fire(const std::string& accelerator) {
        std::lock_guard lock(mutex);
        for (const auto& tap : liveTaps()) {
            if (!tap->active || !tap->enabled || !tap->wantsKeyDown) continue;
            const auto found = std::ranges::find_if(tap->swallowable.keyDowns, [&](const auto& combination) {
                return acceleratorFor(combination) == accelerator;
            });
            if (found == tap->swallowable.keyDowns.end()) continue;
            const Event event{.type = EventTypes::keyDown, .keyCode = found->keyCode, .flags = found->flags};
            tap->deliverOn->perform([tap, event, weak = weak_from_this()] {
                const auto state = weak.lock();
                if (!state) return;
                {
                    std::lock_guard held(state->mutex);
                    if (!tap->alive || !tap->enabled) return;
                }
                auto delivered = event;
                tap->callback(EventTypes::keyDown, delivered);
            });
        }
    }
};

class GnomeEventSystem::Port final : public TapPort {
public:
    Port(std::shared_ptr<State> state, std::shared_ptr<TapShared> shared)
        : state_(std::move(state)), shared_(std::move(shared)) {}

    ~Port() override {
        {
            std::lock_guard lock(state_->mutex);
            shared_->alive = false;
        }
        State::sendBindings(state_);
    }

    void setEnabled(bool enabled) override {
        {
            std::lock_guard lock(state_->mutex);
            if (shared_->enabled == enabled) return;
            shared_->enabled = enabled;
        }
        State::sendBindings(state_);
    }

    bool isEnabled() const override {
        std::lock_guard lock(state_->mutex);
        return shared_->enabled;
    }

    void setSwallowable(Swallowable what) override {
        std::function<void()> tell;
        {
            std::lock_guard lock(state_->mutex);
            if (!shared_->active || shared_->swallowable == what) return;
            shared_->swallowable = std::move(what);
            // What the shell can never give is known at once; the keys when it answers.
            auto& held = shared_->heldElsewhere;
            if (held.mouseButtons != shared_->swallowable.mouseButtons ||
                held.eventTypes != shared_->swallowable.eventTypes) {
                held.mouseButtons = shared_->swallowable.mouseButtons;
                held.eventTypes = shared_->swallowable.eventTypes;
                tell = shared_->onHeldElsewhereChanged;
            }
        }
        if (tell) tell();
        State::sendBindings(state_);
    }

    Swallowable heldElsewhere() const override {
        std::lock_guard lock(state_->mutex);
        return shared_->heldElsewhere;
    }

    void setOnHeldElsewhereChanged(std::function<void()> handler) override {
        std::lock_guard lock(state_->mutex);
        shared_->onHeldElsewhereChanged = std::move(handler);
    }

    void retryHeldElsewhere() override { State::sendBindings(state_); }

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<TapShared> shared_;
};

GnomeEventSystem::GnomeEventSystem(std::shared_ptr<ShellExtension> extension)
    : extension_(std::move(extension)), state_(std::make_shared<State>()) {
    state_->extension = extension_;
    const std::weak_ptr<State> weak = state_;
    extension_->listen({.focusChanged = nullptr,
                        .keyBindingActivated =
                            [weak](const std::string& accelerator) {
                                if (const auto state = weak.lock()) state->fire(accelerator);
                            },
                        .clipboardChanged = nullptr,
                        .readinessChanged =
                            [weak](bool ready) {
                                // A new extension holds none of the bindings the old one had.
                                if (ready) {
                                    State::sendBindings(weak);
                                    State::sendSnapping(weak, /*afresh=*/true);
                                }
                                if (const auto state = weak.lock()) {
                                    state->heardReadiness = true;
                                    state->availability.emit();
                                }
                            }});
    extension_->listen({.focusChanged = nullptr,
                        .keyBindingActivated = nullptr,
                        .clipboardChanged = nullptr,
                        .monitorsChanged = nullptr,
                        .windowDragged =
                            [weak](const WindowDrag& drag) {
                                if (const auto state = weak.lock()) state->drags.emit(drag);
                            },
                        .keystrokeDropped =
                            [](std::uint32_t key, std::uint32_t held) {
                                shortcutLog().notice(
                                    "GNOME Shell did not type a keystroke's key (kernel code {public}): {public} "
                                    "stayed held on another keyboard for the 3 seconds it waited, and the keystroke "
                                    "would have carried it.",
                                    static_cast<unsigned>(key), heldNames(held));
                            },
                        .readinessChanged = nullptr});
}

std::optional<Connection> GnomeEventSystem::observeWindowDrags(std::function<void(const WindowDrag&)> handler) {
    // Also while the extension does not run: no tap could see the pointer here, and the drags are
    // told from when it appears.
    auto connection = state_->drags.connect(std::move(handler));
    {
        std::lock_guard lock(state_->mutex);
        ++state_->dragWatchers;
    }
    State::sendSnapping(state_);
    return Connection([weak = std::weak_ptr(state_), connection]() mutable {
        connection.disconnect();
        const auto state = weak.lock();
        if (!state) return;
        {
            std::lock_guard lock(state->mutex);
            --state->dragWatchers;
        }
        State::sendSnapping(weak);
    });
}

std::optional<std::string> GnomeEventSystem::whyWindowDragsUnavailable() const {
    auto why = extension_->whyNotReady();
    if (!why) return std::nullopt;
    // Nothing is known before the first look at the bus, whose answer observers hear.
    if (!state_->heardReadiness && !extension_->waitUntilLooked(std::chrono::milliseconds(0))) return std::nullopt;
    return windowDragsSentence(*why);
}

std::optional<std::string> GnomeEventSystem::windowDragsNote() const {
    return "GNOME's own edge tiling is off while Pellory snaps windows, and comes back when snapping stops.";
}

std::optional<Connection> GnomeEventSystem::observeWindowDragAvailability(std::function<void()> handler) {
    return state_->availability.connect(std::move(handler));
}

std::optional<Connection> GnomeEventSystem::observeTapAvailability(std::function<void()> handler) {
    return state_->availability.connect(std::move(handler));
}

GnomeEventSystem::~GnomeEventSystem() = default;

std::expected<std::shared_ptr<TapPort>, TapCreationError> GnomeEventSystem::createTap(TapOptions options,
                                                                                      std::uint64_t eventMask,
                                                                                      TapCallback callback,
                                                                                      RunLoop& deliverOn) {
    // A tap that only watches would hear nothing here, and say nothing of it: it is not made.
    if (options == TapOptions::listenOnly)
        return std::unexpected(TapCreationError{
            "on GNOME only the shell sees the pointer and the keys, and it hands Pellory nothing but the shortcuts it "
            "binds, so nothing can watch the mouse or every key (the selection bar's automatic mode, for one)",
            TapCreationError::Kind::unavailable});
    if (auto why = extension_->whyNotReady(); why && extension_->waitUntilLooked(std::chrono::milliseconds(0))) {
        if (why->ends_with('.')) why->pop_back();  // the error adds its own
        return std::unexpected(TapCreationError{*why, TapCreationError::Kind::permissionMissing});
    }
    auto shared = std::make_shared<TapShared>();
    shared->active = options == TapOptions::defaultTap;
    shared->wantsKeyDown = (eventMask & maskBit(EventTypes::keyDown)) != 0;
    shared->callback = std::move(callback);
    shared->deliverOn = &deliverOn;
    {
        std::lock_guard lock(state_->mutex);
        state_->taps.push_back(shared);
    }
    return std::make_shared<Port>(state_, std::move(shared));
}

namespace {

std::uint32_t extensionModifiers(std::uint64_t flags) {
    std::uint32_t modifiers = 0;
    if (flags & ModifierFlags::shift) modifiers |= ShellExtension::shiftKey;
    if (flags & ModifierFlags::control) modifiers |= ShellExtension::controlKey;
    if (flags & ModifierFlags::option) modifiers |= ShellExtension::altKey;
    if (flags & ModifierFlags::command) modifiers |= ShellExtension::superKey;
    return modifiers;
}

}  // namespace

HeldModifiers GnomeEventSystem::awaitModifiersLetGo(std::uint64_t flags, std::chrono::milliseconds bound) {
    const auto modifiers = extensionModifiers(flags);
    if (!modifiers) return {};
    const auto extension = extension_;  // the wait may outlast this system
    auto held = extension->awaitModifiersLetGo(modifiers, bound);
    if (!held) return {.flags = 0, .whyUntold = held.error().sentence};
    std::uint64_t still = 0;
    if (*held & ShellExtension::shiftKey) still |= ModifierFlags::shift;
    if (*held & ShellExtension::controlKey) still |= ModifierFlags::control;
    if (*held & ShellExtension::altKey) still |= ModifierFlags::option;
    if (*held & ShellExtension::superKey) still |= ModifierFlags::command;
    return {.flags = still & flags, .whyUntold = {}};
}

void GnomeEventSystem::post(const Event& event) {
    const bool down = event.type == EventTypes::keyDown;
    if (!down && event.type != EventTypes::keyUp) return;
    const auto key = KeyCodeTable::linuxKeyCode(event.keyCode);
    if (!key) {
        shortcutLog().notice("The key with virtual key code {public} has no Linux key and is not typed.",
                             static_cast<unsigned>(event.keyCode));
        return;
    }
    const auto modifiers = extensionModifiers(event.flags);
    // Behind key bindings asked for before and not yet sent: a grab on its way out would take the
    // key. Otherwise at once, in order with the other calls.
    if (state_->pending->load() == 0) {
        extension_->typeKey(*key, modifiers, down);
        return;
    }
    state_->queue.async([counted = countPending(state_->pending), weak = std::weak_ptr<ShellExtension>(extension_),
                         key = *key, modifiers, down] {
        if (const auto extension = weak.lock()) extension->typeKey(key, modifiers, down);
    });
}

bool GnomeEventSystem::canPostEvents() const { return extension_->isReady(); }

std::optional<std::string> GnomeEventSystem::whyCannotPost() const {
    if (extension_->isReady()) return std::nullopt;
    return extension_->whyNotReady().value_or(enableExtensionSentence());
}

}  // namespace pellory::platform::gnome
