#include "PlatformKit/log/Log.h"

#include "PlatformKit/dispatch/Qos.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>

namespace pellory::platform {
namespace {

constexpr int unsetLevel = -1;

std::atomic<int>& minimumLevelStorage() {
    static std::atomic<int> level{unsetLevel};
    return level;
}

// Like the system log: info and debug lines only when asked for.
LogLevel levelFromEnvironment() {
    const char* value = std::getenv("PELLORY_LOG_LEVEL");
    if (value == nullptr) return LogLevel::notice;
    const std::string_view text(value);
    for (LogLevel level : {LogLevel::debug, LogLevel::info, LogLevel::notice, LogLevel::error, LogLevel::fault})
        if (text == logLevelName(level)) return level;
    return LogLevel::notice;
}

struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<LogSink> sink;
};

// Neither is ever destroyed: a thread still winding down as the process exits may log.
SinkSlot& sinkSlot() {
    static auto* const slot = new SinkSlot;
    return *slot;
}

std::shared_ptr<LogSink> standardErrorSink() {
    static const auto* const sink = new std::shared_ptr<LogSink>(std::make_shared<StandardErrorLogSink>());
    return *sink;
}

std::string localTimeStamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return fmt::format("{}.{:03}", std::string_view(text, length), millis < 0 ? millis + 1000 : millis);
}

// A line break inside a message would split one record over several lines.
void appendOnOneLine(std::string& line, std::string_view message) {
    for (char c : message) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else
            line += c;
    }
}

}  // namespace

std::string_view keptLogName(std::string_view name) {
    static auto* const mutex = new std::mutex;
    static auto* const names = new std::set<std::string, std::less<>>;
    std::lock_guard lock(*mutex);
    auto found = names->find(name);
    if (found == names->end()) found = names->emplace(name).first;
    return *found;
}

std::string_view logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
    }
    return "info";
}

void StandardErrorLogSink::write(const LogRecord& record) {
    std::string line = localTimeStamp();
    line += ' ';
    if (const std::string& label = currentThreadLabel(); !label.empty()) {
        line += '(';
        line += label;
        line += ") ";
    }
    line += record.subsystem;
    line += '[';
    line += record.category;
    line += "] ";
    line += logLevelName(record.level);
    line += ": ";
    appendOnOneLine(line, record.message);
    line += '\n';

    // One write for the whole line; the loop only finishes a line the kernel cut short.
    const char* data = line.data();
    std::size_t remaining = line.size();
    while (remaining > 0) {
        const ssize_t written = ::write(fd_, data, remaining);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        remaining -= static_cast<std::size_t>(written);
    }
}

void installLogSink(std::shared_ptr<LogSink> sink) {
    auto& slot = sinkSlot();
    std::shared_ptr<LogSink> previous;
    {
        std::lock_guard lock(slot.mutex);
        previous = std::exchange(slot.sink, std::move(sink));
    }
}

std::shared_ptr<LogSink> logSink() {
    auto& slot = sinkSlot();
    {
        std::lock_guard lock(slot.mutex);
        if (slot.sink) return slot.sink;
    }
    return standardErrorSink();
}

void setMinimumLogLevel(LogLevel level) { minimumLevelStorage().store(static_cast<int>(level)); }

LogLevel minimumLogLevel() {
    auto& storage = minimumLevelStorage();
    int current = storage.load();
    if (current == unsetLevel) {
        int fromEnvironment = static_cast<int>(levelFromEnvironment());
        // A level set meanwhile wins over the environment.
        if (storage.compare_exchange_strong(current, fromEnvironment)) current = fromEnvironment;
    }
    return static_cast<LogLevel>(current);
}

std::string renderLogMessage(std::string_view format, const std::vector<LogArgument>& args) {
    constexpr std::string_view publicPlaceholder = "{public}";
    std::string out;
    out.reserve(format.size());
    std::size_t next = 0;
    auto argument = [&](bool markedPublic) -> std::string_view {
        if (next >= args.size()) return "<missing>";
        const LogArgument& arg = args[next++];
        return (markedPublic || arg.alwaysPublic) ? std::string_view(arg.text) : std::string_view("<private>");
    };

    std::size_t i = 0;
    while (i < format.size()) {
        const std::string_view rest = format.substr(i);
        if (rest.starts_with("{{") || rest.starts_with("}}")) {
            out += rest[0];
            i += 2;
        } else if (rest.starts_with("{}")) {
            out += argument(false);
            i += 2;
        } else if (rest.starts_with(publicPlaceholder)) {
            out += argument(true);
            i += publicPlaceholder.size();
        } else {
            out += rest[0];
            ++i;
        }
    }
    return out;
}

void logMessage(std::string_view subsystem, std::string_view category, LogLevel level, std::string message) {
    if (level < minimumLogLevel()) return;
    const std::shared_ptr<LogSink> sink = logSink();
    sink->write(LogRecord{std::string(subsystem), std::string(category), level, std::move(message)});
}

}  // namespace pellory::platform
