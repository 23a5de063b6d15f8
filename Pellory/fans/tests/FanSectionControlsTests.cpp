// The Fans section's controls against a fan helper that answers as each test tells it: the boost
// picker and the hand-back of fans that the helper has no record of.
#include <unistd.h>

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FanKit/DaemonInstaller.h"
#include "FanKit/FanController.h"
#include "FanKit/FanMonitor.h"
#include "FanKit/tests/HelperStandIns.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/FanWiring.h"
#include "Pellory/fans/FanSection.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/testing/ViewInspection.h"
#include "Pellory/ui/panels/Toast.h"
#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/fans/SimSMC.h"
#include "PlatformKit/fans/SimTemperatureSensors.h"
#include "PlatformKit/services/SystemService.h"
#include "signing/CodeIdentity.h"
#include "signing/PeerChecks.h"

using namespace pellory;
using platform::ServiceStatus;
using platform::SimSMC;
using FanKind = FanController::State::Kind;

namespace {

namespace fs = std::filesystem;

class FanSectionControlsTest : public ::testing::Test, public pellory::testing::ShellTestbed {
public:
    FanSectionControlsTest() {
        smc->setFans({SimSMC::Fan{.actual = 1800}, SimSMC::Fan{.actual = 2000}});
        sensors->set({"die0", "Package"}, 61);
        service->setStatus(ServiceStatus::enabled);
        helper.cdhash = CodeIdentity::cdHash(self);
    }
    ~FanSectionControlsTest() override {
        view.reset();
        if (coordinator) coordinator->quit();
        coordinator.reset();
        settle();
        fs::remove_all(folder);
    }

    // A coordinator whose controller reaches the stand-in helper, which this test program is.
    void launch() {
        coordinator = AppCoordinator::create(
            {.defaults = std::make_shared<platform::Defaults>(defaultsDomain),
             .diagnostics = diagnostics,
             .toast = shell.toast,
             .mappingsFile = mappingsFile,
             .systemVersion = "6.1",
             .fanTransport = [this] { return std::make_shared<pellory::testing::FanConnection>(smc); },
             .dieSensors = sensors,
             .makeFanControl =
                 [this](const FanMonitor::TransportFactory& fans, DiagnosticLog& log) {
                     FanController::Options options;
                     options.log = &log;
                     options.clientOptions = [this](const FanHelperBundle& b) {
                         return FanHelperClient::Options{
                             folder / "fanhelper.sock",
                             PeerChecks::serverRunning(::geteuid(), {CodeIdentity::cdHash(b.helperURL), std::nullopt},
                                                       "the fan helper")};
                     };
                     return FanController::make(
                         std::make_shared<DaemonInstaller>(service), FanHelperBundle{"", self, "1"},
                         [fans] { return FanController::readHasFans(fans); },
                         [fans] { return FanController::readManualFans(fans); }, {}, std::move(options));
                 }});
        coordinator->confirmHandBackAnyway = [this] {
            ++confirmations;
            return confirmAnswer;
        };
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            platform::testing::waitForAllWork();  // the service, the fans and the helper's calls
            main.runUntilIdle();
        }
    }
    bool until(const std::function<bool()>& done, double limit = 30) {
        for (double elapsed = 0; elapsed <= limit; elapsed += 0.25) {
            settle();
            if (done()) return true;
            main.advance(platform::seconds(0.25));
        }
        return false;
    }
    void show() {
        view.reset(makeFanSection(coordinator, shell.toast));
        ASSERT_NE(view, nullptr);
        view->show();
        // Showing asks for the first sample; the section draws its controls once it is in.
        ASSERT_TRUE(until([&] { return coordinator->fans()->hasRead(); }));
        settle();
    }
    FanController& control() { return *coordinator->fanControl(); }
    // The picker's steps as shown: label, and whether it is the chosen one.
    std::vector<std::pair<std::string, bool>> steps() {
        std::vector<std::pair<std::string, bool>> shown;
        auto* picker = view->findChild<QWidget*>(QStringLiteral("fan-speed"));
        if (!picker) return shown;
        for (auto* step : picker->findChildren<QPushButton*>())
            if (step->isVisible()) shown.emplace_back(step->text().toStdString(), step->isChecked());
        return shown;
    }
    QPushButton* step(FanPreset preset) {
        auto* picker = view->findChild<QWidget*>(QStringLiteral("fan-speed"));
        return picker ? picker->findChild<QPushButton*>(QString::fromUtf8(id(preset).data())) : nullptr;
    }
    std::string stepDetail() {
        auto* label = view->findChild<QLabel*>(QStringLiteral("step-detail"));
        return label ? label->text().toStdString() : std::string();
    }
    std::optional<std::pair<std::string, std::optional<std::string>>> toast() const {
        const auto shown = shell.toast.viewForTesting();
        if (!shown) return std::nullopt;
        return std::pair{shown->message, shown->detail};
    }
    std::size_t calls(FanHelperSelector selector) { return std::ranges::count(helper.seen(), selector); }
    // Fans found in manual mode at launch are handed back from the section's own button; what the
    // helper answers decides the state that follows.
    void handBackFansFoundInManualMode() {
        smc->setFans({SimSMC::Fan{.actual = 3000, .target = 3000, .mode = 1},
                      SimSMC::Fan{.actual = 3000, .target = 3000, .mode = 1}});
        launch();
        show();
        control().refresh();
        ASSERT_TRUE(until([&] { return control().canHandBackFans(); }));
        settle();
        auto* handBack = view->findChild<QPushButton*>(QStringLiteral("hand-back"));
        ASSERT_NE(handBack, nullptr);
        EXPECT_EQ(handBack->text().toStdString(), "Hand the Fans Back to the System");
        handBack->click();
        ASSERT_TRUE(until([&] { return calls(FanHelperSelector::releaseFans) == 1 && control().status(); }));
        settle();
    }

