#include "fanhelper/FanHelperWatchdog.h"

#include <chrono>
#include <future>
#include <memory>

namespace pellory {

FanHelperWatchdog::FanHelperWatchdog(Options options) : options_(std::move(options)) {}

FanHelperWatchdog::~FanHelperWatchdog() { stop(); }

double FanHelperWatchdog::steadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void FanHelperWatchdog::progress(double at, bool holding) {
    std::lock_guard lock(mutex_);
    const bool wasArmed = armedSince_.has_value();
    if (holding)
        armedSince_ = at;
    else
        armedSince_.reset();
    // The thread waits without a deadline while nothing is held.
    if (!wasArmed && holding) changed_.notify_all();
}

std::optional<double> FanHelperWatchdog::nextCheckAt() const {
    std::lock_guard lock(mutex_);
    if (!armedSince_ || fired_) return std::nullopt;
    return *armedSince_ + options_.stall;
}

bool FanHelperWatchdog::check(double at) {
    double silent = 0;
    {
        std::lock_guard lock(mutex_);
        if (!armedSince_ || fired_ || at - *armedSince_ < options_.stall) return false;
        fired_ = true;
        silent = at - *armedSince_;
    }
    const auto log = [this](const std::string& line) {
        if (options_.log) options_.log(line);
    };
    log("The fan helper made no progress for " + std::to_string(static_cast<int>(silent)) +
        " seconds while it held the fans; it hands them back and ends.");
    auto done = std::make_shared<std::promise<void>>();
    auto handedBack = done->get_future();
    // Detached: a hand-back stuck in the kernel must not keep the process from ending.
    std::thread([handBack = options_.handBack, done] {
        if (handBack) handBack();
        done->set_value();
    }).detach();
    if (handedBack.wait_for(std::chrono::duration<double>(options_.deadline)) == std::future_status::ready)
        log("The fan helper handed the fans back.");
    else
        log("The fan helper could not hand the fans back in time; its next start hands them back.");
    if (options_.exit) options_.exit();
    return true;
}

void FanHelperWatchdog::start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void FanHelperWatchdog::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void FanHelperWatchdog::run() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (stopping_ || fired_) return;
            if (!armedSince_) {
                changed_.wait(lock, [this] { return stopping_ || armedSince_.has_value(); });
                continue;
            }
            const auto due =
                std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(*armedSince_ + options_.stall)));
            // Woken early only to stop; a step in the meantime simply moves the next look.
            if (changed_.wait_until(lock, due, [this] { return stopping_; })) return;
        }
        check(steadyNow());
    }
}

}  // namespace pellory
