#include "CoreKit/logs/DiagnosticLog.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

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
// The writer is handed lines at most once in this long: a line noted after a quiet spell goes at
// once, with no timer to arm (a shortcut pressed now and then wakes the writer alone, once), and
// the lines noted within this long of a hand-off go together at its end, so a burst of notes (a
// shortcut typed over and over) wakes the writer once instead of once a line. Either way a line
// reaches the file within this long of its noting.
constexpr auto noteBatchDelay = std::chrono::milliseconds(100);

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

// The name a generation set aside takes: "<name>.unreadable-<seconds since the epoch>".
std::string asideTag() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(platform::clock()->now().time_since_epoch()).count();
    return fmt::format("unreadable-{}", seconds);
}

void removeQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

std::uintmax_t sizeOrZero(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

}  // namespace

// The log whose hand-off a batch on this thread holds.
thread_local const DiagnosticLog::State* DiagnosticLog::heldOnThisThread = nullptr;

struct DiagnosticLog::State {
    explicit State(std::filesystem::path folder) : directory(std::move(folder)) {}
    ~State() { closeHandle(); }

    const std::filesystem::path directory;
    std::mutex lock;
    platform::AppendFile handle;         // the current file, opened for appending; guarded by `lock`
    std::optional<std::uintmax_t> size;  // its size after our last write, when known; guarded by `lock`

    // Lines noted and not yet handed to the queue, in order; while there are any, a hand-off is on
    // its way or a batch holds it. Every task on the queue writes them first, so they keep their
    // place.
    std::mutex pendingLock;
    std::vector<std::string> pending;
    // The earliest uptime the next hand-off may go at; guarded by `pendingLock`.
    platform::Uptime nextHandOff{};
    // A batch holds the hand-off of lines pending; guarded by `pendingLock`.
    bool handOffHeld = false;

    // Under `pendingLock`, for lines that start pending: how long their hand-off waits, if at all.
    std::optional<platform::Duration> nextWait() {
        const platform::Uptime now = platform::clock()->uptime();
        if (now >= nextHandOff) {
            nextHandOff = now + noteBatchDelay;
            return std::nullopt;
        }
        const platform::Duration wait = nextHandOff - now;
        nextHandOff += noteBatchDelay;
        return wait;
    }

    // On the queue. The lines go out in as few writes as the rotation allows: one, unless a
    // line of the batch reaches the limit, which then ends its write and its generation.
    void appendPending() {
        std::vector<std::string> lines;
        {
            std::lock_guard guard(pendingLock);
            lines.swap(pending);
        }
        std::lock_guard guard(lock);
        std::string chunk;
        for (const auto& line : lines) {
            chunk += line;
            // Without a known size each line is written and measured by itself.
            if (size && *size + chunk.size() < rotateAtBytes) continue;
            append(chunk);
            chunk.clear();
        }
        if (!chunk.empty()) append(chunk);
    }

    std::filesystem::path current() const { return directory / currentName; }
    std::filesystem::path previous() const { return directory / previousName; }

    // Under `lock`.
    platform::AppendFile* openHandle() {
        if (handle.isOpen()) return &handle;
        (void)platform::files::createDirectories(directory);
        auto opened = platform::AppendFile::open(current());
        // Anything but a file in its place (a link, a FIFO) goes aside, and a new file starts
        // with a line that says so.
        std::optional<std::string> setAside;
        if (!opened && opened.error().kind == platform::FileError::Kind::unsuitable) {
            auto aside = platform::files::setAsideUnreadable(current(), asideTag(), opened.error().description());
            if (aside.stillInPlace) return nullptr;
            setAside = std::move(aside.sentence);
            opened = platform::AppendFile::open(current());
        }
        if (!opened) return nullptr;
        handle = std::move(*opened);
        if (setAside) (void)handle.append(stamp(platform::clock()->now()) + " [log] " + *setAside + "\n");
        return &handle;
    }

    void closeHandle() {
        handle.close();
        size.reset();
    }

