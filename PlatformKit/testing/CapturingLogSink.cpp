#include "PlatformKit/testing/CapturingLogSink.h"

#include <algorithm>

namespace pellory::platform::testing {

void CapturingLogSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> CapturingLogSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

bool CapturingLogSink::contains(std::string_view category, std::string_view substring) const {
    std::lock_guard lock(mutex_);
    return std::any_of(records_.begin(), records_.end(), [&](const LogRecord& record) {
        return record.category == category && record.message.find(substring) != std::string::npos;
    });
}

void CapturingLogSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

CapturedLog::CapturedLog()
    : sink_(std::make_shared<CapturingLogSink>()), previousSink_(logSink()), previousLevel_(minimumLogLevel()) {
    installLogSink(sink_);
    setMinimumLogLevel(LogLevel::debug);
}

CapturedLog::~CapturedLog() {
    setMinimumLogLevel(previousLevel_);
    installLogSink(previousSink_);
}

}  // namespace pellory::platform::testing
