#pragma once
// The unified log: developer lines on standard error, one subsystem, a category per component.
// A text argument is private (written as "<private>") unless its placeholder is "{public}";
// numbers are always public. Placeholders: "{}" private, "{public}" public.
#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pellory::platform {

enum class LogLevel { debug, info, notice, error, fault };  // notice is the "default" level

struct LogArgument {
    std::string text;
    bool alwaysPublic = false;  // numbers
};

// One line, already formatted; for sinks.
struct LogRecord {
    std::string subsystem;
    std::string category;
    LogLevel level;
    std::string message;  // private arguments already redacted

    friend bool operator==(const LogRecord&, const LogRecord&) = default;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

// One line per record, "<local time> (<thread label>) <subsystem>[<category>] <level>: <message>"
// (no label on an unnamed thread), each line in a single write(2) so that lines from several
// threads never interleave.
class StandardErrorLogSink final : public LogSink {
public:
    explicit StandardErrorLogSink(int fd = 2) : fd_(fd) {}
    void write(const LogRecord& record) override;

private:
    int fd_;
};

// Standard error unless a test installed another sink (for example to capture lines).
// Installing nothing (a null pointer) brings back the standard-error sink.
void installLogSink(std::shared_ptr<LogSink> sink);
std::shared_ptr<LogSink> logSink();
// Lines below this level are dropped: notice by default, as the system log shows info and
// debug only when asked for; PELLORY_LOG_LEVEL=info or =debug asks for them.
void setMinimumLogLevel(LogLevel level);
LogLevel minimumLogLevel();
// The level's name as PELLORY_LOG_LEVEL spells it: "debug", "info", "notice", "error", "fault".
std::string_view logLevelName(LogLevel level);

std::string renderLogMessage(std::string_view format, const std::vector<LogArgument>& args);
void logMessage(std::string_view subsystem, std::string_view category, LogLevel level, std::string message);

template <class T>
LogArgument makeLogArgument(const T& value) {
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
        return {fmt::format("{}", value), true};
    else
        return {fmt::format("{}", value), false};
}

// Interned for the life of the process: loggers are kept in statics, and a thread still winding
// down as the process exits may log through one whose static has gone.
std::string_view keptLogName(std::string_view name);

class Logger {
public:
    Logger(std::string_view subsystem, std::string_view category)
        : subsystem_(keptLogName(subsystem)), category_(keptLogName(category)) {}

    template <class... Args>
    void log(LogLevel level, std::string_view format, const Args&... args) const {
        // A dropped line costs no formatting: info lines sit on the input path.
        if (level < minimumLogLevel()) return;
        logMessage(subsystem_, category_, level, renderLogMessage(format, {makeLogArgument(args)...}));
    }
    template <class... Args>
    void debug(std::string_view f, const Args&... a) const {
        log(LogLevel::debug, f, a...);
    }
    template <class... Args>
    void info(std::string_view f, const Args&... a) const {
        log(LogLevel::info, f, a...);
    }
    template <class... Args>
    void notice(std::string_view f, const Args&... a) const {
        log(LogLevel::notice, f, a...);
    }
    template <class... Args>
    void error(std::string_view f, const Args&... a) const {
        log(LogLevel::error, f, a...);
    }
    template <class... Args>
    void fault(std::string_view f, const Args&... a) const {
        log(LogLevel::fault, f, a...);
    }

    std::string_view subsystem() const { return subsystem_; }
    std::string_view category() const { return category_; }

private:
    std::string_view subsystem_;
    std::string_view category_;
};

}  // namespace pellory::platform
