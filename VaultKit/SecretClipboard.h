#pragma once
// Secrets on the clipboard, marked concealed so that clipboard histories skip them, and taken off
// again only while the clipboard still holds that very copy: nothing copied since, the same text,
// still concealed. Main thread only.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/pasteboard/Pasteboard.h"

namespace pellory {

namespace SecretClipboard {

inline constexpr std::string_view concealedType = platform::PasteboardType::concealed;

// What a copy left behind: the change count after it and a keyed digest of its text, so the text
// itself is not kept.
struct Copy {
    std::int64_t changeCount = 0;
    std::array<std::uint8_t, 32> digest{};
    friend bool operator==(const Copy&, const Copy&) = default;
};

Copy copy(std::string_view secret, platform::Pasteboard& pasteboard);
bool stillOurs(std::int64_t current, std::int64_t written);
// True when the clipboard still held this copy, which is then cleared.
bool clearIfUnchanged(const Copy& since, platform::Pasteboard& pasteboard);

}  // namespace SecretClipboard

// The vault's one outstanding self-clearing copy: cleared after its delay, and whenever the
// vault locks or the program quits (clearNow, or the keeper's end). A copy without a delay is
// the user's to keep: nothing clears it.
class SecretCopyKeeper {
public:
    SecretCopyKeeper() = default;
    ~SecretCopyKeeper();
    SecretCopyKeeper(const SecretCopyKeeper&) = delete;
    SecretCopyKeeper& operator=(const SecretCopyKeeper&) = delete;

    // Copies to the installed clipboard; a delay below one second never clears it, by time or
    // otherwise.
    void copy(std::string_view secret, std::chrono::seconds delay);
    void clearNow();

private:
    std::optional<SecretClipboard::Copy> pending_;
    std::shared_ptr<platform::Cancellable> timer_;
};

}  // namespace pellory