    // The helper's socket folder, made before the stand-in listens in it.
    fs::path folder = [] {
        char pattern[] = "/tmp/fansection-controls-XXXXXX";
        fs::path made = ::mkdtemp(pattern);
        fs::permissions(made, fs::perms::owner_all);
        return made;
    }();
    fs::path self = platform::ownExecutablePath().value_or(fs::path{});
    pellory::testing::StandInHelper helper{folder};
    std::shared_ptr<SimSMC> smc = std::make_shared<SimSMC>();
    std::shared_ptr<platform::SimTemperatureSensors> sensors = std::make_shared<platform::SimTemperatureSensors>();
    std::shared_ptr<platform::SimSystemService> service = std::make_shared<platform::SimSystemService>();
    std::shared_ptr<AppCoordinator> coordinator;
    std::unique_ptr<QWidget> view;
    int confirmations = 0;
    bool confirmAnswer = false;
};

TEST_F(FanSectionControlsTest, ThePickerOffersEveryStepWithItsSentenceAndAChosenStepGoesToTheController) {
    launch();
    show();
    EXPECT_EQ(steps(), (std::vector<std::pair<std::string, bool>>{
                           {"Auto", true}, {"25%", false}, {"50%", false}, {"Max", false}}));
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("fan-speed"))->isEnabled());
    EXPECT_EQ(stepDetail(), "On Auto, the system decides how fast the fans turn.");

    const struct {
        FanPreset preset;
        const char* label;
        std::string detail;
        FanKind settled;
    } cases[] = {
        {FanPreset::boost25, "25%",
         "Boost 25% holds each fan at least a quarter of the way up its range: 2,400 \u00B7 2,400 rpm, and faster "
         "when the chip is hot.",
         FanKind::boosting},
        {FanPreset::max, "Max", "Max runs every fan at its maximum: 6,000 \u00B7 6,000 rpm.", FanKind::boosting},
        {FanPreset::boost50, "50%",
         "Boost 50% holds each fan at least halfway up its range: 3,600 \u00B7 3,600 rpm, and faster when the chip "
         "is hot.",
         FanKind::boosting},
        {FanPreset::automatic, "Auto", "On Auto, the system decides how fast the fans turn.", FanKind::ready},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto applies = calls(FanHelperSelector::apply);
        auto* chosen = step(c.preset);
        ASSERT_NE(chosen, nullptr);
        chosen->click();
        // The controller has the choice at once, and the section says what it does.
        EXPECT_EQ(control().preset(), c.preset);
        EXPECT_EQ(stepDetail(), c.detail);
        // A boost reaches the helper as the step's request; Auto hands the fans back.
        const auto asked = FanJudgments::request(c.preset);
        ASSERT_TRUE(until([&] {
            const auto& status = control().status();
            return control().state().kind == c.settled && status && status->request == asked;
        }));
        EXPECT_EQ(control().preset(), c.preset);
        EXPECT_EQ(calls(FanHelperSelector::apply), applies + (asked ? 1 : 0));
        const auto shown = steps();
        ASSERT_EQ(shown.size(), 4u);
        for (const auto& [label, checked] : shown) EXPECT_EQ(checked, label == c.label) << label;
    }
}

