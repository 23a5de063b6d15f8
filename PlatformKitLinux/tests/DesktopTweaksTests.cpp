// Every tweak in every session through the real desktops' tools: GSettings in a keyfile store
// over the fixture schemas, xfconf-query against a private xfconfd, kwriteconfig5 in a private
// configuration folder, all on a private session bus. Each key written is read back with the
// desktop's own reader (gsettings, xfconf-query, kreadconfig5), and switching back leaves every
// store byte for byte as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/foundation/Environment.h"
#include "PlatformKit/process/ChildProcess.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/desktop/GioDesktopSettings.h"
#include "PlatformKitLinux/desktop/ToolDesktopConfig.h"
#include "TweakKit/Tweaks.h"

namespace pellory::platform {
namespace {

namespace fs = std::filesystem;
using testing::RunningProcess;

constexpr const char* xfconfService = "/usr/share/dbus-1/services/org.xfce.Xfconf.service";

std::optional<fs::path> programInPath(const std::string& name) {
    const auto path = environmentVariable("PATH").value_or("/usr/bin:/bin");
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
        std::error_code ignored;
        if (fs::is_regular_file(candidate, ignored)) return candidate;
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    }
    return std::nullopt;
}

class DesktopTweaks : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool :
             {"dbus-daemon", "dbus-monitor", "gsettings", "xfconf-query", "kwriteconfig5", "kreadconfig5"})
            if (!programInPath(tool))
                GTEST_SKIP() << tool << " is not installed, so the desktops' own tools cannot be checked "
                             << "(script/bootstrap installs dbus, libglib2.0-bin, xfconf and libkf5config-bin).";
        if (!fs::exists(xfconfService)) GTEST_SKIP() << "xfconf's daemon is not installed (package xfconf).";

        config_ = home_.path() / "private-config";
        fs::create_directories(config_);
        fs::create_directories(home_.path() / "services");
        fs::copy_file(xfconfService, home_.path() / "services" / "org.xfce.Xfconf.service");
        testing::writeFixtureFile(home_.path() / "bus.conf", busConfiguration());
        const std::map<std::string, std::string> daemonEnvironment{
            {"PATH", environmentVariable("PATH").value_or("/usr/bin:/bin")},
            {"HOME", home_.path().string()},
            {"XDG_CONFIG_HOME", config_.string()}};
        bus_ = std::make_unique<RunningProcess>(
            *programInPath("dbus-daemon"),
            std::vector<std::string>{"--nofork", "--print-address",
                                     "--config-file=" + (home_.path() / "bus.conf").string()},
            daemonEnvironment);
        ASSERT_TRUE(bus_->waitForOutput("\n")) << "the private bus did not start: " << bus_->standardError();
        address_ = bus_->standardOutput().substr(0, bus_->standardOutput().find('\n'));
        tools_ = daemonEnvironment;
        tools_["DBUS_SESSION_BUS_ADDRESS"] = address_;
        gsettings_ = tools_;
        gsettings_["GSETTINGS_BACKEND"] = "keyfile";
        gsettings_["GSETTINGS_SCHEMA_DIR"] = PELLORY_SCHEMA_FIXTURE;

        // The user's GSettings store, with nothing set yet.
        testing::writeFixtureFile(keyfile(), "");
        installDesktopSettings(std::make_shared<GioDesktopSettings>(
            GioDesktopSettings::Options{.schemaFolder = PELLORY_SCHEMA_FIXTURE, .keyfile = keyfile()}));
        installDesktopConfig(std::make_shared<ToolDesktopConfig>(
            ToolDesktopConfig::Options{.environment = tools_, .busAddress = address_}));
        Tweaks::install(std::make_shared<TweakHost>(nullptr));
    }
    void TearDown() override { Tweaks::install(nullptr); }

    std::string busConfiguration() const {
        return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
               "<servicedir>" +
               (home_.path() / "services").string() +
               "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    }
    fs::path keyfile() const { return config_ / "glib-2.0" / "settings" / "keyfile"; }

    // A desktop tool run as a user would run it; what it printed, less the line's end.
    std::string run(const std::map<std::string, std::string>& environment, const std::string& tool,
                    std::vector<std::string> arguments) {
        auto result = testing::offMainThread([&] {
            return runProcess({.executable = tool,
                               .arguments = std::move(arguments),
                               .environment = environment,
                               .timeout = std::chrono::seconds(20)});
        });
        EXPECT_TRUE(result) << tool;
        if (!result) return {};
        EXPECT_FALSE(result->timedOut) << tool;
        auto output = result->standardOutput;
        if (!output.empty() && output.back() == '\n') output.pop_back();
        return output;
    }
    // The key as the desktop's own reader prints it.
    std::string readBack(const DesktopConfigKey& key) {
        if (key.store == DesktopConfigStore::xfconf)
            return run(tools_, "xfconf-query", {"-c", key.file, "-p", key.key});
        return run(tools_, "kreadconfig5", {"--file", key.file, "--group", key.group, "--key", key.key});
    }
    std::string readBack(const TweakSetting& setting) {
        return run(gsettings_, "gsettings", {"get", setting.schema, setting.key});
    }
    // Every store as bytes: GSettings' key file (less the headers of groups left empty, which GLib
    // keeps once their last key goes), KDE's files, and xfconf's channels as listed.
    std::string stores() {
        std::string all = "keyfile:\n";
        std::istringstream lines(testing::readFixtureFile(keyfile()));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line.front() != '[') all += line + "\n";
        for (const auto& file : {config_ / "kdeglobals", config_ / "kwinrc"})
            all += file.string() + ":\n" + testing::readFixtureFile(file) + "\n";
        for (const char* channel : {"thunar", "xfwm4"})
            all += std::string(channel) + ":\n" + run(tools_, "xfconf-query", {"-c", channel, "-l", "-v"}) + "\n";
        return all;
    }

    void runIn(std::map<std::string, std::string> environment) {
        sim_.setRunningDesktop(runningDesktop([environment](const std::string& name) -> std::optional<std::string> {
            const auto found = environment.find(name);
            return found == environment.end() ? std::nullopt : std::optional(found->second);
        }));
        testing::ManualWork work;
        Answers reads(Tweaks::queue());
        Tweaks::read(reads);
        work.runAll();
        loop_.runUntilIdle();
    }
    TweakOutcome change(const Tweak& tweak, bool on) {
        testing::ManualWork work;
        Answers writes(Tweaks::queue());
        std::optional<TweakOutcome> outcome;
        Tweaks::setAndConfirm(writes, tweak, on, [&](TweakOutcome done) { outcome = std::move(done); });
        work.runAll();
        loop_.runUntilIdle();
        return outcome.value_or(TweakOutcome{false, "no answer"});
    }

    ManualMainLoop loop_;
    testing::TemporaryHome home_;
    testing::SimPlatform sim_;
    fs::path config_;
    std::unique_ptr<RunningProcess> bus_;
    std::string address_;
    std::map<std::string, std::string> tools_, gsettings_;
};

