#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>

#include "CoreKit/bindings/BindingCoding.h"
#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "Pellory/Diagnostics.h"
#include "Pellory/RunningBindings.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "Pellory/testing/OtherSystemWords.h"
#include "Pellory/tests/BindingFixtures.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/events/EventTaps.h"
#include "PlatformKit/foundation/BackendChoice.h"
#include "PlatformKit/permissions/Permissions.h"
#include "PlatformKit/services/SystemService.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

using testing::bindingsDocument;
using testing::shortcut;

using platform::testing::SimPlatform;
using platform::testing::TemporaryHome;

std::optional<Diagnostics::Probe> probe(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "/opt/pellory/Pellory");
    return Diagnostics::probeFromArguments(arguments);
}

TEST(DiagnosticsFlags, FirstFlagOfTheFixedOrderWithUsableArgumentsWins) {
    using namespace Diagnostics;
    const struct {
        std::vector<std::string> arguments;
        std::optional<Probe> expected;
    } cases[] = {
        {{}, std::nullopt},
        {{"--log", "--diagnose"}, Diagnose{}},
        // The key by its Linux number: 28 is Enter, 36 J.
        {{"--tap-probe", "3", "--tap-selftest", "--log", "--post-key", "28", "9"},
         PostKey{platform::KeyCodeTable::virtualKeyCode(platform::KeyCodeTable::NamedKey::returnKey), 9}},
        {{"--post-key", "36", "8"}, PostKey{*platform::KeyCodeTable::usLayoutKeyCode(U'j'), 8}},
        {{"--post-key", "36"}, std::nullopt},
        {{"--post-key", "70000", "1"}, std::nullopt},
        {{"--post-key", "-1", "1"}, std::nullopt},
        {{"--post-key", "36", "x", "--tap-selftest"}, TapSelfTest{}},
        {{"--post-key", "36", "--log"}, PrintLog{}},
        {{"--post-key", "65535", "-8"}, std::nullopt},
        {{"--logs"}, std::nullopt},
        {{"--tap-selftest", "--tap-probe"}, TapSelfTest{}},
        {{"--tap-probe"}, TapProbe{15.0}},
        {{"--tap-probe", "2.5"}, TapProbe{2.5}},
        {{"--tap-probe", "abc"}, TapProbe{15.0}},
        {{"--tap-probe", "2.5s"}, TapProbe{15.0}},
        {{"--tap-probe", "nan"}, TapProbe{15.0}},
        {{"--tap-probe", "inf"}, TapProbe{15.0}},
        {{"--tap-probe", "-infinity"}, TapProbe{15.0}},
        {{"--tap-probe", "0"}, TapProbe{15.0}},
        {{"--tap-probe", "-3"}, TapProbe{15.0}},
        {{"--tap-probe", "1e300"}, TapProbe{60.0}},
        {{"--tap-probe", "60"}, TapProbe{60.0}},
        {{"--render-icons", "/tmp"}, RenderIcons{"/tmp"}},
        {{"--render-icons"}, std::nullopt},
        {{"--render-icons", "icons", "--post-key", "28", "1"},
         PostKey{platform::KeyCodeTable::virtualKeyCode(platform::KeyCodeTable::NamedKey::returnKey), 1}},
        {{"--render-icons", "--log"}, RenderIcons{"--log"}},
        {{"--probe-selection"}, SelectionProbe{5.0}},
        {{"--log", "--probe-selection", "2.5"}, SelectionProbe{2.5}},
        {{"--probe-selection", "abc"}, SelectionProbe{5.0}},
        {{"--probe-selection", "inf"}, SelectionProbe{5.0}},
        {{"--probe-selection", "600"}, SelectionProbe{60.0}},
        {{"--render-icons", "/tmp", "--probe-selection"}, RenderIcons{"/tmp"}},
        {{"--probe-selection", "1", "--tap-selftest"}, SelectionProbe{1.0}},
        // Flags whose probe this build lacks keep their place in the order and never launch.
        {{"--mouse-recorder-selftest", "--log"}, PrintLog{}},
        {{"--mouse-recorder-selftest", "--tap-selftest"}, TapSelfTest{}},
        {{"--tap-probe", "--mouse-recorder-selftest"}, MouseRecorderSelfTest{}},
        {{"--auth-probe", "--vault-selftest"}, Diagnostics::VaultSelfTest{}},
        {{"--tap-probe", "--vault-selftest", "--fan-probe"}, Diagnostics::VaultSelfTest{}},
        {{"--tap-probe", "--auth-probe"}, AuthenticationProbe{}},
        // The other system's name for the probe is no flag of this program.
        {{"--touchid-probe"}, std::nullopt},
        {{"--fan-probe", "release"}, FanProbe{std::nullopt, true}},
        {{"--fan-probe", "--tap-probe", "2"}, TapProbe{2.0}},
        {{"--fan-probe"}, FanProbe{}},
        {{"--fan-probe", "2.5"}, FanProbe{2.5, false}},
        {{"--fan-probe", "loud"}, FanProbe{}},
        {{"--fan-probes"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.arguments) joined += a + " ";
        EXPECT_EQ(probe(c.arguments), c.expected) << joined;
    }
}

TEST(DiagnosticsFlags, TapProbeSecondsKeepFiniteValuesWithinTheLimit) {
    EXPECT_EQ(Diagnostics::tapProbeSeconds(0.1), 0.1);
    EXPECT_EQ(Diagnostics::tapProbeSeconds(std::nullopt), 15.0);
    EXPECT_EQ(Diagnostics::tapProbeSeconds(std::numeric_limits<double>::quiet_NaN()), 15.0);
    EXPECT_EQ(Diagnostics::tapProbeSeconds(60.5), 60.0);
}

TEST(DiagnosticsReport, LabelsPutEveryValueInColumnTwenty) {
    EXPECT_EQ(Diagnostics::labelled("version", "1.0 (1)"), "version          : 1.0 (1)");
    EXPECT_EQ(Diagnostics::labelled("desktop entry id", "none"), "desktop entry id : none");
    EXPECT_EQ(Diagnostics::sectionLabelled("listen-only", "OK"), "  listen-only    : OK");
    EXPECT_EQ(Diagnostics::sectionLabelled("active (needed)", "FAILED"), "  active (needed): FAILED");
    EXPECT_EQ(Diagnostics::labelled("keys seen by tap", "0").find('0'), 19u);

    const auto rule = Diagnostics::rule();
    EXPECT_EQ(rule.size(), 60u * 3);
    EXPECT_EQ(rule.find_first_not_of("\xE2\x94\x80"), std::string::npos);
}

TEST(DiagnosticsReport, LoginItemStatusTexts) {
    using platform::LoginItemStatus;
    EXPECT_EQ(Diagnostics::describe(LoginItemStatus::notRegistered), "not registered (off, and available to turn on)");
    EXPECT_EQ(Diagnostics::describe(LoginItemStatus::enabled), "enabled");
    EXPECT_EQ(Diagnostics::describe(LoginItemStatus::requiresApproval),
              "registered, but held back in the desktop's startup settings");
    EXPECT_EQ(Diagnostics::describe(LoginItemStatus::notFound), "NOT FOUND — this copy's program could not be located");
    EXPECT_EQ(Diagnostics::describe(static_cast<LoginItemStatus>(4)), "unrecognised (4)");
    EXPECT_EQ(Diagnostics::describe(static_cast<LoginItemStatus>(-2)), "unrecognised (-2)");
}

// A service manager that knows every unit under one status.
class OneStatusServices final : public platform::SystemServices {
public:
    explicit OneStatusServices(platform::ServiceStatus status) : status_(status) {}
    std::shared_ptr<platform::SystemService> service(std::string_view) override {
        auto service = std::make_shared<platform::SimSystemService>();
        service->setStatus(status_);
        return service;
    }

private:
    platform::ServiceStatus status_;
};

class DiagnoseReport : public ::testing::Test {
protected:
    ~DiagnoseReport() override { platform::installSystemServices(nullptr); }
    TemporaryHome home_;
    SimPlatform sim_;
};

// A report is read as the log is: nothing in it names another system.
void expectNoOtherSystemWords(const std::string& text) {
    for (const auto& line : pellory::testing::linesOf(text))
        for (const auto& word : pellory::testing::otherSystemWordsIn(line))
            ADD_FAILURE() << "\"" << word << "\" in: " << line;
}

TEST_F(DiagnoseReport, AllGrantedReadsAsTheFullReport) {
    sim_.loginItemService().setStatus(platform::LoginItemStatus::enabled);
    platform::installSystemServices(std::make_shared<OneStatusServices>(platform::ServiceStatus::enabled));
    // As a sway session with data control notes them at start.
    platform::noteBackend(platform::Service::windows,
                          {"sway IPC", "WAYLAND_DISPLAY and SWAYSOCK are set, and the compositor answers."});
    platform::noteBackend(platform::Service::shortcuts,
                          {"sway bindings", "The compositor reads the keyboard, so no input access is needed."});
    platform::noteBackend(platform::Service::keystrokes,
                          {"unavailable", "The compositor offers no virtual keyboard to programs."});
    platform::noteBackend(platform::Service::clipboard,
                          {"data control", "The compositor offers data control, so every copy is seen without focus."});
    Diagnostics::Report report;
    // From a terminal in the session, as the settings window says: no warning, and nothing but
    // what a user reads (no fan call record).
    EXPECT_EQ(Diagnostics::diagnose(report, {.launcher = "bash"}, "/opt/pellory",
                                    [] { return "answering, 3 connections seen"; }),
              0);
    EXPECT_EQ(report.text(), "Pellory diagnostics\n" + Diagnostics::rule() +
                                 "\n"
                                 "install folder   : /opt/pellory\n"
                                 "desktop entry id : com.veskor.pellory\n"
                                 "version          : 0.0.0 (0)\n"
                                 "\n"
                                 "Open at login    : enabled\n"
                                 "Fan helper       : ready (systemd starts it when Pellory connects)\n"
                                 "Network filter   : answering, 3 connections seen\n"
                                 "\n"
                                 "Input access     : granted\n"
                                 "Input devices    : granted\n"
                                 "\n"
                                 "Backends:\n"
                                 "  windows        : sway IPC — WAYLAND_DISPLAY and SWAYSOCK are set, and the "
                                 "compositor answers.\n"
                                 "  shortcuts      : sway bindings — The compositor reads the keyboard, so no input "
                                 "access is needed.\n"
                                 "  keystrokes     : unavailable — The compositor offers no virtual keyboard to "
                                 "programs.\n"
                                 "  clipboard      : data control — The compositor offers data control, so every "
                                 "copy is seen without focus.\n"
                                 "\n"
                                 "Event taps:\n"
                                 "  listen-only    : OK\n"
                                 "  active (needed): OK\n"
                                 "\n"
                                 "Trackpad:\n"
                                 "  touchpads      : 1 found\n"
                                 "\n");
    expectNoOtherSystemWords(report.text());
    EXPECT_EQ(sim_.events().tapCount(), 0u);
}

TEST_F(DiagnoseReport, RootOrNoSessionWarnsAndMissingPermissionsAreReported) {
    sim_.bundle().bundleIdentifier = std::nullopt;
    sim_.permissions().setAccessibilityTrusted(false);
    sim_.permissions().setListenEventAccess(platform::ListenEventAccess::unknown);
    sim_.events().setPermissionGranted(false);
    sim_.loginItemService().setStatus(platform::LoginItemStatus::notFound);
    sim_.multitouch().setDeviceList(std::vector<std::optional<std::int32_t>>{});
    Diagnostics::Report report;
    EXPECT_EQ(Diagnostics::diagnose(report, {.launcher = "sudo", .asRoot = true, .inSession = false}, "/opt/pellory"),
              0);
    const auto text = report.text();
    expectNoOtherSystemWords(text);

    EXPECT_TRUE(text.starts_with("Pellory diagnostics\n" + Diagnostics::rule() +
                                 "\n"
                                 "⚠︎  Running as root, started by “sudo” — the results below are root's,\n"
                                 "   not your account's. For a true reading, run it as yourself from a\n"
                                 "   terminal in your desktop session.\n"
                                 "\n"
                                 "⚠︎  Outside a desktop session — neither DISPLAY nor WAYLAND_DISPLAY is\n"
                                 "   set, so the results below are not your desktop's. For a true reading,\n"
                                 "   run it from a terminal in your desktop session.\n"
                                 "\n"
                                 "install folder   : /opt/pellory\n"
                                 "desktop entry id : none\n"))
        << text;
    for (const char* line : {"Open at login    : NOT FOUND — this copy's program could not be located\n",
                             "Fan helper       : unknown (no service manager to ask)\n", "Input access     : denied\n",
                             "Input devices    : unknown (no input devices found)\n", "  listen-only    : FAILED\n",
                             "  active (needed): FAILED\n",
                             // A machine without a touchpad is normal.
                             "  touchpads      : none found (gestures start when one is connected)\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // The advice is the platform's own, each line under the arrow.
    EXPECT_TRUE(
        text.ends_with("  touchpads      : none found (gestures start when one is connected)\n"
                       "\n"
                       "→ Input access is not granted to this account.\n"
                       "  Let your account write to /dev/uinput, then log out and log in again.\n"))
        << text;
}

// Permissions whose advice runs over several paragraphs, as the Linux backend's does.
class ParagraphedAdvice final : public platform::Permissions {
public:
    bool isAccessibilityTrusted() override { return false; }
    void promptForAccessibility() override {}
    platform::ListenEventAccess checkListenEventAccess() override { return platform::ListenEventAccess::denied; }
    bool requestListenEventAccess() override { return false; }
    std::string helpText(platform::PermissionKind) override {
        return "Pellory posts keystrokes through /dev/uinput, which your account cannot write to.\n"
               "\n"
               "KERNEL==\"uinput\", GROUP=\"input\"\n"
               "\n"
               "Pellory also needs a graphical session. Start Pellory from your desktop session.";
    }
    bool openPrivacySettings(platform::PermissionKind) override { return false; }
};

TEST_F(DiagnoseReport, AdviceInParagraphsKeepsEachUnderTheArrow) {
    platform::installPermissions(std::make_shared<ParagraphedAdvice>());
    Diagnostics::Report report;
    Diagnostics::diagnose(report, {.launcher = "systemd"}, "/opt/pellory");
    const auto text = report.text();
    EXPECT_TRUE(
        text.ends_with("\n"
                       "→ Input access is not granted to this account.\n"
                       "  Pellory posts keystrokes through /dev/uinput, which your account cannot write to.\n"
                       "\n"
                       "  KERNEL==\"uinput\", GROUP=\"input\"\n"
                       "\n"
                       "  Pellory also needs a graphical session. Start Pellory from your desktop session.\n"))
        << text;
}

TEST_F(DiagnoseReport, AnUnreadableLauncherAsRootStillWarns) {
    sim_.permissions().setListenEventAccess(platform::ListenEventAccess::denied);
    Diagnostics::Report report;
    Diagnostics::diagnose(report, {.asRoot = true}, "/opt/pellory");
    EXPECT_TRUE(report.text().starts_with("Pellory diagnostics\n" + Diagnostics::rule() +
                                          "\n⚠︎  Running as root — the results below are root's,\n"))
        << report.text();
    EXPECT_NE(report.text().find("Input devices    : denied\n"), std::string::npos);
}

TEST(DiagnosticsProbes, PostKeyPostsDownThenUpWithTheModifierFlags) {
    SimPlatform sim;
    Diagnostics::Report report;
    EXPECT_EQ(Diagnostics::postKey(report, 36, 9), 0);
    sim.events().waitUntilIdle();
    EXPECT_EQ(report.text(), "posted keyCode=36 modifiers=9 (Ctrl+Super+Return)\n");
    const auto delivered = sim.events().delivered();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].type, platform::EventTypes::keyDown);
    EXPECT_EQ(delivered[1].type, platform::EventTypes::keyUp);
    for (const auto& event : delivered) {
        EXPECT_EQ(event.keyCode, 36);
        EXPECT_EQ(event.flags, platform::ModifierFlags::control | platform::ModifierFlags::command);
        EXPECT_EQ(event.sourceUserData, 0);
    }
}

TEST(DiagnosticsProbes, PrintLogPrintsBothGenerationsUnchangedOrSaysWhereTheLogWouldBe) {
    TemporaryHome home;
    DiagnosticLog log(home.path() / "support");
    Diagnostics::Report empty;
    EXPECT_EQ(Diagnostics::printLog(empty, log), 0);
    EXPECT_EQ(empty.text(), "The log is empty. Path: " + (home.path() / "support" / "pellory.log").string() + "\n");

    platform::testing::writeFixtureFile(log.previousFileURL(), "2026-01-01 00:00:00.000 [launch] before\n");
    log.note("launch", "now");
    Diagnostics::Report report;
    EXPECT_EQ(Diagnostics::printLog(report, log), 0);
    const auto text = report.text();
    EXPECT_TRUE(text.starts_with("2026-01-01 00:00:00.000 [launch] before\n")) << text;
    EXPECT_TRUE(text.ends_with(" [launch] now\n")) << text;
    EXPECT_EQ(text, log.contents());
}

// The tap probes over the sim event stream: time passes as the stream and the trigger queue
// drain, never by the clock.
class TapProbes : public ::testing::Test {
protected:
    void settle() {
        sim_.events().waitUntilIdle();
        platform::testing::waitForAllWork();  // the engine's triggers
    }
    void type(std::uint16_t keyCode, std::uint64_t flags) {
        for (auto type : {platform::EventTypes::keyDown, platform::EventTypes::keyUp})
            sim_.events().type(platform::Event{.type = type, .keyCode = keyCode, .flags = flags});
    }
    // What lies in the user's support folder, name by name.
    std::map<std::string, std::string> userData() const {
        std::map<std::string, std::string> files;
        const auto folder = MappingStore::supportDirectory();
        if (!std::filesystem::exists(folder)) return files;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            files[entry.path().filename().string()] = platform::testing::readFixtureFile(entry.path());
        return files;
    }

    TemporaryHome home_;
    SimPlatform sim_;
    DiagnosticLog log_{home_.path() / "log"};
};

TEST_F(TapProbes, TheSelfTestSeesItsKeyAndFiresItsBinding) {
    Diagnostics::Report report;
    const int status = Diagnostics::runTapSelfTest(report, log_, [this](double) { settle(); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(report.text(), "Hotkey self-test\n" + Diagnostics::rule() +
                                 "\n"
                                 "expecting: keyCode=1 modifiers=4 (Alt+S)\n"
                                 "tap started; engine.isRunning = true\n"
                                 "posting a synthetic Alt+S …\n"
                                 "    tap saw: keyCode=1 modifiers=4 match=true\n"
                                 "\n"
                                 "keys seen by tap : 1\n"
                                 "matches fired    : 1\n"
                                 "\n"
                                 "✓ End to end: the tap received the key and fired the mapping.\n");
    // The matched key-down was swallowed; only its key-up reached the applications.
    const auto delivered = sim_.events().delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].type, platform::EventTypes::keyUp);
    EXPECT_EQ(sim_.events().tapCount(), 0u) << "the engine stopped";
}

TEST_F(TapProbes, WithoutAnInputBackendBothProbesGiveThatReasonNotPermissions) {
    sim_.events().setTapsUnavailable("this system has no input backend yet");
    sim_.events().setCanPostEvents(false);
    platform::testing::writeFixtureFile(MappingStore::defaultFileURL(), bindingsDocument({shortcut("Alpha", 0, true)}));
    const std::string reason = "Could not create the event tap: this system has no input backend yet.";

    Diagnostics::Report selfTest;
    EXPECT_EQ(Diagnostics::runTapSelfTest(selfTest, log_, [this](double) { settle(); }), 1);
    EXPECT_TRUE(selfTest.text().ends_with("✗ tap did not start: " + reason + "\n")) << selfTest.text();

    Diagnostics::Report probe;
    EXPECT_EQ(Diagnostics::runTapProbe(probe, 1, [this](double) { settle(); }), 1);
    EXPECT_TRUE(probe.text().ends_with("\n✗ Could not start the tap: " + reason + "\n")) << probe.text();
}

TEST_F(TapProbes, TheTapProbeReportsEveryKeyAndEachFiredBinding) {
    platform::testing::writeFixtureFile(MappingStore::defaultFileURL(),
                                        bindingsDocument({shortcut("Alpha", 0, true), shortcut("", 11, false)}));
    const auto before = userData();
    std::vector<double> waited;
    Diagnostics::Report report;
    const int status = Diagnostics::runTapProbe(report, 3, [&](double seconds) {
        waited.push_back(seconds);
        // The trigger line comes from another thread: each key is settled before the next.
        type(0, platform::ModifierFlags::control | platform::ModifierFlags::option);  // Ctrl+Alt+A: Alpha
        settle();
        type(11, 0);  // B: nothing
        settle();
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(waited, std::vector<double>{3});
    EXPECT_EQ(report.text(),
              "Loaded 2 mapping(s) from disk\n"
              "Hotkey table has 1 entr(y/ies):\n"
              "  Alpha: Ctrl+Alt+A (enabled)\n"
              "  Toggle Keep Awake: Ctrl+Alt+B (disabled)\n"
              "\n"
              "Press your shortcuts now — listening for 3s\n"
              "\n"
              "  Ctrl+Alt+A  MATCH\n"
              "  ★ MATCHED → Alpha → Toggle Keep Awake\n"
              "  B  no match\n"
              "\n"
              "Done.\n");
    EXPECT_EQ(userData(), before) << "the probe wrote into the user's data";
}

// While Pellory runs it holds its own shortcuts: the probe names it, and the binding there, as
// the holder of each; a combination the running copy does not bind is another program's.
TEST_F(TapProbes, TheTapProbeNamesWhoHoldsEachTakenShortcut) {
    const auto ctrlAlt = platform::ModifierFlags::control | platform::ModifierFlags::option;
    platform::testing::writeFixtureFile(MappingStore::defaultFileURL(),
                                        bindingsDocument({shortcut("Alpha", 0, true), shortcut("Mousepad", 40, true)}));
    sim_.events().holdElsewhere({.keyDowns = {{.keyCode = 40, .flags = ctrlAlt}, {.keyCode = 0, .flags = ctrlAlt}}});
    const RunningBindings running{.pid = 1234,
                                  .bindings = {{HotkeySpec{40, Modifiers(12)}, "Open app → Mousepad"},
                                               {HotkeySpec{11, Modifiers(12)}, "Toggle Keep Awake"}}};
    const std::string loaded =
        "Loaded 2 mapping(s) from disk\n"
        "Hotkey table has 2 entr(y/ies):\n"
        "  Alpha: Ctrl+Alt+A (enabled)\n"
        "  Mousepad: Ctrl+Alt+K (enabled)\n"
        "\n";
    const struct {
        const char* name;
        std::optional<RunningBindings> answer;
        std::string expected;
    } cases[] = {
        {"the running copy answers", running,
         loaded + "Ctrl+Alt+A is held by another program, so “Alpha” cannot fire while it does.\n"
                  "Ctrl+Alt+K is held by the running Pellory (pid 1234): it is bound to “Open app → Mousepad”.\n"
                  "Quit the running Pellory (pid 1234) to test its shortcuts here.\n"
                  "\n"
                  "Press your shortcuts now — listening for 1s\n"
                  "\n"
                  "  Ctrl+Alt+K  held by the running Pellory (pid 1234)\n"
                  "  Ctrl+Alt+A  held by another program\n"
                  "\n"
                  "Done.\n"},
        {"no copy answers", std::nullopt,
         loaded + "Ctrl+Alt+A is held by another program, so “Alpha” cannot fire while it does.\n"
                  "Ctrl+Alt+K is held by another program, so “Mousepad” cannot fire while it does.\n"
                  "\n"
                  "Press your shortcuts now — listening for 1s\n"
                  "\n"
                  "  Ctrl+Alt+K  held by another program\n"
                  "  Ctrl+Alt+A  held by another program\n"
                  "\n"
                  "Done.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        Diagnostics::Report report;
        const int status = Diagnostics::runTapProbe(
            report, 1,
            [&](double) {
                type(40, ctrlAlt);
                settle();
                type(0, ctrlAlt);
                settle();
            },
            [&] {
                ++asked;
                return c.answer;
            });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(report.text(), c.expected);
    }
}

TEST(RunningBindingsTest, TheAnswerCarriesTheEnabledShortcutsAndReadsBackTheSame) {
    Mapping named = testing::shortcut("Editor", 40, true);
    named.action = ActionSpec::launchOrActivate("org.xfce.mousepad");
    Mapping unnamed = testing::shortcut("", 0, true);
    unnamed.name = "";
    const auto running = RunningBindings::of(
        77, {named, unnamed, testing::shortcut("Off", 11, false), testing::shortcut("Line\nbreak", 1, true)});
    EXPECT_EQ(running,
              (RunningBindings{.pid = 77,
                               .bindings = {{HotkeySpec{0, Modifiers(12)}, "Toggle Keep Awake"},
                                            {HotkeySpec{1, Modifiers(12)}, "Line\nbreak → Toggle Keep Awake"},
                                            {HotkeySpec{40, Modifiers(12)}, "Editor → Open org.xfce.mousepad"}}}));
    const std::string text = running.encoded();
    EXPECT_EQ(text,
              "pid 77\n"
              "key 0 12 Toggle Keep Awake\n"
              "key 1 12 Line break → Toggle Keep Awake\n"
              "key 40 12 Editor → Open org.xfce.mousepad\n");
    auto back = RunningBindings::decode(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pid, 77);
    EXPECT_EQ(back->describe({40, Modifiers(12)}), "Editor → Open org.xfce.mousepad");
    EXPECT_EQ(back->describe({40, Modifiers(4)}), std::nullopt);
    EXPECT_EQ(RunningBindings::decode("pid 5\n"), (RunningBindings{.pid = 5, .bindings = {}}));
}

// An answer that is cut short or is not one (an older copy's silence, a stranger) names nobody.
TEST(RunningBindingsTest, WhatIsNotAnAnswerNamesNobody) {
    for (const char* text :
         {"", "pid 5", "pid 0\n", "pid -3\n", "pid x\n", "pid 5 6\n", "reopen\n", "pid 5\nkey 40 12 Cut",
          "pid 5\nkey 40\n", "pid 5\nkey 70000 12 Big\n", "pid 5\nkey 40 x Name\n", "pid 5\nbutton 1 12 Name\n"})
        EXPECT_EQ(RunningBindings::decode(text), std::nullopt) << text;
}

// A probe changes nothing the user owns: no examples are seeded where there was no document,
// and an unreadable one is neither moved aside nor written over.
TEST_F(TapProbes, TheTapProbeLeavesTheUsersBindingsAsItFoundThem) {
    const struct {
        const char* name;
        std::optional<std::string> document;
    } cases[] = {{"no document", std::nullopt}, {"unreadable document", "{ not json"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(MappingStore::supportDirectory());
        if (c.document) platform::testing::writeFixtureFile(MappingStore::defaultFileURL(), *c.document);
        const auto before = userData();
        Diagnostics::Report report;
        EXPECT_EQ(Diagnostics::runTapProbe(report, 1, [this](double) { settle(); }), 1);
        EXPECT_TRUE(report.text().starts_with("Loaded 0 mapping(s) from disk\n")) << report.text();
        EXPECT_EQ(userData(), before);
    }
}

TEST(DiagnosticsProbes, AFlagWithoutItsProbeSaysSoAndFails) {
    Diagnostics::Report report;
    EXPECT_EQ(Diagnostics::notBuilt(report, "--fan-probe"), 1);
    EXPECT_EQ(report.text(), "This build of Pellory has no probe for --fan-probe.\n");
}

}  // namespace
}  // namespace pellory
