#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FanKit/DaemonInstaller.h"
#include "FanKit/FanController.h"
#include "FanKit/FanMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/fans/FanSection.h"
#include "Pellory/testing/OtherSystemWords.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/testing/ViewInspection.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/fans/SimSMC.h"
#include "PlatformKit/fans/SimTemperatureSensors.h"
#include "PlatformKit/services/SystemService.h"

using namespace pellory;
using FanSectionModel::FanRow;
using FanSectionModel::StateAction;
using platform::ServiceStatus;
using platform::SimSMC;

namespace {

class FanSectionViewTest : public ::testing::Test, public pellory::testing::ShellTestbed {
public:
    FanSectionViewTest() {
        smc->setFans({SimSMC::Fan{.actual = 1800}, SimSMC::Fan{.actual = 2000}});
        sensors->set({"die0", "Package"}, 61);
        sensors->set({"die1", "Core 0"}, 58);
    }
    ~FanSectionViewTest() override {
        view.reset();
        coordinator.reset();
        settle();
    }

    // A coordinator over the sim fans; `withHelper` false is a copy that carries no fan helper.
    void launch(bool withHelper = true) {
        coordinator = AppCoordinator::create(
            {.defaults = std::make_shared<platform::Defaults>(defaultsDomain),
             .diagnostics = diagnostics,
             .toast = shell.toast,
             .mappingsFile = mappingsFile,
             .systemVersion = "6.1",
             // Each reader its own connection to the same fans, as on a real machine: one
             // closing its connection must not cut another's read short.
             .fanTransport =
                 [this] {
                     auto own = std::make_shared<SimSMC>();
                     own->setFans(smc->fans());
                     own->failOpen(openFailure);
                     return own;
                 },
             .dieSensors = sensors,
             .makeFanControl =
                 [this, withHelper](const FanMonitor::TransportFactory& fans, DiagnosticLog& log) {
                     std::optional<FanHelperBundle> bundle;
                     if (withHelper) bundle = FanHelperBundle{"", "/nonexistent/PelloryFanHelper", "1"};
                     return FanController::make(
                         std::make_shared<DaemonInstaller>(service), bundle,
                         [fans] { return FanController::readHasFans(fans); },
                         [fans] { return FanController::readManualFans(fans); }, {},
                         FanController::Options{.log = &log});
                 }});
        coordinator->confirmHandBackAnyway = [] { return false; };
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            platform::testing::waitForAllWork();  // the service, the fans and the helper's calls
            main.runUntilIdle();
        }
    }
    FanSectionModel::Model read() {
        coordinator->fans()->refresh();
        settle();
        return FanSectionModel::model(*coordinator->fans(), *coordinator->fanControl());
    }
    void show() {
        view.reset(makeFanSection(coordinator, shell.toast));
        ASSERT_NE(view, nullptr);
        view->show();
        settle();
    }
    template <class W>
    W* child(const char* name) {
        return view->findChild<W*>(QString::fromLatin1(name));
    }

    std::shared_ptr<SimSMC> smc = std::make_shared<SimSMC>();
    // Every reader's connection fails to open so: a machine without a fan controller.
    std::optional<platform::SMCOpenFailure> openFailure;
    std::shared_ptr<platform::SimTemperatureSensors> sensors = std::make_shared<platform::SimTemperatureSensors>();
    std::shared_ptr<platform::SimSystemService> service = std::make_shared<platform::SimSystemService>();
    std::shared_ptr<AppCoordinator> coordinator;
    std::unique_ptr<QWidget> view;
};

