#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/system/AppInfo.h"
#include "MonitorKit/Formats.h"
#include "MonitorKit/LocalServerMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/AppDelegate.h"
#include "Pellory/tests/LaunchFixture.h"
#include "Pellory/ui/panels/Toast.h"
#include "PlatformKit/files/FileWriter.h"
#include "PlatformKit/files/Files.h"
#include "VaultKit/Biometrics.h"
#include "WebServerKit/StaticFileServer.h"

using namespace pellory;

namespace {

using AppCoordinatorTest = pellory::testing::LaunchFixture;

TEST_F(AppCoordinatorTest, StartWritesTheLaunchLinesAndRunsTheEnginesWithTheBindings) {
    launch();
    const std::string text = notes();
    // The permissions are read off the main thread: the lines wait for that reading and keep their order.
    std::size_t after = 0;
    for (const std::string& line : {
             "[launch] Pellory " + AppInfo::version() + " (" + AppInfo::build() +
                 ") — Linux 6.1, accessibility=granted, inputMonitoring=granted, mappings=2\n",
             std::string("[launch] selection bar=off, copy-on-select=off\n"),
             std::string("[launch] menu layout — nothing hidden\n"),
             std::string("[vault] "),
         }) {
        const auto at = text.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\nin\n" << text;
        EXPECT_GE(at, after) << line << "\nin\n" << text;
        after = at;
    }
    EXPECT_EQ(text.find("previous run ended"), std::string::npos);
    expectEngines(true);
    EXPECT_EQ(engines().engineError(), std::nullopt);
    EXPECT_EQ(engines().gestureError(), std::nullopt);
    EXPECT_EQ(engines().snapError(), std::nullopt);
    EXPECT_EQ(engines().blockingPermission(), std::nullopt);

    // A run that was never closed is reported by the next one.
    coordinator.reset();
    launch();
    EXPECT_NE(notes().find("[launch] the previous run ended without a clean shutdown"), std::string::npos);
    shell.delegate.applicationShouldTerminate();
    shell.delegate.applicationWillTerminate();
    shell.delegate.endRun();
    EXPECT_NE(notes().find("[shutdown] termination requested\n"), std::string::npos);
    EXPECT_NE(notes().find("[shutdown] terminating cleanly\n"), std::string::npos);
    EXPECT_TRUE(diagnostics.beginSession());
}

// The start reads the permissions on a worker: the launch line waits for that reading and names
// what it found, not what the coordinator read when it was made.
TEST_F(AppCoordinatorTest, TheLaunchLineNamesThePermissionsTheStartRead) {
    coordinator = makeCoordinator();
    readPermissions();
    ASSERT_EQ(coordinator->permissions()->accessibility(), PermissionState::granted);
    sim.permissions().setAccessibilityTrusted(false);
    coordinator->start();
    main.runUntilIdle();
    EXPECT_EQ(notes().find("[launch] Pellory "), std::string::npos) << "written before its reading came";
    readPermissions();
    const std::string text = notes();
    EXPECT_NE(text.find(", accessibility=denied, inputMonitoring=granted, mappings=2\n"), std::string::npos) << text;
    EXPECT_LT(text.find("[launch] Pellory "), text.find("[vault] ")) << text;
}

// One line on how the vault can be unlocked, whichever way owner authentication stands.
TEST_F(AppCoordinatorTest, StartNotesOneLineOnHowTheVaultCanBeUnlocked) {
    const struct {
        platform::OwnerAuthenticationAvailability offered;
        std::string line;
    } cases[] = {
        {{true, {}},
         "[vault] can unlock with the login password only — biometrics refused: " +
             std::string(Biometrics::noBiometrics) + "\n"},
        {{false, "The login password cannot be checked: PAM is not installed."},
         "[vault] cannot unlock without the passphrase: The login password cannot be checked: PAM is not "
         "installed.\n"},
    };
    std::size_t launches = 0;
    for (const auto& c : cases) {
        sim.ownerAuthentication().setAvailability(c.offered);
        coordinator.reset();
        launch();
        ++launches;
        const std::string text = notes();
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        std::size_t lines = 0;
        for (auto at = text.find("[vault] "); at != std::string::npos; at = text.find("[vault] ", at + 1)) ++lines;
        EXPECT_EQ(lines, launches) << text;
    }
}

TEST_F(AppCoordinatorTest, AFirstLaunchShowsTheWelcomeThenTheLaunchToastBehindTheConfirmationsGate) {
    std::vector<std::string> order;
    coordinator = makeCoordinator();
    coordinator->presentWelcome = [&](AppCoordinator&, bool) { order.push_back("welcome"); };
    coordinator->scheduleStart();
    main.advance(platform::seconds(3));
    EXPECT_EQ(order, std::vector<std::string>{"welcome"});
    EXPECT_FALSE(shell.toast.viewForTesting() && shell.toast.viewForTesting()->visible);
    main.advance(platform::seconds(2));
    auto toast = shell.toast.viewForTesting();
    ASSERT_TRUE(toast && toast->visible);
    EXPECT_EQ(toast->message, "Pellory is running");
    EXPECT_EQ(toast->kind, Toast::Kind::done);
    // The second line is this process's footprint, also noted for the log.
    ASSERT_TRUE(coordinator->processFootprint());
    ASSERT_TRUE(toast->detail);
    const std::string& detail = *toast->detail;
    ASSERT_TRUE(detail.starts_with("Using ") && detail.ends_with(" of memory")) << detail;
    const std::string size = detail.substr(6, detail.size() - 6 - 10);
    EXPECT_NE(notes().find("[launch] footprint " + size + "\n"), std::string::npos) << notes();

    // Confirmations off: the gate holds every later toast back.
    main.advance(platform::seconds(2));
    ASSERT_FALSE(shell.toast.viewForTesting()->visible) << "the launch toast has gone";
    coordinator->settings()->setShowConfirmations(false);
    shell.toast.show("Added to the note", Toast::Kind::done);
    EXPECT_FALSE(shell.toast.viewForTesting()->visible);

    // A later launch, welcome completed: no welcome window.
    coordinator->settings()->setHasCompletedWelcome(true);
    coordinator.reset();
    order.clear();
    coordinator = makeCoordinator();
    coordinator->presentWelcome = [&](AppCoordinator&, bool) { order.push_back("welcome"); };
    coordinator->start();
    EXPECT_TRUE(order.empty());
}

// A file that could not be read is moved aside: the launch says so, and where, in place of its
// usual note, even with confirmations off.
TEST_F(AppCoordinatorTest, AFileMovedAsideIsSaidAtLaunch) {
    const auto settingsFile = platform::Defaults::fileForDomain(defaultsDomain);
    const struct {
        const char* name;
        bool settings, bindings;
        std::string message;
    } cases[] = {
        {"settings", true, false, "Your settings could not be read"},
        {"bindings", false, true, "Your shortcuts and gestures could not be read"},
        {"both", true, true, "Your settings and bindings could not be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        coordinator.reset();
        platform::Defaults(defaultsDomain).set("showConfirmations", platform::PropertyValue(false));
        // Saves still with the file writer land before the damage is written.
        platform::files::flushWrites();
        if (c.settings) platform::testing::writeFixtureFile(settingsFile, "not a property list");
        platform::Defaults(defaultsDomain).reloadFromDisk();
        std::filesystem::remove(mappingsFile);
        if (c.bindings) platform::testing::writeFixtureFile(mappingsFile, "{ broken");
        coordinator = makeCoordinator();
        coordinator->settings()->setShowConfirmations(false);
        coordinator->start();
        main.advance(platform::seconds(AppCoordinator::launchToastDelaySeconds));
        const auto toast = shell.toast.viewForTesting();
        ASSERT_TRUE(toast && toast->visible);
        EXPECT_EQ(toast->message, c.message);
        EXPECT_EQ(toast->kind, Toast::Kind::warning);
        ASSERT_TRUE(toast->detail);
        for (const auto& [damaged, file] : {std::pair{c.settings, settingsFile}, std::pair{c.bindings, mappingsFile}})
            EXPECT_EQ(toast->detail->find(file.filename().string() + ".corrupt") != std::string::npos, damaged)
                << *toast->detail;
    }
}

// A toast is narrow: it names the files, and each folder once.
TEST(MovedAsideText, NamesTheFilesAndEachFolderOnce) {
    const std::filesystem::path home = "/home/ada";
    const std::filesystem::path settings = home / ".config/pellory/preferences/com.veskor.pellory.plist.corrupt-1";
    const std::filesystem::path bindings = home / ".local/share/com.veskor.pellory/mappings.json.corrupt-1";
    const std::filesystem::path beside = home / ".config/pellory/preferences/mappings.json.corrupt-1";
    const struct {
        std::optional<std::filesystem::path> settings, bindings;
        std::string detail;
    } cases[] = {
        {settings, std::nullopt,
         "The damaged file was moved aside as \u201Ccom.veskor.pellory.plist.corrupt-1\u201D in "
         "~/.config/pellory/preferences. Pellory started with its default settings."},
        {std::nullopt, bindings,
         "The damaged file was moved aside as \u201Cmappings.json.corrupt-1\u201D in "
         "~/.local/share/com.veskor.pellory. "
         "None are set up now."},
        {settings, bindings,
         "The damaged files were moved aside as \u201Ccom.veskor.pellory.plist.corrupt-1\u201D in "
         "~/.config/pellory/preferences and \u201Cmappings.json.corrupt-1\u201D in ~/.local/share/com.veskor.pellory. "
         "Pellory started afresh."},
        {settings, beside,
         "The damaged files were moved aside as \u201Ccom.veskor.pellory.plist.corrupt-1\u201D and "
         "\u201Cmappings.json.corrupt-1\u201D in ~/.config/pellory/preferences. Pellory started afresh."},
        {std::filesystem::path("/srv/conf/settings.plist.corrupt"), std::nullopt,
         "The damaged file was moved aside as \u201Csettings.plist.corrupt\u201D in /srv/conf. Pellory started with "
         "its default settings."},
    };
    for (const auto& c : cases) {
        const auto text = AppCoordinator::movedAsideText(c.settings, c.bindings, home);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->second, c.detail);
        EXPECT_EQ(text->second.find(home.string()), std::string::npos);
    }
    EXPECT_FALSE(AppCoordinator::movedAsideText(std::nullopt, std::nullopt, home));
}

TEST_F(AppCoordinatorTest, SettingsRequestsWaitForTheTray) {
    launch();
    coordinator->requestSettings();
    EXPECT_NE(notes().find("[window] asked to open Settings before the tray icon was ready\n"), std::string::npos);
    int opened = 0;
    coordinator->presentSettings = [&] { ++opened; };
    coordinator->requestSettings();
    EXPECT_EQ(opened, 1);
}

// Every subsystem takes part through the one list: the engines start inside the coordinator's
// start, before anything wired later, and the session reaches them only through it.
TEST_F(AppCoordinatorTest, TheInputEnginesAreAParticipantAndLaterWiringRunsAfterThem) {
    coordinator = makeCoordinator();
    const std::vector<std::string> wired{"input engines",     "selection", "lid watcher",  "network",
                                         "clipboard history", "notepad",   "folder server"};
    EXPECT_EQ(coordinator->participantNames(), wired);
    std::vector<std::string> seen;
    coordinator->addParticipant({
        .name = "later",
        .start = [&] { seen.push_back(engines().isHotkeyEngineRunning() ? "start after the engines" : "start"); },
        .willPowerOff = [&] { seen.push_back("power-off"); },
        .quit = [&] { seen.push_back("quit"); },
    });
    auto withLater = wired;
    withLater.push_back("later");
    EXPECT_EQ(coordinator->participantNames(), withLater);

    // The session's power-off is heard before the start delay is over.
    sim.sessionEvents().postWillPowerOff();
    main.runUntilIdle();
    EXPECT_EQ(seen, std::vector<std::string>{"power-off"});

    coordinator->scheduleStart();
    main.advance(platform::seconds(AppCoordinator::startDelaySeconds));
    EXPECT_EQ(seen, (std::vector<std::string>{"power-off", "start after the engines"}));
    answerTapStarts();
    EXPECT_TRUE(log.contains("core", "Started: the engines and the windows of the first launch are up"));

    // After quit the session reaches nobody, and neither quit nor start runs twice.
    coordinator->quit();
    coordinator->quit();
    coordinator->start();
    sim.sessionEvents().postWillPowerOff();
    sim.sessionEvents().postDidWake();
    main.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"power-off", "start after the engines", "quit"}));
    EXPECT_EQ(notes().find("woke from sleep"), std::string::npos);
    EXPECT_FALSE(sim.sessionEvents().holdsInhibitor());
}

TEST(AppCoordinatorInstallation, TheBundleIsTheProgramsFolderAndInstalledMeansAProgramPrefix) {
    EXPECT_EQ(AppCoordinator::bundlePath(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(AppCoordinator::isInstalledInApplications(),
              AppCoordinator::isInstalledPath(AppCoordinator::bundlePath(), platform::files::homeDirectory()));

    const struct {
        const char* path;
        bool installed;
    } cases[] = {
        {"/usr/bin", true},
        {"/usr/local/lib/pellory", true},
        {"/opt/pellory", true},
        {"/opt/pellory/", true},
        {"/home/ana/.local/bin", true},
        {"/home/ana/.local/lib/pellory", true},
        {"/usr", false},
        {"/opt", false},
        {"/usr2/bin", false},
        {"/optional/pellory", false},
        {"/home/ana/.local", false},
        {"/home/ana/src/pellory/build", false},
        {"/home/bob/.local/bin", false},
        {"/tmp/pellory", false},
        {"usr/bin", false},
        {"/usr/../home/ana/pellory", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AppCoordinator::isInstalledPath(c.path, "/home/ana"), c.installed) << c.path;
}

}  // namespace