TEST_F(FanSectionControlsTest, InSafeHoldThePickerOffersOnlyAutoBesideABoostStillChosen) {
    // The helper could not hand the fans back and holds them on its safety curve; a boost asked
    // for meanwhile waits for its answer.
    FanHelperReply::Status safeHold;
    safeHold.state = FanHelperReply::Status::State::safeHold;
    safeHold.safeHold = true;
    safeHold.fans = {{0, 3000, 1200, 6000, 3000, 1}, {1, 3000, 1200, 6000, 3000, 1}};
    safeHold.setByPellory = std::vector<std::int64_t>{0, 1};
    helper.instead = [safeHold](const FanHelperCall& call) -> std::optional<std::string> {
        if (call.selector == FanHelperSelector::status) return FanHelperReply::encode(safeHold);
        if (call.selector == FanHelperSelector::releaseFans)
            return FanHelperReply::encode(
                FanHelperReply::ReleaseResult{false, {}, FanReason::safeHold, safeHold, std::nullopt});
        return std::nullopt;
    };
    helper.hold = {FanHelperSelector::apply};
    handBackFansFoundInManualMode();
    ASSERT_EQ(control().state().kind, FanKind::safeHold);
    auto* picker = view->findChild<QWidget*>(QStringLiteral("fan-speed"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(steps(), (std::vector<std::pair<std::string, bool>>{
                           {"Auto", true}, {"25%", false}, {"50%", false}, {"Max", false}}));
    EXPECT_FALSE(picker->isEnabled()) << "nothing to leave, and no boost can start";

    // A boost chosen elsewhere (a binding, the menu) while the helper holds the fans safe.
    control().select(FanPreset::boost50);
    picker = view->findChild<QWidget*>(QStringLiteral("fan-speed"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(steps(), (std::vector<std::pair<std::string, bool>>{{"Auto", false}, {"50%", true}}));
    EXPECT_TRUE(picker->isEnabled()) << "the user can still leave the boost";
    view->resize(560, view->sizeHint().height());
    pellory::testing::saveScreenshot(view.get(), "fans-section-safe-hold");
    EXPECT_EQ(stepDetail(),
              "Boost 50% holds each fan at least halfway up its range: 3,600 \u00B7 3,600 rpm, and faster when the "
              "chip is hot.");

    step(FanPreset::automatic)->click();
    EXPECT_EQ(control().preset(), FanPreset::automatic);
    EXPECT_EQ(steps().size(), 4u);
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("fan-speed"))->isEnabled());
    EXPECT_EQ(stepDetail(), "On Auto, the system decides how fast the fans turn.");
}

TEST_F(FanSectionControlsTest, FansWithoutARecordGoBackOnlyWhenTheUserConfirmsTheDialog) {
    // Another program left both fans in manual mode; the helper has no record of setting them.
    FanHelperReply::Status foreign;
    foreign.fans = {{0, 3000, 1200, 6000, 3000, 1}, {1, 3000, 1200, 6000, 3000, 1}};
    foreign.setByPellory = std::vector<std::int64_t>{};
    // Called on the helper's own thread, one call at a time.
    helper.instead = [foreign, released = false](const FanHelperCall& call) mutable -> std::optional<std::string> {
        auto now = foreign;
        if (released)
            for (auto& fan : now.fans) fan.mode = 0;
        if (call.selector == FanHelperSelector::status) return FanHelperReply::encode(now);
        // Only its own fans go back on a plain hand-back: these it leaves as they are.
        if (call.selector == FanHelperSelector::releaseFans)
            return FanHelperReply::encode(
                FanHelperReply::ReleaseResult{false, {}, FanReason::anotherApp, now, std::nullopt});
        if (call.selector == FanHelperSelector::releaseUnrecordedFans) {
            released = true;
            for (auto& fan : now.fans) fan.mode = 0;
            return FanHelperReply::encode(
                FanHelperReply::ReleaseResult{true, {0, 1}, std::nullopt, now, std::vector<std::int64_t>{0, 1}});
        }
        return std::nullopt;
    };
    handBackFansFoundInManualMode();
    ASSERT_TRUE(control().canHandBackAnyway());
    EXPECT_EQ(control().state().kind, FanKind::anotherAppControls);
    shell.toast.show("-", Toast::Kind::done);

    auto* anyway = view->findChild<QPushButton*>(QStringLiteral("hand-back-anyway"));
    ASSERT_NE(anyway, nullptr);
    EXPECT_EQ(anyway->text().toStdString(), "Hand Back Anyway\u2026");
    // Cancel: the dialog was asked, and nothing else happens.
    confirmAnswer = false;
    anyway->click();
    settle();
    EXPECT_EQ(confirmations, 1);
    EXPECT_EQ(toast()->first, "-");
    EXPECT_EQ(calls(FanHelperSelector::releaseUnrecordedFans), 0u);
    EXPECT_TRUE(control().canHandBackAnyway());

    // "Hand Back Anyway": the helper is asked to let every manual fan go, and the section says so.
    anyway = view->findChild<QPushButton*>(QStringLiteral("hand-back-anyway"));
    ASSERT_NE(anyway, nullptr);
    confirmAnswer = true;
    anyway->click();
    EXPECT_EQ(confirmations, 2);
    EXPECT_EQ(toast(), (std::pair<std::string, std::optional<std::string>>{"Handing the fans back",
                                                                           "Pellory has no record of setting them"}));
    ASSERT_TRUE(until([&] { return calls(FanHelperSelector::releaseUnrecordedFans) == 1; }));
    ASSERT_TRUE(until([&] { return !control().canHandBackAnyway(); }));
    settle();
    EXPECT_EQ(view->findChild<QPushButton*>(QStringLiteral("hand-back-anyway")), nullptr);
}

// What the program asks in place of the tests' answer.
TEST(HandBackAnywayAlert, AsksTheQuestionSaysWhatItDoesAndDefaultsToCancel) {
    const auto box = handBackAnywayAlert();
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->text().toStdString(), "Hand these fans back to the system anyway?");
    EXPECT_EQ(box->informativeText().toStdString(), FanController::handBackAnywayDetail);
    std::vector<std::pair<std::string, QMessageBox::ButtonRole>> buttons;
    for (auto* button : box->buttons())
        buttons.emplace_back(button->text().remove(QLatin1Char('&')).toStdString(), box->buttonRole(button));
    std::ranges::sort(buttons);
    EXPECT_EQ(buttons, (std::vector<std::pair<std::string, QMessageBox::ButtonRole>>{
                           {"Cancel", QMessageBox::RejectRole}, {"Hand Back Anyway", QMessageBox::DestructiveRole}}));
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->buttonRole(box->defaultButton()), QMessageBox::RejectRole);
}

}  // namespace
