#include "VaultKit/SecretClipboard.h"

#include <algorithm>
#include <utility>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/pasteboard/MarkedSecrets.h"

namespace pellory {
namespace SecretClipboard {
namespace {

platform::MarkedSecrets::Digest digestOf(std::string_view text) { return platform::MarkedSecrets::digestOf(text); }

}  // namespace

Copy copy(std::string_view secret, platform::Pasteboard& pasteboard,
          std::function<void(std::optional<std::int64_t>)> counted, std::chrono::seconds remembered) {
    const auto digest = digestOf(secret);
    // Before the write: its own reading may come first, and a desktop that drops the mark may
    // offer the bytes again.
    platform::markedSecrets().remember(digest, remembered);
    pasteboard.writeString(secret, true, std::move(counted));
    return Copy{std::nullopt, digest};
}

bool stillOurs(std::int64_t current, std::int64_t written) { return current == written; }

bool stillHolds(const Copy& since, platform::Pasteboard& pasteboard) {
    platform::expectOffMainThread("reading the clipboard");
    // A change count can stand still across another program's copy on some desktops, so the
    // contents must still be this copy too.
    auto types = pasteboard.types();
    if (std::find(types.begin(), types.end(), concealedType) == types.end()) return false;
    auto text = pasteboard.string();
    return text && digestOf(*text) == since.digest;
}

void clearIfUnchanged(const Copy& since, std::shared_ptr<platform::Pasteboard> pasteboard, platform::Answers& answers,
                      std::function<void(bool)> cleared) {
    const std::int64_t asked = pasteboard->changeCount();
    if (since.changeCount && !stillOurs(asked, *since.changeCount)) {
        if (cleared) cleared(false);
        return;
    }
    // Main thread: the clipboard interface cannot empty itself, so an empty, unmarked text replaces
    // the secret, unless something was copied while the contents were read.
    const auto clear = [pasteboard, asked](bool holds) {
        if (!holds || pasteboard->changeCount() != asked) return false;
        pasteboard->setString({}, false);
        return true;
    };
    answers.write([since, pasteboard] { return stillHolds(since, *pasteboard); },
                  [clear, cleared = std::move(cleared)](bool holds) {
                      const bool done = clear(holds);
                      if (cleared) cleared(done);
                  },
                  [clear](bool holds) { clear(holds); });
}

std::shared_ptr<platform::WorkQueue> queue() {
    static const auto shared =
        std::make_shared<platform::WorkQueue>("com.veskor.pellory.vault.clipboard", platform::Qos::userInitiated);
    return shared;
}

}  // namespace SecretClipboard

SecretCopyKeeper::~SecretCopyKeeper() { clearNow(); }

void SecretCopyKeeper::copy(std::string_view secret, std::chrono::seconds delay) {
    if (timer_) timer_->cancel();
    timer_.reset();
    // A copy never cleared by time stays through a lock and the end too; an earlier copy's answer
    // has nothing left to clear.
    pending_.reset();
    copies_.supersede();
    auto pasteboard = platform::pasteboard();
    const SecretClipboard::Copy made = SecretClipboard::copy(
        secret, *pasteboard, copies_.reply<std::optional<std::int64_t>>([this](std::optional<std::int64_t> count) {
            if (pending_) pending_->changeCount = count;
        }),
        delay);
    if (delay < std::chrono::seconds(1)) return;
    pending_ = made;
    std::weak_ptr<platform::Pasteboard> weak = pasteboard;
    timer_ = platform::mainQueue().asyncAfter(delay, [this, weak] {
        timer_.reset();
        if (!pending_) return;
        const SecretClipboard::Copy timed = *std::exchange(pending_, std::nullopt);
        if (auto board = weak.lock()) SecretClipboard::clearIfUnchanged(timed, std::move(board), clears_);
    });
}

void SecretCopyKeeper::clearNow() {
    if (timer_) timer_->cancel();
    timer_.reset();
    if (!pending_) return;
    SecretClipboard::Copy made = *pending_;
    pending_.reset();
    if (auto pasteboard = platform::installedPasteboard())
        SecretClipboard::clearIfUnchanged(made, std::move(pasteboard), clears_);
}

}  // namespace pellory
