#include "HotkeyEngine/HotkeyEngine.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "CoreKit/input/SyntheticEvents.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "HotkeyEngine/HotkeyTable.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/log/Redaction.h"

namespace pellory {

namespace {

// The binding's name for logs and notes. An unnamed binding goes by its action's text, and a
// URL there loses its credentials, query and fragment first.
std::string loggedName(const Mapping& mapping) {
    if (!mapping.name.empty()) return mapping.name;
    if (const auto* open = mapping.action.as<ActionSpec::OpenURL>())
        return "Open " + platform::redact::url(open->url.absoluteString());
    return mapping.action.displayString();
}

// The combinations the tap may swallow: exactly the table's. One whose modifiers carry bits no
// event has can never match, so it is not declared.
platform::Swallowable swallowableOf(const HotkeyTable& table) {
    platform::Swallowable what;
    for (const auto& [spec, mapping] : table.entries()) {
        const std::uint64_t flags = spec.modifiers.cgFlags();
        if (Modifiers::fromEventFlags(flags) != spec.modifiers) continue;
        what.keyDowns.push_back({.keyCode = spec.keyCode, .flags = flags});
    }
    std::ranges::sort(what.keyDowns, [](const auto& a, const auto& b) {
        return std::tie(a.keyCode, a.flags) < std::tie(b.keyCode, b.flags);
    });
    return what;
}

}  // namespace

struct HotkeyEngine::Core {
    explicit Core(DiagnosticLog& diagnostics) : diagnostics(diagnostics) {}

    DiagnosticLog& diagnostics;
    // Where fired bindings go unless the owner named a queue: one after another, as pressed.
    platform::WorkQueue triggers{"com.veskor.pellory.hotkeys.triggers", platform::Qos::userInitiated};
    // Read by the tap on every key-down, so it takes no lock.
    std::atomic<bool> passingKeys{false};

    // Guards the table and the two closures; never held while logging or calling out.
    mutable std::mutex lock;
    HotkeyTable table;
    std::shared_ptr<const TriggerHandler> onTrigger;
    std::shared_ptr<const TriggerQueue> triggerQueue;
    std::shared_ptr<const KeyObserver> observeKeys;
    std::vector<HotkeySpec> heldElsewhere;
    std::shared_ptr<const std::function<void()>> onHeldElsewhereChanged;

