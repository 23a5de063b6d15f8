#include "PlatformKitLinux/kde/KGlobalAccelEventSystem.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/kde/KeySequence.h"

namespace pellory::platform::kde {

namespace {

const Logger& kdeShortcutLog() {
    static const Logger logger("com.veskor.pellory", "kde");
    return logger;
}

}  // namespace

// Every tap of the system, and the one registration that serves them all.
struct KGlobalAccelEventSystem::Taps : std::enable_shared_from_this<KGlobalAccelEventSystem::Taps> {
    struct Tap {
        TapOptions options = TapOptions::defaultTap;
        std::uint64_t mask = 0;
        std::shared_ptr<TapCallback> callback;
        RunLoop* deliverOn = nullptr;
        bool enabled = true;
        Swallowable swallowable;
        Swallowable held;
        std::function<void()> onHeldChanged;
    };

    std::weak_ptr<KWinBus> bus;
    std::mutex mutex;  // guards what follows
    std::map<std::uint64_t, Tap> taps;
    std::uint64_t nextTap = 1;
    std::set<std::string> refused;  // actions kglobalaccel did not grant
    std::set<std::string> unstorable;
    // The modifiers of the last shortcut pressed, and when: KWin tells nothing of their release.
    std::uint64_t lastPressFlags = 0;
    std::chrono::steady_clock::time_point lastPressAt;
    // Shortcut changes (and keys posted behind them) kglobalaccel has not yet answered.
    const std::shared_ptr<std::atomic<int>> pending = std::make_shared<std::atomic<int>>(0);

    // Registers what the enabled active taps declared, and then tells each tap what it cannot have.
    void update() {
        std::vector<KWinBus::Shortcut> wanted;
        {
            std::lock_guard lock(mutex);
            unstorable.clear();
            for (const auto& [id, tap] : taps) {
                if (!tap.enabled || tap.options != TapOptions::defaultTap) continue;
                for (const auto& combination : tap.swallowable.keyDowns) {
                    const auto action = actionName(combination);
                    const auto sequence = keySequence(combination);
                    if (!sequence) {
                        unstorable.insert(action);
                        continue;
                    }
                    if (std::ranges::none_of(wanted, [&](const auto& s) { return s.action == action; }))
                        wanted.push_back({action, sequence->text, sequence->key});
                }
            }
        }
        auto live = bus.lock();
        if (!live) return;
        live->setShortcuts(std::move(wanted), [weak = weak_from_this()](std::vector<std::string> notGranted) {
            if (auto self = weak.lock()) self->granted(std::move(notGranted));
        });
        ++*pending;
        live->afterShortcuts([pending = pending] { --*pending; });
    }

    void granted(std::vector<std::string> notGranted) {
        std::vector<std::function<void()>> tell;
        {
            std::lock_guard lock(mutex);
            refused = std::set<std::string>(notGranted.begin(), notGranted.end());
            for (auto& [id, tap] : taps) {
                Swallowable held;
                for (const auto& combination : tap.swallowable.keyDowns) {
                    const auto action = actionName(combination);
                    if (refused.contains(action) || unstorable.contains(action)) held.keyDowns.push_back(combination);
                }
                if (held == tap.held) continue;
                tap.held = std::move(held);
                if (tap.onHeldChanged) tell.push_back(tap.onHeldChanged);
            }
        }
        for (auto& handler : tell) handler();
    }

    void pressed(const std::string& action, bool down) {
        const auto combination = combinationOfAction(action);
        if (!combination) return;
        const EventType type = down ? EventTypes::keyDown : EventTypes::keyUp;
        std::lock_guard lock(mutex);
        if (down) {
            lastPressFlags = combination->flags;
            lastPressAt = std::chrono::steady_clock::now();
        }
        for (const auto& [id, tap] : taps) {
            if (!tap.enabled || !(tap.mask & maskBit(type))) continue;
            Event event{.type = type, .keyCode = combination->keyCode, .flags = combination->flags};
            // A tap removed or switched off meanwhile hears nothing more.
            tap.deliverOn->perform([weak = weak_from_this(), id, callback = tap.callback, type, event]() mutable {
                auto self = weak.lock();
                if (!self) return;
                {
                    std::lock_guard lock(self->mutex);
                    const auto found = self->taps.find(id);
                    if (found == self->taps.end() || !found->second.enabled) return;
                }
                (*callback)(type, event);
            });
        }
    }
};

namespace {

class GlobalShortcutPort final : public TapPort {
public:
    GlobalShortcutPort(std::shared_ptr<KGlobalAccelEventSystem::Taps> taps, std::uint64_t id)
        : taps_(std::move(taps)), id_(id) {}
    ~GlobalShortcutPort() override {
        {
            std::lock_guard lock(taps_->mutex);
            taps_->taps.erase(id_);
        }
        taps_->update();
    }