TEST_F(DesktopTweaks, EachSessionWritesItsDesktopsOwnKeysThatItsReadersSeeAndSwitchingBackRestoresEveryStore) {
    // What the user had before: other keys in KDE's files and Thunar's channel, and xfwm4's tiling
    // set on by hand, which switching back must give back as it was.
    testing::writeFixtureFile(config_ / "kdeglobals",
                              "[General]\nColorScheme=Breeze\n\n[KFileDialog Settings]\n"
                              "Show Preview=false\n");
    testing::writeFixtureFile(config_ / "kwinrc", "[Windows]\nFocusPolicy=ClickToFocus\n");
    run(tools_, "xfconf-query", {"-c", "thunar", "-p", "/last-view", "-n", "-t", "string", "-s", "ThunarIconView"});
    run(tools_, "xfconf-query", {"-c", "xfwm4", "-p", "/general/tile_on_move", "-n", "-t", "bool", "-s", "true"});

    auto monitor = std::make_unique<RunningProcess>(
        *programInPath("dbus-monitor"),
        std::vector<std::string>{"--address", address_, "type='signal',interface='org.kde.kconfig.notify'",
                                 "type='signal',interface='org.kde.KWin'"},
        tools_);
    ASSERT_TRUE(monitor->waitForOutput("member=NameLost")) << monitor->standardError();

    const std::map<std::string, std::map<std::string, std::string>> sessions{
        {"GNOME", {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"XDG_SESSION_TYPE", "wayland"}}},
        {"KDE", {{"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_SESSION_TYPE", "wayland"}}},
        {"Xfce", {{"XDG_CURRENT_DESKTOP", "XFCE"}, {"XDG_SESSION_TYPE", "x11"}}},
        {"openbox", {{"DESKTOP_SESSION", "openbox"}, {"XDG_SESSION_TYPE", "x11"}}},
        {"sway", {{"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}, {"WAYLAND_DISPLAY", "wayland-1"}}},
    };
    const std::map<std::string, std::set<std::string>> offered{
        {"GNOME",
         {"showHiddenFiles", "sortFoldersFirst", "instantDock", "runningAppsOnly", "noEdgeDragTiling", "screenshotJPEG",
          "noSiriSharingOrAds"}},
        {"KDE", {"showHiddenFiles", "sortFoldersFirst", "noEdgeDragTiling"}},
        {"Xfce", {"showHiddenFiles", "sortFoldersFirst", "showStatusBar", "noEdgeDragTiling", "screenshotJPEG"}},
        {"openbox", {"showHiddenFiles", "sortFoldersFirst", "screenshotJPEG"}},
        {"sway", {"showHiddenFiles", "sortFoldersFirst"}},
    };
    GioDesktopSettings schemas({.schemaFolder = PELLORY_SCHEMA_FIXTURE, .inMemory = true});
    for (const auto& [session, environment] : sessions) {
        runIn(environment);
        const auto desktop = runningDesktop();
        for (const auto& tweak : Tweaks::all()) {
            if (tweak.settings.empty() && tweak.configSettings.empty()) continue;
            const bool available = offered.at(session).contains(tweak.id);
            ASSERT_EQ(Tweaks::isAvailable(tweak), available)
                << tweak.id << " on " << session << ": " << Tweaks::unavailableReason(tweak).value_or("");
            const auto before = stores();
            const bool wasOn = Tweaks::isOn(tweak);
            const auto outcome = change(tweak, !wasOn);
            if (!available) {
                EXPECT_FALSE(outcome.written) << tweak.id << " on " << session;
                EXPECT_EQ(stores(), before) << tweak.id << " on " << session;
                continue;
            }
            ASSERT_EQ(outcome, TweakOutcome{}) << tweak.id << " on " << session;
            // Each key the tweak writes here, as its desktop's reader sees it.
            // A key left absent (its program's own default already means it) reads as nothing.
            for (const auto& setting : Tweaks::configSettings(tweak, desktop.kind)) {
                const auto printed = readBack(setting.key);
                EXPECT_EQ(printed.empty() ? setting.absentValue : isTrueConfigValue(printed),
                          !wasOn ? setting.onValue : !setting.onValue)
                    << setting.key.name() << " on " << session << ": " << printed;
            }
            const bool gsettingsRead =
                tweak.readers.desktops.empty() || session == "GNOME" || tweak.readers.anyX11Session;
            for (const auto& setting : tweak.settings) {
                if (!gsettingsRead || !schemas.hasKey(setting.schema, setting.key)) continue;
                EXPECT_EQ(readBack(setting) == setting.onValue, !wasOn)
                    << setting.schema << " " << setting.key << " on " << session;
            }
            ASSERT_EQ(change(tweak, wasOn), TweakOutcome{}) << tweak.id << " on " << session;
            EXPECT_EQ(stores(), before) << tweak.id << " on " << session;
        }
    }
    // KDE's programs heard of their files' changes as KDE's own settings tell them.
    EXPECT_TRUE(monitor->waitForOutput("path=/kdeglobals; interface=org.kde.kconfig.notify; member=ConfigChanged"))
        << monitor->standardOutput();
    EXPECT_TRUE(monitor->waitForOutput("path=/kwinrc; interface=org.kde.kconfig.notify; member=ConfigChanged"));
    EXPECT_TRUE(monitor->waitForOutput("path=/KWin; interface=org.kde.KWin; member=reloadConfig"));
}

// A key reads as written, absent as nothing; a tool that is missing, or whose daemon cannot be
// reached, is a sentence that says so, and nothing is written.
TEST_F(DesktopTweaks, TheToolsReadWhatIsHeldAndSayWhyWhenTheyCannot) {
    const DesktopConfigKey thunar{DesktopConfigStore::xfconf, "thunar", "", "/last-show-hidden"};
    const DesktopConfigKey dialogs{DesktopConfigStore::kconfig, "kdeglobals", "KFileDialog Settings",
                                   "Show hidden files"};
    run(tools_, "xfconf-query", {"-c", "thunar", "-p", "/last-show-hidden", "-n", "-t", "bool", "-s", "true"});
    testing::writeFixtureFile(config_ / "kdeglobals", "[KFileDialog Settings]\nShow hidden files=TRUE\n");
    auto config = desktopConfig();
    using Read = std::expected<std::optional<std::string>, DesktopConfigError>;
    EXPECT_EQ(testing::offMainThread([&] { return config->read(thunar); }), Read(std::optional<std::string>("true")));
    EXPECT_EQ(testing::offMainThread([&] { return config->read(dialogs); }), Read(std::optional<std::string>("TRUE")));
    const DesktopConfigKey absent{DesktopConfigStore::kconfig, "kdeglobals", "KFileDialog Settings",
                                  "Sort directories first"};
    EXPECT_EQ(testing::offMainThread([&] { return config->read(absent); }), Read(std::optional<std::string>()));
    ASSERT_TRUE(testing::offMainThread([&] { return config->remove(thunar); }));
    EXPECT_EQ(testing::offMainThread([&] { return config->read(thunar); }), Read(std::optional<std::string>()));

    struct Case {
        const char* what;
        std::map<std::string, std::string> environment;
        DesktopConfigKey key;
        std::string readFails;
    };
    auto noTools = tools_;
    noTools["PATH"] = (home_.path() / "services").string();
    auto noBus = tools_;
    noBus["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home_.path() / "no-bus").string();
    const std::vector<Case> cases{
        {"no xfconf-query", noTools, thunar, "xfconf-query is not installed, so Xfce's settings cannot be read."},
        {"no kreadconfig5", noTools, dialogs,
         "kreadconfig5 is not installed, so KDE Plasma's settings cannot be read."},
        {"no bus", noBus, thunar, "xfconf-query could not list the channel thunar: "},
    };
    for (const auto& c : cases) {
        ToolDesktopConfig tools({.environment = c.environment});
        const auto read = testing::offMainThread([&] { return tools.read(c.key); });
        ASSERT_FALSE(read) << c.what;
        EXPECT_TRUE(read.error().description().starts_with(c.readFails))
            << c.what << ": " << read.error().description();
        EXPECT_EQ(read.error().description().back(), '.') << c.what;
        const auto written = testing::offMainThread([&] { return tools.write(c.key, false); });
        ASSERT_FALSE(written) << c.what;
        EXPECT_EQ(written.error().description().back(), '.') << c.what;
    }
    EXPECT_EQ(testing::readFixtureFile(config_ / "kdeglobals"), "[KFileDialog Settings]\nShow hidden files=TRUE\n");
}

}  // namespace
}  // namespace pellory::platform
