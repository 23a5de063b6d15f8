#pragma once
// A sim desktop for the action tests: a main loop, an event stream with the US layout, a world
// of apps and windows installed as the platform's, captured logs and a diagnostic log in a
// temporary home.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ActionKit/AppLauncher.h"
#include "CoreKit/input/SyntheticEvents.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKit/sim/SimWorld.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::actiontest {

struct LogLine {
    platform::LogLevel level;
    std::string message;
    friend bool operator==(const LogLine&, const LogLine&) = default;
};

inline void PrintTo(const LogLine& line, std::ostream* out) {
    *out << platform::logLevelName(line.level) << ": " << line.message;
}

inline platform::Rect rect(double x, double y, double width, double height) { return {{x, y}, {width, height}}; }

class ActionDesktop : public ::testing::Test {
protected:
    ActionDesktop() {
        world.addScreen(rect(0, 0, 1440, 900), rect(0, 0, 1440, 875));
        // Another test's keystrokes, posted by the same clock's time, are no echoes here.
        SyntheticEvents::forgetPosted();
    }

    std::vector<LogLine> actionLines() const {
        std::vector<LogLine> lines;
        for (const auto& record : log.records())
            if (record.category == "action") lines.push_back({record.level, record.message});
        return lines;
    }
    // The diagnostic log's lines without their time stamps.
    std::vector<std::string> notes() {
        diagnostics.flush();
        std::vector<std::string> lines;
        const std::string text = diagnostics.contents();
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            const auto bracket = line.find(" [");
            lines.push_back(bracket == std::string::npos ? line : line.substr(bracket + 1));
            start = end + 1;
        }
        return lines;
    }
    // Answers from the workers (launches run there) come back through the main queue, and may
    // ask the launches' queue again.
    void settle() {
        do {
            launches.queue().waitUntilIdle();
            platform::GlobalQueue::shared(platform::Qos::userInitiated).waitUntilIdle();
            main.runUntilIdle();
        } while (launches.isBusy());
    }
    // This program as one of the world's applications.
    platform::SimWorld::App addPellory() {
        auto app = world.addApp("com.veskor.pellory", "Pellory");
        world.setOwnProcessIdentifier(app.pid());
        return app;
    }

    platform::ManualMainLoop main;
    platform::testing::SimPlatform sim;
    platform::testing::CapturedLog log;
    platform::testing::TemporaryHome home;
    DiagnosticLog diagnostics{home.path() / "support"};
    platform::SimWorld world;
    platform::SimWorld::Installation installed = world.installAll();
    // What the action runner holds: launches one after another.
    platform::Answers launches{AppLauncher::queueLabel, platform::Qos::userInitiated};
};

}  // namespace pellory::actiontest
