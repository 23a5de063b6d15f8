#include "CoreKit/input/SyntheticEvents.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/events/EventTaps.h"

namespace pellory::SyntheticEvents {
namespace {

struct Posted {
    std::uint16_t keyCode = 0;
    std::uint64_t modifiers = 0;
    platform::WallTime at;
};

struct PostedKeys {
    std::mutex mutex;
    std::deque<Posted> keys;

    void dropExpired(platform::WallTime now) {
        // A clock set back (another test's) leaves no press for the future to echo.
        std::erase_if(keys, [&](const Posted& key) { return now - key.at > echoLifetime || key.at > now; });
    }
};

PostedKeys& postedKeys() {
    static PostedKeys posted;
    return posted;
}

}  // namespace

void mark(platform::Event& event) { event.sourceUserData = marker; }

bool isOurs(const platform::Event& event) { return event.sourceUserData == marker; }

void notePosted(const platform::Event& keyDown) {
    auto& posted = postedKeys();
    const auto now = platform::clock()->now();
    std::lock_guard lock(posted.mutex);
    posted.dropExpired(now);
    posted.keys.push_back({keyDown.keyCode, keyDown.flags & platform::combinationFlagsMask, now});
}

bool takeEcho(const platform::Event& keyDown) {
    auto& posted = postedKeys();
    const auto now = platform::clock()->now();
    const auto modifiers = keyDown.flags & platform::combinationFlagsMask;
    std::lock_guard lock(posted.mutex);
    posted.dropExpired(now);
    const auto echo = std::ranges::find_if(posted.keys, [&](const Posted& key) {
        return key.keyCode == keyDown.keyCode && (modifiers & key.modifiers) == key.modifiers;
    });
    if (echo == posted.keys.end()) return false;
    posted.keys.erase(echo);
    return true;
}

void forgetPosted() {
    auto& posted = postedKeys();
    std::lock_guard lock(posted.mutex);
    posted.keys.clear();
}

}  // namespace pellory::SyntheticEvents
