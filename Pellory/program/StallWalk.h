#pragma once
// A debugging aid for bench/main-thread-stalls, off unless PELLORY_STALL_WALK is set. The watch
// times a heartbeat through the main queue from a thread of its own and keeps every gap of the
// main loop over the threshold with the step it happened in; the walk drives the tray menu, every
// settings tab and section, the vault and the backup sheets one step at a time, prints what the
// watch kept and quits the program.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QWidget;

namespace pellory {

class PelloryApp;

// The gaps of the main loop, by step: the longest, and each over the threshold in order.
class StallLedger {
public:
    using Duration = std::chrono::milliseconds;
    // A thread's time on a core and waiting in a run queue for one.
    struct Spent {
        Duration running;
        Duration waiting;
    };
    struct Stall {
        Duration gap;
        std::string step;
        // What the main thread did within the gap; the rest of it the thread was blocked. Unknown
        // where the system does not say.
        std::optional<Spent> spent = std::nullopt;
    };

    explicit StallLedger(Duration threshold) : threshold_(threshold) {}

    // Whether the gap is over the threshold (and so kept).
    bool record(Duration gap, const std::string& step, std::optional<Spent> spent = std::nullopt);
    const Stall& longest() const { return longest_; }
    const std::vector<Stall>& stalls() const { return stalls_; }
    // The report: the longest gap and where, then every stall over the threshold.
    std::string summary() const;

private:
    Duration threshold_;
    Stall longest_{Duration::zero(), {}};
    std::vector<Stall> stalls_;
};

class StallWatch {
public:
    static constexpr auto threshold = std::chrono::milliseconds(50);
    static constexpr auto beatSpacing = std::chrono::milliseconds(5);

    // Starts the watcher; its beats wait in the main queue until the event loop runs them.
    // `say` takes each stall as it ends (from the watcher's thread).
    explicit StallWatch(std::string firstStep, std::function<void(const std::string&)> say);
    ~StallWatch();
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    // What the main thread is doing from now on; the gap a beat measures is put down to the step
    // in force when the beat finally ran.
    void setStep(std::string step);
    // Stops the watcher and returns the report.
    std::string finish();
    // The first beat's wait: the program's construction, before the event loop ran.
    std::chrono::milliseconds startGap() const { return startGap_; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::string step;
        std::uint64_t answered = 0;
        std::chrono::steady_clock::time_point answeredAt;
        std::string answeredStep;
        bool stopping = false;
    };
    void watch();

    std::shared_ptr<State> state_ = std::make_shared<State>();
    // The thread that made the watch, the main thread.
    std::int64_t mainThread_ = 0;
    std::function<void(const std::string&)> say_;
    StallLedger ledger_{threshold};
    std::chrono::milliseconds startGap_{0};
    std::thread thread_;
};

// The walk over the running program; each step runs on the main thread, the next one `spacing`
// after it returned. The backup it exports goes to `folder`.
class StallWalk {
public:
    struct Step {
        std::string name;
        std::function<void()> run;
    };

    StallWalk(PelloryApp& app, StallWatch& watch, std::filesystem::path folder,
              std::chrono::milliseconds spacing = std::chrono::milliseconds(1000));
    ~StallWalk();
    StallWalk(const StallWalk&) = delete;
    StallWalk& operator=(const StallWalk&) = delete;

    // Whether PELLORY_STALL_WALK is set; its value names the folder for the exported backup.
    static std::optional<std::filesystem::path> requested();

private:
    void next();
    void addTypingSteps(const std::string& where, const char* fieldName, const std::function<QWidget*()>& root,
                        const std::string& text);

    PelloryApp& app_;
    StallWatch& watch_;
    std::filesystem::path folder_;
    std::chrono::milliseconds spacing_;
    std::deque<Step> steps_;
    std::shared_ptr<StallWalk*> alive_ = std::make_shared<StallWalk*>(this);
};

}  // namespace pellory
