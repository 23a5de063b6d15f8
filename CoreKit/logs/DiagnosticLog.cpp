#include "CoreKit/logs/DiagnosticLog.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <system_error>

#include "CoreKit/system/AppInfo.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/SerialQueue.h"
#include "PlatformKit/files/AppendFile.h"
#include "PlatformKit/files/Files.h"

namespace pellory {
namespace {

constexpr const char* currentName = "pellory.log";
constexpr const char* previousName = "pellory-previous.log";
constexpr const char* markerName = "running.marker";

// Local time through localtime_r with plain digits, so neither the locale nor a 12-hour
// preference can change the form. The zone is the one loaded at creation (tzset): glibc keeps
// those rules, daylight saving included, until something reloads them.
std::string stamp(platform::WallTime time) {
    using namespace std::chrono;
    const auto sinceEpoch = time.time_since_epoch();
    const auto wholeSeconds = floor<seconds>(sinceEpoch);
    const auto millis = duration_cast<milliseconds>(sinceEpoch - wholeSeconds).count();
    const std::time_t t = static_cast<std::time_t>(wholeSeconds.count());
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) return "0000-00-00 00:00:00.000";
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
}

void removeQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

std::string readOrEmpty(const std::filesystem::path& path) {
    auto text = platform::files::readFile(path);
    return text ? std::move(*text) : std::string();
}

std::uintmax_t sizeOrZero(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

}  // namespace

struct DiagnosticLog::State {
    explicit State(std::filesystem::path folder) : directory(std::move(folder)) {}
    ~State() { closeHandle(); }

    const std::filesystem::path directory;
    std::mutex lock;
    platform::AppendFile handle;  // the current file, opened for appending; guarded by `lock`

    std::filesystem::path current() const { return directory / currentName; }
    std::filesystem::path previous() const { return directory / previousName; }

    // Under `lock`.
    platform::AppendFile* openHandle() {
        if (handle.isOpen()) return &handle;
        (void)platform::files::createDirectories(directory);
        auto opened = platform::AppendFile::open(current());
        if (!opened) return nullptr;
        handle = std::move(*opened);
        return &handle;
    }

    void closeHandle() { handle.close(); }

    void append(const std::string& line) {
        std::lock_guard guard(lock);
        auto* file = openHandle();
        if (file == nullptr) return;
        (void)file->append(line);
        const auto position = file->position();
        if (position && *position >= rotateAtBytes) rotate();
    }

    // Under `lock`; the line that reached the limit ends the old generation.
    void rotate() {
        closeHandle();
        removeQuietly(previous());
        std::error_code ignored;
        std::filesystem::rename(current(), previous(), ignored);
    }
};

std::filesystem::path DiagnosticLog::defaultDirectory() { return AppInfo::supportDirectory(); }

DiagnosticLog::DiagnosticLog(std::filesystem::path directory)
    : queue_(std::make_unique<platform::SerialQueue>("com.veskor.pellory.diagnostic-log", platform::Qos::utility)),
      state_(std::make_shared<State>(std::move(directory))) {
    ::tzset();
}

DiagnosticLog::~DiagnosticLog() = default;

const std::filesystem::path& DiagnosticLog::directory() const { return state_->directory; }

std::filesystem::path DiagnosticLog::fileURL() const { return state_->current(); }

std::filesystem::path DiagnosticLog::previousFileURL() const { return state_->previous(); }

void DiagnosticLog::note(std::string_view category, std::string_view message) {
    std::string line = stamp(platform::clock()->now());
    line.reserve(line.size() + category.size() + message.size() + 5);
    line.append(" [").append(category).append("] ").append(message).push_back('\n');
    queue_->async([weak = std::weak_ptr<State>(state_), line = std::move(line)] {
        if (auto state = weak.lock()) state->append(line);
    });
}

bool DiagnosticLog::beginSession() {
    const auto marker = state_->directory / markerName;
    std::error_code error;
    const bool leftBehind = std::filesystem::exists(marker, error);
    // The marker is synced on the log's own queue, like the lines.
    queue_->async([marker] {
        (void)platform::files::createDirectories(marker.parent_path());
        (void)platform::files::writeAtomically(marker, "");
    });
    return !leftBehind;
}

void DiagnosticLog::endSession() {
    // After the marker's own write on the queue.
    queue_->async([marker = state_->directory / markerName] { removeQuietly(marker); });
    flush();
}

void DiagnosticLog::flush() {
    // The fsync runs on the log's queue, never on the caller's thread.
    queue_->sync([state = state_] {
        std::lock_guard guard(state->lock);
        if (state->handle.isOpen()) (void)state->handle.sync();
    });
}

std::string DiagnosticLog::contents() {
    // Reading needs the lines written, not synced.
    queue_->sync([] {});
    return readOrEmpty(previousFileURL()) + readOrEmpty(fileURL());
}

std::uintmax_t DiagnosticLog::sizeInBytes() {
    queue_->sync([] {});
    return sizeOrZero(fileURL()) + sizeOrZero(previousFileURL());
}

void DiagnosticLog::clear() {
    std::lock_guard guard(state_->lock);
    state_->closeHandle();
    removeQuietly(fileURL());
    removeQuietly(previousFileURL());
}

}  // namespace pellory
