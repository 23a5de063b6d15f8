// Each probe run as the real program in a child process, with a temporary HOME.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Pellory/Diagnostics.h"
#include "Pellory/VaultSelfTest.h"
#include "Pellory/tests/BindingFixtures.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/foundation/Environment.h"
#include "PlatformKit/process/ChildProcess.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKit/testing/X11Session.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryHome;

class ProbeProcess : public ::testing::Test {
protected:
    fs::path program() const { return fs::path(PELLORY_PROGRAM); }
    fs::path supportFolder() const { return home_.path() / "data" / "com.veskor.pellory"; }

    // Without a display the program draws offscreen; `x11Display` gives it a real one instead.
    platform::ProcessResult run(std::vector<std::string> arguments, double seconds = 60, bool expectTimeOut = false,
                                bool withDisplay = true, const std::string& x11Display = {}) {
        std::map<std::string, std::string> environment{{"HOME", home_.path().string()},
                                                       {"XDG_DATA_HOME", (home_.path() / "data").string()},
                                                       {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                                                       {"XDG_RUNTIME_DIR", home_.path().string()},
                                                       {"PATH", "/usr/bin:/bin"}};
        // A sanitizer build's child keeps the test's sanitizer settings (its suppressions above all).
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (auto value = platform::environmentVariable(name)) environment[name] = *value;
        for (const auto& [name, value] : extraEnvironment_) environment[name] = value;
        if (!x11Display.empty())
            environment["DISPLAY"] = x11Display;
        else if (withDisplay)
            environment["QT_QPA_PLATFORM"] = "offscreen";
        platform::ProcessRequest request{.executable = program(),
                                         .arguments = std::move(arguments),
                                         .environment = std::move(environment),
                                         .timeout = platform::seconds(seconds)};
        auto result = platform::testing::offMainThread([&] { return platform::runProcess(request); });
        if (!result) {
            ADD_FAILURE() << result.error().description();
            return {};
        }
        EXPECT_EQ(result->timedOut, expectTimeOut);
        return *result;
    }

    void writeMappings(const std::vector<Mapping>& mappings) {
        platform::testing::writeFixtureFile(supportFolder() / "mappings.json", testing::bindingsDocument(mappings));
    }

    TemporaryHome home_;
    // More for the child, such as the session bus it is to use.
    std::map<std::string, std::string> extraEnvironment_;
};

using testing::shortcut;

TEST_F(ProbeProcess, WithoutADisplayTheProgramExplainsAndProbesStillRun) {
    auto result = run({}, 60, false, false);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(
        result.standardError.find("Pellory needs a desktop session, but neither DISPLAY nor WAYLAND_DISPLAY is set."),
        std::string::npos)
        << result.standardError;
    result = run({"--log"}, 60, false, false);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(result.standardOutput.starts_with("The log is empty. Path: ")) << result.standardOutput;
    const auto folder = home_.path() / "icons";
    fs::create_directories(folder);
    result = run({"--render-icons", folder.string()}, 60, false, false);
    EXPECT_EQ(result.exitStatus, 0) << result.standardOutput;
}

TEST_F(ProbeProcess, RenderIconsWritesOneImagePerStyleAndReportsAMissingFolder) {
    const auto folder = home_.path() / "icons";
    fs::create_directories(folder);
    auto result = run({"--render-icons", folder.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError;
    EXPECT_EQ(result.standardOutput,
              "wrote appicon-pellory.png\nwrote appicon-gestures.png\nwrote appicon-command.png\n");
    for (const char* name : {"appicon-pellory.png", "appicon-gestures.png", "appicon-command.png"})
        EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;

    result = run({"--render-icons", (home_.path() / "missing").string()});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.standardOutput.find("could not write appicon-pellory.png: "), std::string::npos)
        << result.standardOutput;
    EXPECT_FALSE(fs::exists(home_.path() / "missing"));
}

TEST_F(ProbeProcess, DiagnoseReportsTheProgramAndItsParent) {
    const auto result = run({"--diagnose", "--log"});
    EXPECT_EQ(result.exitStatus, 0);
    const auto& text = result.standardOutput;
    EXPECT_TRUE(text.starts_with("Pellory diagnostics\n")) << text;
    // Started by another program, as from a terminal: that alone reads what the program would.
    // Without DISPLAY it is outside a desktop session, and as root it reads root's access.
    EXPECT_EQ(text.find("Launched by"), std::string::npos) << text;
    EXPECT_NE(text.find("⚠︎  Outside a desktop session — neither DISPLAY nor WAYLAND_DISPLAY is\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("⚠︎  Running as root, started by “PelloryShellTes”") != std::string::npos,
              ::geteuid() == 0)
        << text;
    // The filter is asked, and its line says what answered; the source's own log lines stay off
    // the terminal, where they would land inside the report.
    EXPECT_NE(text.find("Network filter   : "), std::string::npos) << text;
    EXPECT_EQ(result.standardError.find("Network filter"), std::string::npos) << result.standardError;
    EXPECT_NE(text.find("install folder   : " + program().parent_path().string() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("desktop entry id : com.veskor.pellory\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Event taps:\n  listen-only    : "), std::string::npos) << text;
    EXPECT_NE(text.find("Trackpad:\n  touchpads      : "), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(supportFolder() / "pellory.log"));
}

TEST_F(ProbeProcess, LogOnAMissingLogSaysWhereItWouldBe) {
    const auto result = run({"--log"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "The log is empty. Path: " + (supportFolder() / "pellory.log").string() + "\n");
}

// The vault's self-test never waits for a keyring that is not there: it says so and fails.
TEST_F(ProbeProcess, TheVaultSelfTestWithoutASecretServiceSaysSoAndFails) {
    extraEnvironment_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home_.path() / "no-bus").string();
    const auto result = run({"--vault-selftest"}, 120);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(result.standardOutput.starts_with("Vault self-test\n")) << result.standardOutput;
    const std::string failure =
        "✗ could not store it: The keyring could not be reached. Make sure the desktop's keyring service is "
        "running and try again.\n";
    EXPECT_TRUE(result.standardOutput.ends_with(failure)) << result.standardOutput;
    const auto log = platform::files::readFile(supportFolder() / "pellory.log", platform::files::largestOwnFile);
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("[selftest] " + failure), std::string::npos) << *log;
}

// Against a real keyring: the private Secret Service that run-secret-service-tests.sh starts for
// these tests, never the keyring of whoever runs them.
class SecretServiceVaultSelfTest : public ProbeProcess {
protected:
    void SetUp() override {
        const auto bus = platform::environmentVariable("DBUS_SESSION_BUS_ADDRESS");
        if (!platform::environmentVariable("PELLORY_PRIVATE_SECRET_SERVICE") || !bus)
            GTEST_SKIP() << "Needs the private Secret Service of PlatformKitLinux/tests/run-secret-service-tests.sh; "
                            "the user's own keyring is never touched.";
        extraEnvironment_["DBUS_SESSION_BUS_ADDRESS"] = *bus;
    }
};

// Read before any test moves HOME and its folders into a temporary one.
const std::optional<std::string> sessionDataHome = platform::environmentVariable("XDG_DATA_HOME");

// Every file under `folder` that holds one of `secrets`, byte for byte.
std::vector<std::string> filesHolding(const fs::path& folder, const std::vector<std::string_view>& secrets) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
        if (!entry.is_regular_file(ignored)) continue;
        const auto bytes = platform::files::readFile(entry.path(), platform::files::largestOwnFile);
        if (!bytes) continue;
        for (std::string_view secret : secrets)
            if (bytes->find(secret) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
}

// The keyring the vault's self-test passes on holds the probe's item too; only a missing PAM
// service can fail the probe then.
TEST_F(SecretServiceVaultSelfTest, TheAuthenticationProbeFindsTheSameKeyringHoldingItsItem) {
    const auto selftest = run({"--vault-selftest"}, 120);
    EXPECT_EQ(selftest.exitStatus, 0) << selftest.standardOutput;
    const auto result = run({"--auth-probe"}, 120);
    const auto& out = result.standardOutput;
    EXPECT_NE(out.find("\nkeyring             : holds an item (stored, read back and removed)\n"), std::string::npos)
        << out;
    const bool password = out.find("\nlogin password      : can be asked (PAM)\n") != std::string::npos;
    EXPECT_EQ(result.exitStatus, password ? 0 : 1) << out;
    for (const char* word : {"userPresence", "biometry", "data-protection", "access control"})
        EXPECT_EQ(out.find(word), std::string::npos) << word << out;
}

TEST_F(SecretServiceVaultSelfTest, PassesTwiceInARowAndNoFileHoldsItsSecrets) {
    for (int time = 0; time < 2; ++time) {
        const auto result = run({"--vault-selftest"}, 120);
        EXPECT_EQ(result.exitStatus, 0) << result.standardOutput;
        for (const char* line :
             {"stored under service com.veskor.pellory.selftest.vault\n",
              "✓ the stored bytes contain no secret, no name and no kind\n", "✓ a wrong passphrase is refused\n",
              "✓ the right one gives the value back\n", "  stored under com.veskor.pellory.selftest.vault-open\n",
              "✓ the diagnostic log holds no passphrase and no secret\n"})
            EXPECT_NE(result.standardOutput.find(line), std::string::npos) << line << result.standardOutput;
    }
    const std::vector<std::string_view> secrets{VaultSelfTest::passphrase, VaultSelfTest::dummySecret};
    EXPECT_EQ(filesHolding(home_.path(), secrets), std::vector<std::string>{});
    // The keyring daemon's own files, in the private session's data folder.
    if (sessionDataHome) {
        EXPECT_EQ(filesHolding(*sessionDataHome, secrets), std::vector<std::string>{});
    }
}

// This test build carries no helper it could trust, so the probe reads what it can, says why it
// stops, and fails only when a boost was asked for, saying why. A machine without fans (as most
// test machines are) is told it has nothing to boost, and no boost is advised.
TEST_F(ProbeProcess, TheFanProbePrintsItsReportAndFailsOnlyForABoostItCannotRun) {
    const struct {
        std::vector<std::string> arguments;
        int exitStatus;
    } cases[] = {{{"--fan-probe"}, 0}, {{"--fan-probe", "release"}, 0}, {{"--fan-probe", "3"}, 1}};
    for (const auto& c : cases) {
        const auto result = run(c.arguments);
        const auto& out = result.standardOutput;
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.arguments.back() << out;
        EXPECT_TRUE(out.starts_with("Pellory fan probe\n")) << out;
        EXPECT_NE(out.find("\nDie sensors    : "), std::string::npos) << out;
        EXPECT_EQ(out.find("Asking for Max"), std::string::npos) << out;
        EXPECT_EQ(out.find("fan call record"), std::string::npos) << out;
        const bool fanless = out.find("\n\u2192 This computer shows Pellory no fan") != std::string::npos;
        // The helper's state is told on every machine, fans or not.
        EXPECT_NE(out.find("\nFan helper     : "), std::string::npos) << out;
        if (fanless) {
            EXPECT_EQ(out.find("Choose Boost"), std::string::npos) << out;
        }
        // A boost asked for and not run ends with its reason.
        if (c.exitStatus != 0) {
            EXPECT_NE(out.find("\n\u2717 No boost was tried: "), std::string::npos) << out;
        }
    }
}

// Here no program is in front, so the probe's one line says so; the log gets that line too.
TEST_F(ProbeProcess, SelectionProbeAnnouncesWaitsAndReportsWhatItFound) {
    const auto result = run({"--probe-selection", "0.1"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput,
              "Switch to the app and select some text. Probing in 0s…\n"
              "no frontmost app to ask\n");
    const auto log = platform::files::readFile(supportFolder() / "pellory.log", platform::files::largestOwnFile);
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("[selection] probe: no frontmost app to ask\n"), std::string::npos) << *log;
}

// Without a Secret Service the keyring check fails, and the probe says that is why; every line it
// prints is noted too.
TEST_F(ProbeProcess, OwnerAuthenticationProbeWithoutAKeyringSaysSoAndFails) {
    extraEnvironment_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home_.path() / "no-bus").string();
    const auto result = run({"--auth-probe"}, 120);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(result.standardOutput.starts_with("Owner authentication probe\n" + Diagnostics::rule() +
                                                  "\nlogin password      : "))
        << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("\nkeyring             : FAILED\n"), std::string::npos)
        << result.standardOutput;
    EXPECT_TRUE(result.standardOutput.ends_with("\n\u2717 The vault's unlock shortcut cannot work here: "
                                                "the keyring does not hold its passphrase.\n") ||
                result.standardOutput.ends_with("\n\u2717 The vault's unlock shortcut cannot work here: "
                                                "the login password cannot be asked for.\n"))
        << result.standardOutput;
    const auto log = platform::files::readFile(supportFolder() / "pellory.log", platform::files::largestOwnFile);
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("[selftest] keyring             : FAILED\n"), std::string::npos) << *log;
}

