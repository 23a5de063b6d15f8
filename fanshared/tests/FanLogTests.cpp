#include <gtest/gtest.h>

#include "fanshared/FanLog.h"

namespace pellory {
namespace {

using platform::LogLevel;

TEST(FanLogTest, LoggersShareTheSubsystemWithTheirOwnCategories) {
    EXPECT_EQ(FanLog::fans().subsystem(), "com.veskor.pellory");
    EXPECT_EQ(FanLog::fans().category(), "fans");
    EXPECT_EQ(FanLog::helper().subsystem(), "com.veskor.pellory");
    EXPECT_EQ(FanLog::helper().category(), "fanhelper");
}

TEST(FanLogTest, OnlyRoutineEndingsStayAtTheDefaultLevel) {
    const struct {
        std::optional<std::string_view> reason;
        LogLevel level;
    } cases[] = {
        {std::nullopt, LogLevel::notice}, {"reclaiming", LogLevel::notice},     {"sleeping", LogLevel::notice},
        {"exiting", LogLevel::notice},    {"fanFault", LogLevel::error},        {"sensorsLost", LogLevel::error},
        {"unknown", LogLevel::error},     {"systemReclaimed", LogLevel::error}, {"Sleeping", LogLevel::error},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FanLog::level(c.reason), c.level) << c.reason.value_or("asked");
        // The same through the reason itself, where its raw value names one.
        const auto reason = c.reason ? fanReason(*c.reason) : std::nullopt;
        if (reason || !c.reason) {
            EXPECT_EQ(FanLog::level(reason), c.level) << c.reason.value_or("asked");
        }
    }
}

TEST(FanLogTest, DefaultErrorAndFaultLinesArePersisted) {
    const std::pair<LogLevel, bool> cases[] = {{LogLevel::debug, false},
                                               {LogLevel::info, false},
                                               {LogLevel::notice, true},
                                               {LogLevel::error, true},
                                               {LogLevel::fault, true}};
    for (const auto& [level, persisted] : cases)
        EXPECT_EQ(FanLog::isPersisted(level), persisted) << platform::logLevelName(level);
}

}  // namespace
}  // namespace pellory