    // Under `lock`.
    void append(const std::string& lines) {
        auto* file = openHandle();
        if (file == nullptr) return;
        (void)file->append(lines);
        size = file->position();
        if (size && *size >= rotateAtBytes) rotate();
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
    std::optional<platform::Duration> wait;
    {
        std::lock_guard guard(state_->pendingLock);
        const bool first = state_->pending.empty();
        state_->pending.push_back(std::move(line));
        if (!first) return;
        if (heldOnThisThread == state_.get()) {
            state_->handOffHeld = true;
            return;
        }
        wait = state_->nextWait();
    }
    handOff(wait);
}

void DiagnosticLog::handOff(std::optional<platform::Duration> wait) {
    // A task that runs before the hand-off (a flush, the marker) writes the lines itself; the
    // hand-off then finds none, or the next ones.
    auto write = [weak = std::weak_ptr<State>(state_)] {
        if (auto state = weak.lock()) state->appendPending();
    };
    if (wait)
        queue_->asyncAfter(*wait, std::move(write));
    else
        queue_->async(std::move(write));
}

DiagnosticLog::Batch::Batch(DiagnosticLog& log) {
    if (heldOnThisThread != nullptr) return;
    heldOnThisThread = log.state_.get();
    log_ = &log;
}

DiagnosticLog::Batch::~Batch() {
    if (log_ == nullptr) return;
    heldOnThisThread = nullptr;
    std::optional<platform::Duration> wait;
    {
        std::lock_guard guard(log_->state_->pendingLock);
        const bool held = std::exchange(log_->state_->handOffHeld, false);
        // A task of the queue may have taken the lines meanwhile.
        if (!held || log_->state_->pending.empty()) return;
        wait = log_->state_->nextWait();
    }
    log_->handOff(wait);
}

bool DiagnosticLog::beginSession() {
    const auto marker = state_->directory / markerName;
    std::error_code error;
    const bool leftBehind = std::filesystem::exists(marker, error);
    // The marker is synced on the log's own queue, like the lines.
    queue_->async([weak = std::weak_ptr<State>(state_), marker] {
        if (auto state = weak.lock()) state->appendPending();
        (void)platform::files::createDirectories(marker.parent_path());
        (void)platform::files::writeAtomically(marker, "");
    });
    return !leftBehind;
}

void DiagnosticLog::endSession() {
    // Every note is on the disk before the marker goes: a run cut short in between still counts
    // as unclean.
    flush();
    queue_->sync([marker = state_->directory / markerName] { removeQuietly(marker); });
}

void DiagnosticLog::flush() {
    // The fsync runs on the log's queue, never on the caller's thread.
    queue_->sync([state = state_] {
        state->appendPending();
        std::lock_guard guard(state->lock);
        if (state->handle.isOpen()) (void)state->handle.sync();
    });
}

std::string DiagnosticLog::contents() {
    std::string text;
    std::vector<std::string> setAside;
    // Reading needs the lines written, not synced. On the queue, so that a generation set aside
    // is never appended to afterwards.
    queue_->sync([state = state_, &text, &setAside] {
        state->appendPending();
        std::lock_guard guard(state->lock);
        for (const auto& file : {state->previous(), state->current()}) {
            auto read = platform::files::readFile(file, largestFile);
            if (read) {
                text += *read;
                continue;
            }
            // A failure a later read may not meet again (the folder unreachable) counts as empty.
            if (read.error().kind != platform::FileError::Kind::unsuitable) continue;
            // A file no read will take counts as empty once: it goes aside and the next lines start
            // a new one.
            if (file == state->current()) state->closeHandle();
            setAside.push_back(
                platform::files::setAsideUnreadable(file, asideTag(), read.error().description()).sentence);
        }
    });
    for (const auto& sentence : setAside) note("log", sentence);
    return text;
}

std::uintmax_t DiagnosticLog::sizeInBytes() {
    queue_->sync([state = state_] { state->appendPending(); });
    return sizeOrZero(fileURL()) + sizeOrZero(previousFileURL());
}

void DiagnosticLog::clear() {
    std::lock_guard guard(state_->lock);
    state_->closeHandle();
    removeQuietly(fileURL());
    removeQuietly(previousFileURL());
}

}  // namespace pellory