TEST_F(FanSectionViewTest, RowsFollowTheFansTheSensorsAndWhetherTheFansAreHeld) {
    const struct {
        const char* name;
        std::vector<SimSMC::Fan> fans;
        bool dropSensors;
        std::vector<FanRow> rows;
        std::string temperature;
        std::optional<std::string> sensorLine;
    } cases[] = {
        {"one fan",
         {SimSMC::Fan{.actual = 1800}},
         false,
         {{"Fan", "1,800 rpm", "1,200\u20136,000 rpm", 0.125}},
         "61 \u00B0C",
         "Hottest of 2 die sensors"},
        {"two fans",
         {SimSMC::Fan{.actual = 1200}, SimSMC::Fan{.actual = 6000}},
         false,
         {{"Fan 1", "1,200 rpm", "1,200\u20136,000 rpm", 0}, {"Fan 2", "6,000 rpm", "1,200\u20136,000 rpm", 1}},
         "61 \u00B0C",
         "Hottest of 2 die sensors"},
        {"a stopped fan held in manual mode",
         {SimSMC::Fan{.actual = 0, .target = 1200, .mode = 1}},
         true,
         {{"Fan", "0 rpm", "Spinning up to 1,200 rpm", 0}},
         "Unavailable",
         std::nullopt},
        {"a stopped fan on automatic",
         {SimSMC::Fan{.actual = 0, .target = 1200, .mode = 0}},
         true,
         {{"Fan", "0 rpm", "1,200\u20136,000 rpm", 0}},
         "Unavailable",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        coordinator.reset();
        smc = std::make_shared<SimSMC>();
        smc->setFans(c.fans);
        sensors = std::make_shared<platform::SimTemperatureSensors>();
        if (!c.dropSensors) {
            sensors->set({"die0", "Package"}, 61);
            sensors->set({"die1", "Core 0"}, 58);
        }
        service->setStatus(ServiceStatus::enabled);
        launch();
        const auto m = read();
        EXPECT_FALSE(m.reading);
        EXPECT_EQ(m.fans, c.rows);
        EXPECT_EQ(m.temperature, c.temperature);
        EXPECT_EQ(m.sensorLine, c.sensorLine);
        EXPECT_EQ(m.footnote, FanSectionModel::footnote);
    }
}

// A machine whose hardware monitors show no fan, or that has no fan controller at all, shows the
// chip's temperature where a sensor answers and nothing about boosts, a helper or a missing reading.
TEST_F(FanSectionViewTest, AComputerWithoutFansShowsOnlyWhatItHas) {
    const struct {
        const char* name;
        bool controller;
        bool sensor;
    } cases[] = {
        {"no fans, a chip sensor", true, true},
        {"no fans, no chip sensor", true, false},
        {"no fan controller, a chip sensor", false, true},
        {"no fan controller, no chip sensor", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.reset();
        coordinator.reset();
        smc = std::make_shared<SimSMC>();
        smc->setFans({});
        openFailure.reset();
        if (!c.controller) openFailure = platform::SMCOpenFailure{.serviceUnavailable = true};
        sensors = std::make_shared<platform::SimTemperatureSensors>();
        if (c.sensor) sensors->set({"die0", "Package"}, 61);
        launch();
        show();
        EXPECT_NE(child<QLabel>("no-fans"), nullptr);
        EXPECT_EQ(child<QWidget>("failure"), nullptr);
        EXPECT_EQ(child<QWidget>("fan-speed"), nullptr);
        EXPECT_EQ(child<QWidget>("helper-state"), nullptr);
        auto* temperature = child<QWidget>("temperature");
        if (c.sensor) {
            ASSERT_NE(temperature, nullptr);
            EXPECT_EQ(temperature->findChild<QLabel*>("value")->text().toStdString(), "61 \u00B0C");
        } else {
            EXPECT_EQ(temperature, nullptr);
        }
        EXPECT_EQ(child<QLabel>("footnote")->text().toStdString(),
                  c.sensor ? FanSectionModel::fanlessFootnote : FanSectionModel::sensorlessFootnote);
        for (const auto& text : pellory::testing::textsOf(*view))
            for (const char* word : {"Boost", "Max", "helper", "Unavailable"})
                EXPECT_EQ(text.find(word), std::string::npos) << word << " in: " << text;
    }
}

TEST_F(FanSectionViewTest, TheHelperStateOffersThePickerAndTheButtonThatResolvesIt) {
    const struct {
        const char* name;
        bool withHelper;
        platform::ServiceState status;
        bool pickerEnabled;
        std::string helperState;
        bool warns;
        std::optional<StateAction> action;
    } cases[] = {
        {"a copy without the helper",
         false,
         {ServiceStatus::enabled, std::nullopt},
         false,
         "Not in this copy",
         false,
         std::nullopt},
        {"waiting for approval",
         true,
         {ServiceStatus::requiresApproval, std::nullopt},
         true,
         "Waiting for approval",
         true,
         StateAction::allow},
        // Switched on once, so nothing is left to allow: systemd no longer starts it.
        {"no longer started by systemd",
         true,
         {ServiceStatus::requiresApproval, "stopped: it failed too often in a row, so systemd no longer starts it"},
         true,
         "Stopped",
         true,
         StateAction::switchOnAgain},
        {"allowed", true, {ServiceStatus::enabled, std::nullopt}, true, "Ready", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.reset();
        coordinator.reset();
        service->setState(c.status);
        launch(c.withHelper);
        const auto m = read();
        EXPECT_EQ(m.offered, (std::vector<FanPreset>(fanPresetChoices.begin(), fanPresetChoices.end())));
        EXPECT_EQ(m.pickerEnabled, c.pickerEnabled);
        EXPECT_EQ(m.helperState, c.helperState);
        EXPECT_EQ(m.explanationWarns, c.warns);
        EXPECT_EQ(m.stateAction, c.action);
        EXPECT_EQ(m.stepDetail, "On Auto, the system decides how fast the fans turn.");

        show();
        EXPECT_EQ(child<QWidget>("fan-speed")->isEnabled(), c.pickerEnabled);
        EXPECT_TRUE(child<QPushButton>("automatic")->isChecked());
        auto* action = child<QPushButton>("state-action");
        ASSERT_EQ(action != nullptr, c.action.has_value());
        if (action) {
            EXPECT_EQ(action->text().toStdString(), FanSectionModel::actionTitle(*c.action));
            const int before = service->approvalsOpened();
            action->click();
            settle();
            EXPECT_EQ(service->approvalsOpened(), before + 1);
        }
    }
}

TEST_F(FanSectionViewTest, EachStepSaysWhatItHoldsTheFansAt) {
    service->setStatus(ServiceStatus::enabled);
    launch();
    read();
    const auto& fans = *coordinator->fans();
    EXPECT_EQ(FanSectionModel::stepDetail(FanPreset::boost25, fans),
              "Boost 25% holds each fan at least a quarter of the way up its range: 2,400 \u00B7 2,400 rpm, and "
              "faster when the chip is hot.");
    EXPECT_EQ(FanSectionModel::stepDetail(FanPreset::boost50, fans),
              "Boost 50% holds each fan at least halfway up its range: 3,600 \u00B7 3,600 rpm, and faster when the "
              "chip is hot.");
    EXPECT_EQ(FanSectionModel::stepDetail(FanPreset::max, fans),
              "Max runs every fan at its maximum: 6,000 \u00B7 6,000 rpm.");
    EXPECT_EQ(FanSectionModel::stepDetail(FanPreset::automatic, fans),
              "On Auto, the system decides how fast the fans turn.");
}

TEST_F(FanSectionViewTest, ShowingTheSectionWatchesTheFansAndHidingItStops) {
    launch();
    view.reset(makeFanSection(coordinator, shell.toast));
    EXPECT_NE(child<QLabel>("reading"), nullptr);
    EXPECT_EQ(coordinator->fans()->timerInterval(), std::nullopt);
    view->show();
    settle();
    EXPECT_EQ(coordinator->fans()->timerInterval(), FanMonitor::watchedInterval);
    // The first sample replaces "Reading…" with the rows.
    EXPECT_EQ(child<QLabel>("reading"), nullptr);
    EXPECT_EQ(view->findChildren<QWidget*>(QStringLiteral("fan-row")).size(), 2);
    view->resize(520, view->sizeHint().height());
    pellory::testing::saveScreenshot(view.get(), "fans-section");
    view->hide();
    EXPECT_EQ(coordinator->fans()->timerInterval(), std::nullopt);
}

TEST_F(FanSectionViewTest, EveryTextFitsAndReadsInEachLook) {
    service->setStatus(ServiceStatus::requiresApproval);
    launch();
    for (const auto& look : pellory::testing::looks) {
        SCOPED_TRACE(look.name);
        pellory::testing::ScopedLook scoped(look, shell.appearance);
        show();
        view->resize(560, view->heightForWidth(560) > 0 ? view->heightForWidth(560) : view->sizeHint().height());
        pellory::testing::settle(view.get());
        EXPECT_EQ(pellory::testing::clippedTexts(view.get()), std::vector<std::string>{});
        EXPECT_EQ(pellory::testing::illegibleInk(view.get()), std::vector<std::string>{});
        pellory::testing::saveScreenshot(view.get(), std::string("fans-section-") + look.name);
    }
}

}  // namespace
