#pragma once
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/testing/KWinSession.h"
#include "PlatformKit/testing/RunningProcess.h"

namespace pellory::testing {

// A test's script in KWin, answered through the session bus: the script calls a method KWin itself
// lacks, with its answer as the argument, and a monitor of the bus reads the call.
class KWinScripts {
public:
    explicit KWinScripts(platform::testing::KWinSession& session)
        : session_(session),
          monitor_(std::make_unique<platform::testing::RunningProcess>(
              "/usr/bin/dbus-monitor",
              std::vector<std::string>{"--address", session.busAddress(),
                                       "type='method_call',member='pelloryTestAnswer'"},
              std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}})) {
        monitor_->waitForOutput("NameAcquired");
    }

    // Runs `body`, in which answer(text) answers; the text, or nothing when none came.
    std::optional<std::string> run(const std::string& body) {
        const std::string number = std::to_string(++runs_);
        // Ends the answer, so one answer is never taken for another.
        const std::string end = "#" + number + ".\"";
        const auto file = session_.scriptFolder() / ("probe-test-" + number + ".js");
        std::ofstream(file) << "function answer(text) { callDBus('org.freedesktop.DBus', '/org/freedesktop/DBus', "
                               "'org.freedesktop.DBus', "
                               "'pelloryTestAnswer', String(text) + '#"
                            << number << ".'); }\n"
                            << body << "\n";
        const std::string plugin = "pellory-probe-test-" + number;
        std::optional<std::string> answer;
        if (call("loadScript", {file.string(), plugin}) && call("start", {}) &&
            monitor_->waitForOutput(end, std::chrono::seconds(30))) {
            const auto& text = monitor_->standardOutput();
            const auto stop = text.find(end);
            const auto from = text.rfind("string \"", stop);
            if (from != std::string::npos) answer = text.substr(from + 8, stop - from - 8);
        }
        call("unloadScript", {plugin});
        std::filesystem::remove(file);
        return answer;
    }

private:
    bool call(const std::string& method, const std::vector<std::string>& arguments) {
        std::vector<std::string> command{"call",       "--address",    session_.busAddress(),
                                         "--dest",     "org.kde.KWin", "--object-path",
                                         "/Scripting", "--method",     "org.kde.kwin.Scripting." + method};
        command.insert(command.end(), arguments.begin(), arguments.end());
        platform::testing::RunningProcess gdbus("/usr/bin/gdbus", command, {{"PATH", "/usr/bin:/bin"}});
        const auto exit = gdbus.waitForExit();
        return exit && exit->status == 0;
    }

    platform::testing::KWinSession& session_;
    std::unique_ptr<platform::testing::RunningProcess> monitor_;
    int runs_ = 0;
};

}  // namespace pellory::testing
