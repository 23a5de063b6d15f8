#include "PlatformKit/pasteboard/SimPasteboard.h"

#include <utility>

#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory::platform {

std::int64_t SimPasteboard::changeCount() {
    std::lock_guard lock(mutex_);
    return changeCount_;
}

std::optional<std::uint64_t> SimPasteboard::owner() {
    std::lock_guard lock(mutex_);
    return owner_;
}

void SimPasteboard::setOwner(std::optional<std::uint64_t> owner) {
    std::lock_guard lock(mutex_);
    owner_ = owner;
}

void SimPasteboard::afterNextTypesRead(std::function<void()> then) {
    std::lock_guard lock(mutex_);
    afterTypesRead_ = std::move(then);
}

std::vector<std::string> SimPasteboard::types() {
    std::vector<std::string> result;
    std::function<void()> then;
    {
        std::lock_guard lock(mutex_);
        ++contentReads_;
        for (const auto& [type, bytes] : contents_) result.push_back(type);
        then = std::exchange(afterTypesRead_, nullptr);
    }
    if (then) then();
    return result;
}

std::optional<std::string> SimPasteboard::data(std::string_view type) {
    std::lock_guard lock(mutex_);
    if (auto found = contents_.find(type); found != contents_.end()) return found->second;
    return std::nullopt;
}

std::optional<std::string> SimPasteboard::string() {
    std::lock_guard lock(mutex_);
    ++contentReads_;
    if (auto found = contents_.find(PasteboardType::plainText); found != contents_.end()) return found->second;
    return std::nullopt;
}

void SimPasteboard::writeString(std::string_view text, bool concealed, Written written) {
    {
        std::lock_guard lock(mutex_);
        if (refusesWrites_) {
            if (written) mainQueue().async([written = std::move(written)] { written(std::nullopt); });
            return;
        }
    }
    Contents contents{{std::string(PasteboardType::plainText), std::string(text)}};
    if (concealed) {
        contents.emplace(PasteboardType::concealed, "");
        contents.emplace(PasteboardType::passwordManagerHint, PasteboardType::passwordManagerSecret);
    }
    const auto count = replace(std::move(contents));
    if (written) mainQueue().async([written = std::move(written), count] { written(count); });
}

void SimPasteboard::copy(Contents contents) { replace(std::move(contents)); }

void SimPasteboard::copyText(std::string_view text, const std::vector<std::string>& moreTypes) {
    Contents contents{{std::string(PasteboardType::plainText), std::string(text)}};
    for (const auto& type : moreTypes) contents.emplace(type, "");
    replace(std::move(contents));
}

int SimPasteboard::contentReads() const {
    std::lock_guard lock(mutex_);
    return contentReads_;
}

std::int64_t SimPasteboard::replace(Contents contents) {
    std::int64_t count = 0;
    {
        std::lock_guard lock(mutex_);
        contents_ = std::move(contents);
        count = ++changeCount_;
    }
    // The desktop reports a change on the main thread, whoever made it; one a test holds on its
    // own stack is only ever used on that thread.
    auto weak = weak_from_this();
    if (mainQueue().isMainThread() || weak.expired()) {
        changed();
        return count;
    }
    mainQueue().async([weak = std::move(weak)] {
        if (auto pasteboard = weak.lock()) pasteboard->changed();
    });
    return count;
}

}  // namespace pellory::platform

namespace pellory::platform {

bool SimPasteboard::digestsMarkedCopies() {
    std::lock_guard lock(mutex_);
    return digestsMarked_;
}

void SimPasteboard::setDigestsMarkedCopies(bool on) {
    std::lock_guard lock(mutex_);
    digestsMarked_ = on;
}

void SimPasteboard::refuseWrites(bool refuses) {
    std::lock_guard lock(mutex_);
    refusesWrites_ = refuses;
}

}  // namespace pellory::platform