    bool handle(platform::EventType type, platform::Event& event);
    void setHeldElsewhere(const platform::Swallowable& held);
};

void HotkeyEngine::Core::setHeldElsewhere(const platform::Swallowable& held) {
    std::vector<HotkeySpec> specs;
    for (const auto& combination : held.keyDowns)
        specs.push_back({combination.keyCode, Modifiers::fromEventFlags(combination.flags)});
    std::shared_ptr<const std::function<void()>> handler;
    {
        std::lock_guard guard(lock);
        if (heldElsewhere == specs) return;
        heldElsewhere = std::move(specs);
        handler = onHeldElsewhereChanged;
    }
    for (const auto& combination : held.keyDowns)
        Log::hotkey().notice(
            "{public} is held by another program; its binding does not fire",
            HotkeySpec{combination.keyCode, Modifiers::fromEventFlags(combination.flags)}.displayString());
    if (handler && *handler) (*handler)();
}

// On the tap thread: true lets the event pass, false swallows it.
bool HotkeyEngine::Core::handle(platform::EventType type, platform::Event& event) {
    if (type != platform::EventTypes::keyDown) return true;
    if (SyntheticEvents::isOurs(event)) {
        // Come back marked: no unmarked echo of it is to come.
        SyntheticEvents::takeEcho(event);
        return true;
    }
    if (passingKeys.load(std::memory_order_relaxed)) return true;

    const std::uint16_t keyCode = event.keyCode;
    const Modifiers modifiers = Modifiers::fromEventFlags(event.flags);
    std::optional<Mapping> matched;
    std::size_t entryCount = 0;
    std::shared_ptr<const TriggerHandler> trigger;
    std::shared_ptr<const TriggerQueue> queue;
    std::shared_ptr<const KeyObserver> observer;
    {
        std::lock_guard guard(lock);
        // Another program took this press already: acting too would do two things at once.
        if (const Mapping* found = table.match(keyCode, modifiers);
            found && std::ranges::find(heldElsewhere, HotkeySpec{keyCode, modifiers}) == heldElsewhere.end()) {
            matched = *found;
            trigger = onTrigger;
            queue = triggerQueue;
        }
        entryCount = table.count();
        observer = observeKeys;
    }

    // A key we typed, reported back by a desktop that lost its mark, is not the user's press.
    if (matched && SyntheticEvents::takeEcho(event)) {
        Log::hotkey().info("{public} is a keystroke Pellory typed; '{public}' does not fire",
                           HotkeySpec{keyCode, modifiers}.displayString(), loggedName(*matched));
        return true;
    }
    // Keys that match nothing are what the user types: they are never logged.
    if (matched)
        Log::hotkey().debug("key {} modifiers={} table={} match={public}", keyCode, modifiers.rawValue, entryCount,
                            "true");
    if (observer && *observer) (*observer)(keyCode, modifiers, matched.has_value());
    if (!matched) return true;

    const std::string name = loggedName(*matched);
    Log::hotkey().info("Fired '{public}'", name);
    // The press's lines (and its action's, when it runs here) go to the log's writer together,
    // after the action.
    const DiagnosticLog::Batch pressLines(diagnostics);
    diagnostics.note("hotkey", matched->trigger.displayString() + " fired '" + name + "'");
    auto block = [trigger = std::move(trigger), mapping = std::move(*matched)] {
        if (trigger && *trigger) (*trigger)(mapping);
    };
    if (queue && *queue)
        (*queue)(std::move(block));
    else
        triggers.async(std::move(block));
    return false;
}

HotkeyEngine::HotkeyEngine(DiagnosticLog& diagnostics) : core_(std::make_shared<Core>(diagnostics)) {}

HotkeyEngine::~HotkeyEngine() { stop(); }

EventTap::StartResult HotkeyEngine::start() {
    return EventTap::startAndWait([this](EventTap::Started started) { start(std::move(started)); });
}

void HotkeyEngine::start(EventTap::Started started) {
    // A tap whose making failed tries again; a running one answers at once.
    if (!tap_) makeTap();
    tap_->start(std::move(started));
}

void HotkeyEngine::makeTap() {
    auto tap = std::make_unique<EventTap>(
        tapLabel, eventMask, platform::TapOptions::defaultTap,
        [weak = std::weak_ptr<Core>(core_)](platform::EventType type, platform::Event& event) {
            const auto core = weak.lock();
            return core ? core->handle(type, event) : true;
        });
    // Matching a key takes a lookup and hands the binding on: the thread that read the key runs it,
    // and the tap's own thread is not woken for every key and modifier.
    tap->setCalledWhereRead(true);
    tap->setSwallowable(isPassingKeys() ? platform::Swallowable{} : swallowable_);
    tap->setOnHeldElsewhereChanged([weak = std::weak_ptr<Core>(core_)](const platform::Swallowable& held) {
        if (const auto core = weak.lock()) core->setHeldElsewhere(held);
    });
    tap_ = std::move(tap);
}

void HotkeyEngine::stop() {
    if (!tap_) return;
    if (tap_->isRunning()) tap_->stop();
    tap_.reset();
    // What a stopped engine does not claim, nobody else holds from it.
    core_->setHeldElsewhere({});
}

std::vector<HotkeySpec> HotkeyEngine::heldElsewhere() const {
    std::lock_guard guard(core_->lock);
    return core_->heldElsewhere;
}

void HotkeyEngine::setOnHeldElsewhereChanged(std::function<void()> handler) {
    auto shared = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
    std::lock_guard guard(core_->lock);
    core_->onHeldElsewhereChanged = std::move(shared);
}

void HotkeyEngine::retryHeldElsewhere() {
    if (tap_) tap_->retryHeldElsewhere();
}

bool HotkeyEngine::isRunning() const { return tap_ && tap_->isRunning(); }

void HotkeyEngine::update(const std::vector<Mapping>& mappings) {
    HotkeyTable table(mappings);
    const std::size_t count = table.count();
    swallowable_ = swallowableOf(table);
    std::vector<std::string> shadowedNames;
    for (const auto& mapping : table.shadowed()) shadowedNames.push_back(loggedName(mapping));
    {
        std::lock_guard guard(core_->lock);
        std::swap(core_->table, table);
    }
    // `table` now holds the old one, freed outside the lock.
    if (tap_ && !isPassingKeys()) tap_->setSwallowable(swallowable_);
    Log::hotkey().info("Watching {} hotkeys", count);
    for (const auto& name : shadowedNames)
        Log::hotkey().notice("Mapping '{public}' is shadowed by an earlier one on the same trigger", name);
}

void HotkeyEngine::setPassingKeys(bool passing) {
    if (core_->passingKeys.exchange(passing, std::memory_order_relaxed) == passing) return;
    // Where the compositor takes a bound combination before any window sees it (Wayland), a
    // recorder gets it only while it is not bound: nothing is declared while keys pass.
    if (tap_) tap_->setSwallowable(passing ? platform::Swallowable{} : swallowable_);
}

bool HotkeyEngine::isPassingKeys() const { return core_->passingKeys.load(std::memory_order_relaxed); }

void HotkeyEngine::waitForTriggers() { core_->triggers.waitUntilIdle(); }

void HotkeyEngine::setOnTrigger(TriggerHandler handler) {
    auto shared = handler ? std::make_shared<const TriggerHandler>(std::move(handler)) : nullptr;
    std::lock_guard guard(core_->lock);
    core_->onTrigger = std::move(shared);
}

void HotkeyEngine::setTriggerQueue(TriggerQueue queue) {
    auto shared = queue ? std::make_shared<const TriggerQueue>(std::move(queue)) : nullptr;
    std::lock_guard guard(core_->lock);
    core_->triggerQueue = std::move(shared);
}

HotkeyEngine::TriggerHandler HotkeyEngine::onTrigger() const {
    std::lock_guard guard(core_->lock);
    return core_->onTrigger ? *core_->onTrigger : TriggerHandler();
}

void HotkeyEngine::setObserveKeys(KeyObserver observer) {
    auto shared = observer ? std::make_shared<const KeyObserver>(std::move(observer)) : nullptr;
    std::lock_guard guard(core_->lock);
    core_->observeKeys = std::move(shared);
}

HotkeyEngine::KeyObserver HotkeyEngine::observeKeys() const {
    std::lock_guard guard(core_->lock);
    return core_->observeKeys ? *core_->observeKeys : KeyObserver();
}

}  // namespace pellory