// The reason this machine gives for having no tap, from the first report line that gives one: it
// names what the machine lacks (no X server here; input devices vary from machine to machine).
std::string tapFailureReason(const std::string& output) {
    const std::string lead = "Could not create the event tap: ";
    const auto at = output.find(lead);
    if (at == std::string::npos) return "<no reason in the report>";
    const auto end = output.find('\n', at);
    return output.substr(at + lead.size(), end == std::string::npos ? std::string::npos : end + 1 - at - lead.size());
}

// Without an X server and input devices: the real program must say so, never report success.
TEST_F(ProbeProcess, PostKeyWithoutAnInputBackendSaysItCouldNotPost) {
    const auto result = run({"--post-key", "36", "9"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardOutput, "could not synthesise the event\n");
}

TEST_F(ProbeProcess, TapSelfTestWithoutAnInputBackendFailsAtTheTap) {
    const auto result = run({"--tap-selftest"});
    EXPECT_EQ(result.exitStatus, 1) << result.standardOutput;
    // The reason names what this machine lacks (no X server here; input devices vary by machine).
    const std::string failure =
        "expecting: keyCode=1 modifiers=4 (Alt+S)\n"
        "✗ tap did not start: Could not create the event tap: ";
    const auto at = result.standardOutput.find(failure);
    ASSERT_NE(at, std::string::npos) << result.standardOutput;
    EXPECT_TRUE(result.standardOutput.ends_with(".\n")) << result.standardOutput;
    EXPECT_EQ(result.standardOutput.find('\n', at + failure.size()), result.standardOutput.size() - 1)
        << result.standardOutput;
}

TEST_F(ProbeProcess, TapProbeListsTheBindingsThenReportsTheTapItCouldNotStart) {
    writeMappings({shortcut("Alpha", 0, true), shortcut("", 11, false), shortcut("Beta", 0, true)});
    const auto result = run({"--tap-probe", "0.1"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardOutput,
              "Loaded 3 mapping(s) from disk\n"
              "Hotkey table has 1 entr(y/ies):\n"
              "  Alpha: Ctrl+Alt+A (enabled)\n"
              "  Toggle Keep Awake: Ctrl+Alt+B (disabled)\n"
              "  Beta: Ctrl+Alt+A (enabled)\n"
              "\n"
              "✗ Could not start the tap: Could not create the event tap: " +
                  tapFailureReason(result.standardOutput));
}

// The examples a first launch would seed are read, but nothing is written into the user's data.
TEST_F(ProbeProcess, TapProbeWithoutBindingsReadsTheExamplesAndWritesNothing) {
    const auto result = run({"--tap-probe", "0.1"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(result.standardOutput.starts_with("Loaded ")) << result.standardOutput;
    EXPECT_EQ(result.standardOutput.find("Loaded 0 mapping(s)"), std::string::npos) << result.standardOutput;
    EXPECT_FALSE(fs::exists(supportFolder()));
}

TEST_F(ProbeProcess, TapProbeWithNoEnabledShortcutFails) {
    writeMappings({shortcut("Off", 0, false)});
    const auto result = run({"--tap-probe", "0.1"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardOutput,
              "Loaded 1 mapping(s) from disk\n"
              "Hotkey table has 0 entr(y/ies):\n"
              "  Off: Ctrl+Alt+A (disabled)\n"
              "\n"
              "⚠︎  No enabled keyboard shortcuts — nothing could fire.\n");
}

TEST_F(ProbeProcess, MouseRecorderSelfTestWithoutATapSaysItProvesNothing) {
    const auto result = run({"--mouse-recorder-selftest"});
    EXPECT_EQ(result.exitStatus, 1) << result.standardOutput;
    const std::string report = "Mouse recorder self-test\n" + Diagnostics::rule() +
                               "\n"
                               "tap running: false\n"
                               "✗ the tap never started, so this proves nothing about routing.\n"
                               "  Start an X11 session, quit any other copy, and run it again.\n";
    EXPECT_EQ(result.standardOutput, "    engine: mouse gestures could not start: Could not create the event tap: " +
                                         tapFailureReason(result.standardOutput) + report)
        << result.standardOutput;
    // Every line is noted for a later "--log".
    const auto logged = run({"--log"});
    EXPECT_NE(logged.standardOutput.find("[selftest] tap running: false\n"), std::string::npos)
        << logged.standardOutput;
}

// The real drag through a private X server: standing down, the pad reads it; watching, the
// engine holds the press and gives back only a click.
TEST_F(ProbeProcess, MouseRecorderSelfTestPassesOnAnX11Session) {
    std::string why;
    auto x = platform::testing::X11Session::start(&why);
    if (!x) GTEST_SKIP() << why;
    const auto result = run({"--mouse-recorder-selftest"}, 60, false, true, x->display());
    EXPECT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError;
    const auto& text = result.standardOutput;
    EXPECT_TRUE(text.starts_with("    engine: mouse gestures watching\n")) << text;
    EXPECT_TRUE(
        text.ends_with("\n"
                       "standing down — pad heard: → (1 release, drew=true)\n"
                       "watching      — pad heard: no shape (1 release, drew=false)\n"
                       "\n"
                       "✓ Standing down, the pad reads the drag. Watching, the tap takes it\n"
                       "  first — which is what made a second gesture impossible to add.\n"))
        << text;
    for (const char* note : {"    engine: standing down while a gesture is recorded\n", "    engine: watching again\n",
                             "    engine: mouse gestures stopped\n", "tap running: true\n"})
        EXPECT_NE(text.find(note), std::string::npos) << note;
}

}  // namespace
}  // namespace pellory
