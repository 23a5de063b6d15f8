#pragma once
// Records every log line so a test can check what was logged.
#include "PlatformKit/log/Log.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace pellory::platform::testing {

class CapturingLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;

    std::vector<LogRecord> records() const;
    // True when a line of `category` holds `substring` in its message.
    bool contains(std::string_view category, std::string_view substring) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// Captures every level for its lifetime; the previous sink and minimum level come back
// when it goes out of scope.
class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<LogRecord> records() const { return sink_->records(); }
    bool contains(std::string_view category, std::string_view substring) const {
        return sink_->contains(category, substring);
    }
    void clear() { sink_->clear(); }
    const std::shared_ptr<CapturingLogSink>& sink() const { return sink_; }

private:
    std::shared_ptr<CapturingLogSink> sink_;
    std::shared_ptr<LogSink> previousSink_;
    LogLevel previousLevel_;
};

}  // namespace pellory::platform::testing