    void setEnabled(bool enabled) override {
        {
            std::lock_guard lock(taps_->mutex);
            taps_->taps[id_].enabled = enabled;
        }
        taps_->update();
    }
    bool isEnabled() const override {
        std::lock_guard lock(taps_->mutex);
        return taps_->taps[id_].enabled;
    }
    void setSwallowable(Swallowable what) override {
        {
            std::lock_guard lock(taps_->mutex);
            taps_->taps[id_].swallowable = std::move(what);
        }
        taps_->update();
    }
    Swallowable heldElsewhere() const override {
        std::lock_guard lock(taps_->mutex);
        return taps_->taps[id_].held;
    }
    void setOnHeldElsewhereChanged(std::function<void()> handler) override {
        std::lock_guard lock(taps_->mutex);
        taps_->taps[id_].onHeldChanged = std::move(handler);
    }
    // kglobalaccel is asked again: another program may have given the key back.
    void retryHeldElsewhere() override { taps_->update(); }

private:
    std::shared_ptr<KGlobalAccelEventSystem::Taps> taps_;
    std::uint64_t id_;
};

}  // namespace

KGlobalAccelEventSystem::KGlobalAccelEventSystem(std::shared_ptr<KWinBus> bus, std::shared_ptr<EventSystem> others,
                                                 Post post, std::string whyNot, AwaitLetGo awaitLetGo)
    : bus_(std::move(bus)),
      others_(std::move(others)),
      post_(std::move(post)),
      whyNot_(std::move(whyNot)),
      awaitLetGo_(std::move(awaitLetGo)),
      taps_(std::make_shared<Taps>()) {
    taps_->bus = bus_;
    bus_->setShortcutHandler([weak = std::weak_ptr<Taps>(taps_)](const std::string& action, bool pressed) {
        if (auto taps = weak.lock()) taps->pressed(action, pressed);
    });
}

KGlobalAccelEventSystem::~KGlobalAccelEventSystem() { bus_->setShortcutHandler(nullptr); }

std::expected<std::shared_ptr<TapPort>, TapCreationError> KGlobalAccelEventSystem::createTap(TapOptions options,
                                                                                             std::uint64_t eventMask,
                                                                                             TapCallback callback,
                                                                                             RunLoop& deliverOn) {
    constexpr std::uint64_t keyTypes =
        maskBit(EventTypes::keyDown) | maskBit(EventTypes::keyUp) | maskBit(EventTypes::flagsChanged);
    if ((eventMask & ~keyTypes) != 0) {
        auto made = others_
                        ? others_->createTap(options, eventMask, std::move(callback), deliverOn)
                        : std::unexpected(TapCreationError{"no input backend", TapCreationError::Kind::unavailable});
        if (made) return made;
        auto why = made.error();
        why.reason =
            "on KDE Plasma KWin hands programs only their shortcuts, and watching the mouse needs the input "
            "devices, which are unavailable: " +
            why.reason;
        return std::unexpected(why);
    }
    std::uint64_t id = 0;
    {
        std::lock_guard lock(taps_->mutex);
        id = taps_->nextTap++;
        taps_->taps[id] = Taps::Tap{
            options, eventMask, std::make_shared<TapCallback>(std::move(callback)), &deliverOn, true, {}, {}, nullptr};
    }
    return std::make_shared<GlobalShortcutPort>(taps_, id);
}

void KGlobalAccelEventSystem::post(const Event& event) {
    if (post_) {
        // Behind shortcut changes kglobalaccel has not answered: a shortcut on its way out would
        // take the key. Otherwise at once.
        if (taps_->pending->load() == 0) return post_(event);
        ++*taps_->pending;
        bus_->afterShortcuts([pending = taps_->pending, post = post_, event] {
            post(event);
            --*pending;
        });
        return;
    }
    static std::once_flag said;
    std::call_once(said, [this] { kdeShortcutLog().info("{public}", *whyCannotPost()); });
}

std::optional<std::string> KGlobalAccelEventSystem::whyCannotPost() const {
    if (post_) return std::nullopt;
    return whyNot_.empty() ? "KWin does not let Pellory type into the session." : whyNot_;
}

HeldModifiers KGlobalAccelEventSystem::awaitModifiersLetGo(std::uint64_t flags, std::chrono::milliseconds bound) {
    if (awaitLetGo_) return awaitLetGo_(flags, bound);
    std::uint64_t held = 0;
    {
        std::lock_guard lock(taps_->mutex);
        if (std::chrono::steady_clock::now() - taps_->lastPressAt <= bound) held = taps_->lastPressFlags & flags;
    }
    if (!held) return {};
    // Only a shortcut pressed just now is known to hold them; whether the user let go of them since, KWin never says.
    std::string names;
    for (const auto& [flag, name] :
         {std::pair{ModifierFlags::control, "Ctrl"}, std::pair{ModifierFlags::option, "Alt"},
          std::pair{ModifierFlags::shift, "Shift"}, std::pair{ModifierFlags::command, "Super"}})
        if (held & flag) names += (names.empty() ? "" : "+") + std::string(name);
    return {.flags = 0,
            .whyUntold =
                "Pellory cannot learn from KWin when a key is let go, and the keystroke would have carried the "
                "shortcut's " +
                names + "."};
}

}  // namespace pellory::platform::kde
