#pragma once
// An in-memory clipboard for tests: other programs' copies are scripted with copy(), each one
// moving the change count and emitting `changed` on the main thread, as the desktop's clipboard
// does (a copy made on another thread is reported through the main queue). Reads and copies may
// come from any thread.
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "PlatformKit/pasteboard/Pasteboard.h"

namespace pellory::platform {

class SimPasteboard final : public Pasteboard, public std::enable_shared_from_this<SimPasteboard> {
public:
    // One copy: each type with its bytes. Texts go under PasteboardType::plainText.
    using Contents = std::map<std::string, std::string, std::less<>>;

    std::int64_t changeCount() override;
    std::optional<std::uint64_t> owner() override;
    std::vector<std::string> types() override;
    std::optional<std::string> data(std::string_view type) override;
    std::optional<std::string> string() override;
    // Takes the copy at once; `written` is told on the main queue.
    void writeString(std::string_view text, bool concealed, Written written) override;

    // Another program's copy.
    void copy(Contents contents);
    // A copy of plain text, with any further types (their bytes empty).
    void copyText(std::string_view text, const std::vector<std::string>& moreTypes = {});
    // The holder named from now on (nothing at first); copies leave it alone.
    void setOwner(std::optional<std::uint64_t> owner);
    // Runs `then` once, right after the next read of the types: another program's copy made
    // between a reader's reads.
    void afterNextTypesRead(std::function<void()> then);
    bool digestsMarkedCopies() override;
    void setDigestsMarkedCopies(bool on);
    // Writes are refused, as a desktop's clipboard that did not take a copy: nothing changes and
    // `written` is told nothing.
    void refuseWrites(bool refuses);
    // How many times string() and types() were asked: the poll reads neither without a change.
    int contentReads() const;

private:
    // The change count of the new contents.
    std::int64_t replace(Contents contents);

    mutable std::mutex mutex_;
    std::int64_t changeCount_ = 0;
    Contents contents_;
    int contentReads_ = 0;
    bool digestsMarked_ = false;
    bool refusesWrites_ = false;
    std::optional<std::uint64_t> owner_;
    std::function<void()> afterTypesRead_;
};

}  // namespace pellory::platform
