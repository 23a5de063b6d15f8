#pragma once
// Secrets on the clipboard, marked concealed so that clipboard histories skip them, and taken off
// again only while the clipboard still holds that very copy: nothing copied since, the same text,
// still concealed. What the clipboard holds is read off the main thread (its holder, or the
// compositor, may be slow to answer); the clearing write is made on the main thread, where the
// toolkit's clipboard takes writes. Main thread only, but for stillHolds.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/pasteboard/Pasteboard.h"

namespace pellory {

namespace SecretClipboard {

inline constexpr std::string_view concealedType = platform::PasteboardType::concealed;

// What a copy left behind: the change count of that copy and a keyed digest of its text, so the
// text itself is not kept.
struct Copy {
    // Nothing until the clipboard told which change was this copy's.
    std::optional<std::int64_t> changeCount;
    std::array<std::uint8_t, 32> digest{};
    friend bool operator==(const Copy&, const Copy&) = default;
};

// Copies `secret`, concealed, and gives what it left behind; `counted` is told on the main thread
// the copy's change count once the clipboard holds it (after the compositor's echo where there is
// one), or nothing when it never told. The secret is remembered for at least `remembered`, so its
// bytes offered again without the mark stay out of the clipboard history.
Copy copy(std::string_view secret, platform::Pasteboard& pasteboard,
          std::function<void(std::optional<std::int64_t>)> counted,
          std::chrono::seconds remembered = std::chrono::seconds(0));
bool stillOurs(std::int64_t current, std::int64_t written);
// Whether the clipboard's contents are still this copy's: its text, concealed. Waits for the
// clipboard: off the main thread.
bool stillHolds(const Copy& since, platform::Pasteboard& pasteboard);
// Reads off the main thread, on the vault's clipboard queue, whether the clipboard still holds
// this copy (a copy not yet counted is held while the clipboard holds its text, concealed), and
// clears it on the main thread when it does and nothing was copied meanwhile. `cleared` is told
// whether it was cleared, through `answers` while their owner lives; an owner gone before the
// answer (a closed window, the end) still has the copy cleared.
void clearIfUnchanged(const Copy& since, std::shared_ptr<platform::Pasteboard> pasteboard, platform::Answers& answers,
                      std::function<void(bool)> cleared = {});
// The queue the clipboard's contents are read on, for an owner's Answers.
std::shared_ptr<platform::WorkQueue> queue();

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
    // The timed copy, counted once the clipboard said which change it was.
    std::optional<SecretClipboard::Copy> pending_;
    std::shared_ptr<platform::Cancellable> timer_;
    // Last: only the latest copy's answer is taken, and none once the keeper went.
    platform::Answers copies_;
    // The readings of what the clipboard holds before a clearing.
    platform::Answers clears_{SecretClipboard::queue()};
};

}  // namespace pellory
