#include <gtest/gtest.h>

#include <limits>

#include "CoreKit/DiagnosticLog.h"
#include "Pellory/Diagnostics.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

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
        {{"--tap-probe", "3", "--tap-selftest", "--log", "--post-key", "36", "9"}, PostKey{36, 9}},
        {{"--post-key", "36"}, std::nullopt},
        {{"--post-key", "70000", "1"}, std::nullopt},
        {{"--post-key", "-1", "1"}, std::nullopt},
        {{"--post-key", "36", "x", "--tap-selftest"}, TapSelfTest{}},
        {{"--post-key", "36", "--log"}, PrintLog{}},
        {{"--post-key", "65535", "-8"}, PostKey{65535, -8}},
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
        {{"--render-icons", "icons", "--post-key", "36", "1"}, PostKey{36, 1}},
        {{"--render-icons", "--log"}, RenderIcons{"--log"}},
        {{"--probe-selection"}, std::nullopt},
        {{"--fan-probe", "release"}, std::nullopt},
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
    EXPECT_EQ(Diagnostics::labelled("Input Monitoring", "denied"), "Input Monitoring : denied");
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
    EXPECT_EQ(Diagnostics::describe(LoginItemStatus::requiresApproval), "registered, but held back in System Settings");
    EXPECT_EQ(Diagnostics::describe(LoginItemStatus::notFound), "NOT FOUND — the system will not accept this copy");
    EXPECT_EQ(Diagnostics::describe(static_cast<LoginItemStatus>(4)), "unrecognised (4)");
    EXPECT_EQ(Diagnostics::describe(static_cast<LoginItemStatus>(-2)), "unrecognised (-2)");
}

class DiagnoseReport : public ::testing::Test {
protected:
    TemporaryHome home_;
    SimPlatform sim_;
};

TEST_F(DiagnoseReport, AllGrantedReadsAsTheFullReport) {
    sim_.loginItemService().setStatus(platform::LoginItemStatus::enabled);
    Diagnostics::Report report;
    EXPECT_EQ(Diagnostics::diagnose(report, "systemd", "/opt/pellory"), 0);
    EXPECT_EQ(report.text(),
              "Pellory diagnostics\n" + Diagnostics::rule() +
                  "\n"
                  "bundle path      : /opt/pellory\n"
                  "bundle id        : com.veskor.pellory\n"
                  "version          : 0.0.0 (0)\n"
                  "\n"
                  "Open at login    : enabled\n"
                  "\n"
                  "Accessibility    : GRANTED\n"
                  "Input Monitoring : GRANTED\n"
                  "\n"
                  "Event taps:\n"
                  "  listen-only    : OK\n"
                  "  active (needed): OK\n"
                  "\n"
                  "Trackpad:\n"
                  "  MTTouch size   : 96 (OK)\n"
                  "\n");
    EXPECT_EQ(sim_.events().tapCount(), 0u);
}

TEST_F(DiagnoseReport, AnotherParentWarnsAndMissingPermissionsAreReported) {
    sim_.bundle().bundleIdentifier = std::nullopt;
    sim_.permissions().setAccessibilityTrusted(false);
    sim_.permissions().setListenEventAccess(platform::ListenEventAccess::unknown);
    sim_.events().setPermissionGranted(false);
    sim_.loginItemService().setStatus(platform::LoginItemStatus::notFound);
    Diagnostics::Report report;
    EXPECT_EQ(Diagnostics::diagnose(report, "bash", "/opt/pellory"), 0);
    const auto text = report.text();

    EXPECT_TRUE(text.starts_with("Pellory diagnostics\n" + Diagnostics::rule() +
                                 "\n"
                                 "⚠︎  Launched by bash — the results below may reflect\n"
                                 "   bash's permissions, not Pellory's own. For a true\n"
                                 "   reading, launch Pellory normally and check the Settings window.\n"
                                 "\n"
                                 "bundle path      : /opt/pellory\n"
                                 "bundle id        : nil\n"))
        << text;
    for (const char* line : {"Open at login    : NOT FOUND — the system will not accept this copy\n",
                             "Accessibility    : denied\n", "Input Monitoring : unknown (never asked)\n",
                             "  listen-only    : FAILED\n", "  active (needed): FAILED\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(text.ends_with("  MTTouch size   : 96 (OK)\n"
                               "\n"
                               "→ Accessibility is not granted to THIS binary.\n"
                               "  If the switch is already on in System Settings, the entry belongs to a\n"
                               "  different build: an ad-hoc signature changes on every rebuild, so the\n"
                               "  old grant no longer matches. Remove Pellory from the list with “−”,\n"
                               "  then add it again, or sign with a stable identity.\n"))
        << text;
}

TEST_F(DiagnoseReport, AnUnreadableParentLeavesTheWarningOut) {
    sim_.permissions().setListenEventAccess(platform::ListenEventAccess::denied);
    Diagnostics::Report report;
    Diagnostics::diagnose(report, "", "/opt/pellory");
    EXPECT_EQ(report.text().find("Launched by"), std::string::npos);
    EXPECT_NE(report.text().find("Input Monitoring : denied\n"), std::string::npos);
}

TEST(DiagnosticsProbes, PostKeyPostsDownThenUpWithTheModifierFlags) {
    SimPlatform sim;
    Diagnostics::Report report;
    EXPECT_EQ(Diagnostics::postKey(report, 36, 9), 0);
    sim.events().waitUntilIdle();
    EXPECT_EQ(report.text(), "posted keyCode=36 modifiers=9 (⌃⌘↩)\n");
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

}  // namespace
}  // namespace pellory
