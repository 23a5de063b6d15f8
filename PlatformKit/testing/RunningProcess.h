#pragma once
// A program a test starts and talks to while it runs: its output streams are read as they come,
// so the test can wait for a line that says the program is ready instead of waiting a fixed time.
// A thread of its own drains both streams all the time, so a chatty program (a compositor a whole
// suite shares) never blocks on a full pipe between the test's waits. Every wait has a generous
// bound; a program still running when the object goes is killed.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pellory::platform::testing {

class RunningProcess {
public:
    struct Exit {
        int status = 0;  // 128 + the signal when a signal ended it
        std::optional<int> signal;
        friend bool operator==(const Exit&, const Exit&) = default;
    };

    // Starts `executable` with `environment` and no other variables but the test's own sanitizer
    // settings; standard input is /dev/null. Extra file
    // descriptors in `inherit` stay open in the child under their own numbers.
    RunningProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, std::vector<int> inherit = {});
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // Reads both streams until standard error (or standard output) holds `text`, the program
    // ends, or `bound` passes. True when the text came.
    bool waitForError(std::string_view text, std::chrono::milliseconds bound = std::chrono::seconds(60));
    bool waitForOutput(std::string_view text, std::chrono::milliseconds bound = std::chrono::seconds(60));
    // Like waitForOutput, but looks only after what the previous call found, so a program's
    // lines can be awaited in order and the same line again.
    bool waitForNextOutput(std::string_view text, std::chrono::milliseconds bound = std::chrono::seconds(60));
    bool waitForNextError(std::string_view text, std::chrono::milliseconds bound = std::chrono::seconds(60));

    void signal(int number);
    // Reads both streams to the end and reaps the program; nothing when `bound` passed first.
    std::optional<Exit> waitForExit(std::chrono::milliseconds bound = std::chrono::seconds(60));

    // What each stream held so far.
    std::string standardOutput() const;
    std::string standardError() const;

private:
    // Waits until `stream` holds `text` from `from` on; where it ends, or nothing when both
    // streams closed or the deadline passed first.
    std::optional<std::size_t> waitFor(const std::string& stream, std::size_t from, std::string_view text,
                                       std::chrono::milliseconds bound);
    bool waitForNext(const std::string& stream, std::size_t& searched, std::string_view text,
                     std::chrono::milliseconds bound);
    void drain(int outputFd, int errorFd);
    bool reap(bool block);

    pid_t pid_ = -1;
    int stopFd_ = -1;  // ends the draining thread when the program's children hold the streams
    std::thread reader_;
    mutable std::mutex mutex_;  // guards the streams and whether they are open
    std::condition_variable grew_;
    std::string output_;
    std::string error_;
    bool open_ = false;
    std::size_t outputSearched_ = 0;  // where waitForNextOutput looks from
    std::size_t errorSearched_ = 0;   // where waitForNextError looks from
    std::optional<Exit> exit_;
};

}  // namespace pellory::platform::testing
