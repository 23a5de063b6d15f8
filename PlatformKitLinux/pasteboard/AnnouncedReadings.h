#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <string.h>

#include "PlatformKit/pasteboard/MarkedSecrets.h"
#include "PlatformKit/pasteboard/Pasteboard.h"

namespace pellory::platform {

// The readings of the latest copies a desktop announced, each begun as its copy came, before the
// next copy could take its place; what a pasteboard's announcedCopy() waits for. They are
// guarded by the owner's mutex, which also guards what the owner reads alongside.
class AnnouncedReadings {
public:
    explicit AnnouncedReadings(std::mutex& mutex) : mutex_(mutex) {}

    struct Reading {
        std::int64_t count = 0;
        bool done = false;
        Pasteboard::AnnouncedCopy copy;
    };

    // The latest readings kept.
    static constexpr std::size_t kept = 64;

    // Takes the lock.
    void setOn(bool on) {
        std::lock_guard lock(mutex_);
        on_ = on;
        if (!on) readings_.clear();
    }

    // The calls below are made under the lock.
    bool on() const { return on_; }

    // The reading of copy `count`, kept among the latest.
    std::shared_ptr<Reading> begin(std::int64_t count) {
        auto reading = std::make_shared<Reading>();
        reading->count = count;
        keep(reading);
        return reading;
    }
    void keep(std::shared_ptr<Reading> reading) {
        readings_.push_back(std::move(reading));
        while (readings_.size() > kept) readings_.pop_front();
    }
    // The text read of a copy: a marked copy's is kept only as its digest, its bytes wiped.
    static void takeText(Reading& reading, std::string text, bool marked) {
        if (!marked) {
            reading.copy.text = std::move(text);
            return;
        }
        if (!text.empty()) reading.copy.markedDigest = MarkedSecrets::digestOf(text);
        ::explicit_bzero(text.data(), text.size());
    }
    void finish(Reading& reading) {
        reading.done = true;
        ended_.notify_all();
    }

    // Copy `count` as read, waiting (taking the lock) at most `perReading` for each reading not
    // yet done up to it, as they are read in order; none when it was never begun or its reading
    // did not end in time.
    template <class Duration>
    std::optional<Pasteboard::AnnouncedCopy> await(std::int64_t count, Duration perReading) {
        std::unique_lock lock(mutex_);
        const auto found = std::ranges::find(readings_, count, &Reading::count);
        if (found == readings_.end()) return std::nullopt;
        const auto reading = *found;
        const auto ahead = std::ranges::count_if(
            readings_, [&](const auto& each) { return !each->done && each->count <= count; });
        const auto bound = perReading * std::max<std::ptrdiff_t>(ahead, 1);
        if (!ended_.wait_for(lock, bound, [&] { return reading->done; })) return std::nullopt;
        return reading->copy;
    }

private:
    std::mutex& mutex_;
    bool on_ = false;
    std::deque<std::shared_ptr<Reading>> readings_;
    std::condition_variable ended_;
};

}  // namespace pellory::platform
