#include "PlatformKitLinux/wayland/KeyStateModifiers.h"

#include <condition_variable>
#include <mutex>

#include "PlatformKitLinux/wayland/Connection.h"
#include "keystate-client-protocol.h"

namespace pellory::platform::wayland {

std::uint64_t foldKeyState(std::uint64_t held, std::uint32_t key, std::uint32_t state) {
    std::uint64_t flag = 0;
    switch (key) {
    case ORG_KDE_KWIN_KEYSTATE_KEY_ALT: flag = ModifierFlags::option; break;
    case ORG_KDE_KWIN_KEYSTATE_KEY_CONTROL: flag = ModifierFlags::control; break;
    case ORG_KDE_KWIN_KEYSTATE_KEY_SHIFT: flag = ModifierFlags::shift; break;
    case ORG_KDE_KWIN_KEYSTATE_KEY_META: flag = ModifierFlags::command; break;
    // The locks, and AltGr, which types characters rather than shortcuts.
    default: return held;
    }
    return state == ORG_KDE_KWIN_KEYSTATE_STATE_UNLOCKED ? held & ~flag : held | flag;
}

struct KeyStateModifiers::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t held = 0;
};

namespace {

void onStateChanged(void* data, org_kde_kwin_keystate*, std::uint32_t key, std::uint32_t state) {
    // Nobody's once its watcher has gone.
    if (!data) return;
    auto& shared = *static_cast<KeyStateModifiers::State*>(data);
    {
        std::lock_guard lock(shared.mutex);
        shared.held = foldKeyState(shared.held, key, state);
    }
    shared.changed.notify_all();
}

const org_kde_kwin_keystate_listener keyStateListener{onStateChanged};

}  // namespace

std::expected<std::shared_ptr<KeyStateModifiers>, std::string> KeyStateModifiers::open(
    std::shared_ptr<Connection> connection) {
    auto* keyState = connection->keyState();
    if (!keyState) return std::unexpected(refused);
    std::shared_ptr<KeyStateModifiers> made(new KeyStateModifiers);
    made->connection_ = connection;
    made->state_ = std::make_shared<State>();
    // The connection has one key state object: its events go to the latest watcher.
    const bool answered = connection->performAndWait([keyState, state = made->state_] {
        auto* proxy = reinterpret_cast<wl_proxy*>(keyState);
        if (wl_proxy_get_listener(proxy))
            wl_proxy_set_user_data(proxy, state.get());
        else
            org_kde_kwin_keystate_add_listener(keyState, &keyStateListener, state.get());
        org_kde_kwin_keystate_fetchStates(keyState);
    });
    if (!answered) {
        auto why = connection->lost();
        return std::unexpected(why ? *why : "KWin did not tell Pellory the keys' states in time.");
    }
    return made;
}

KeyStateModifiers::~KeyStateModifiers() {
    // On the connection's thread, between events: none reaches the state once it is freed.
    connection_->perform([keyState = connection_->keyState(), state = state_] {
        auto* proxy = reinterpret_cast<wl_proxy*>(keyState);
        if (wl_proxy_get_user_data(proxy) == state.get()) wl_proxy_set_user_data(proxy, nullptr);
    });
}

HeldModifiers KeyStateModifiers::awaitLetGo(std::uint64_t flags, std::chrono::milliseconds bound) {
    if (auto why = connection_->lost()) return {.flags = 0, .whyUntold = *why};
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, bound, [&] { return (state_->held & flags) == 0; });
    return {.flags = state_->held & flags, .whyUntold = {}};
}

}  // namespace pellory::platform::wayland
