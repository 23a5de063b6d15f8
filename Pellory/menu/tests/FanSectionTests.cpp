#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ActionKit/ActionRunner.h"
#include "CoreKit/bindings/ActionSpec.h"
#include "CoreKit/settings/AppSettings.h"
#include "FanKit/DaemonInstaller.h"
#include "FanKit/FanController.h"
#include "FanKit/FanMonitor.h"
#include "FanKit/tests/HelperStandIns.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/menu/FanSection.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/menu/StatusItem.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/testing/ViewInspection.h"
#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/fans/SimSMC.h"
#include "PlatformKit/fans/SimTemperatureSensors.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/services/SystemService.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "signing/CodeIdentity.h"
#include "signing/PeerChecks.h"

using namespace pellory;
using Rows = std::vector<std::string>;
using platform::ServiceStatus;
using platform::SimSMC;

namespace {

namespace fs = std::filesystem;

// One line per item: "---" a separator, "# " a group title, "~ " a line that cannot be chosen,
// "> " a submenu, "[x] "/"[ ] " a toggle, "(off) " an item that cannot be chosen now.
Rows fanMenuRows(const QMenu& menu) {
    Rows result;
    for (const QAction* action : menu.actions()) {
        const std::string text = action->text().replace(QLatin1String("&&"), QLatin1String("&")).toStdString();
        if (action->isSeparator())
            result.push_back("---");
        else if (action->menu())
            result.push_back("> " + text);
        else if (action->isCheckable())
            result.push_back(std::string(action->isEnabled() ? "" : "(off) ") +
                             (action->isChecked() ? "[x] " : "[ ] ") + text);
        else if (!action->isEnabled())
            result.push_back((action->font().bold() ? "# " : "~ ") + text);
        else
            result.push_back(text);
    }
    return result;
}

QAction* findByPrefix(const QMenu& menu, const std::string& prefix) {
    for (QAction* action : menu.actions())
        if (action->text().toStdString().starts_with(prefix)) return action;
    return nullptr;
}

// The fans of the helper's test host, read from the file it keeps them in.
std::vector<SimSMC::Fan> keptFans(const fs::path& folder) {
    std::vector<SimSMC::Fan> fans;
    const auto bytes = platform::files::readFile(folder / "sim-fans.json", platform::files::largestOwnFile);
    if (!bytes) return fans;
    const auto json = nlohmann::json::parse(*bytes, nullptr, false);
    if (!json.is_array()) return fans;
    for (const auto& fan : json)
        fans.push_back({fan.value("minimum", 1200.0), fan.value("maximum", 6000.0), fan.value("actual", 1200.0),
                        fan.value("target", 1200.0), fan.value("mode", std::uint8_t{0})});
    return fans;
}

// The helper's fans as this program reads them: every call sees the file as it is now.
class KeptFans final : public platform::SMCTransport {
public:
    explicit KeptFans(fs::path folder) : folder_(std::move(folder)) {}
    std::expected<void, platform::SMCOpenFailure> open() override { return sim_.open(); }
    void close() override { sim_.close(); }
    std::expected<platform::SMCBlock, std::int32_t> call(std::uint32_t selector,
                                                         const platform::SMCBlock& input) override {
        if (auto fans = keptFans(folder_); !fans.empty()) sim_.setFans(std::move(fans));
        return sim_.call(selector, input);
    }

private:
    fs::path folder_;
    SimSMC sim_;
};

class FanSectionTest : public ::testing::Test, protected pellory::testing::ShellTestbed {
public:
    FanSectionTest() {
        char pattern[] = "/tmp/fansection-XXXXXX";
        folder = ::mkdtemp(pattern);
        fs::permissions(folder, fs::perms::owner_all);
        smc->setFans({SimSMC::Fan{.actual = 1800}, SimSMC::Fan{.actual = 2000}});
        sensors->set({"die0", "Package"}, 61);
    }
    ~FanSectionTest() override {
        item.reset();
        if (coordinator) coordinator->quit();
        coordinator.reset();
        settle();
        fs::remove_all(folder);
    }

    // A coordinator over the fans `transport` gives, whose controller reaches a helper in `folder`.
    void launch(FanMonitor::TransportFactory transport = {}) {
        if (!transport) transport = [this] { return std::make_shared<pellory::testing::FanConnection>(smc); };
        coordinator = AppCoordinator::create(
            {.defaults = std::make_shared<platform::Defaults>(defaultsDomain),
             .diagnostics = diagnostics,
             .toast = shell.toast,
             .mappingsFile = mappingsFile,
             .systemVersion = "6.1",
             .fanTransport = transport,
             .dieSensors = sensors,
             .makeFanControl = [this](const FanMonitor::TransportFactory& fans, DiagnosticLog& log) {
                 FanController::Options options;
                 options.log = &log;
                 options.clientOptions = [this](const FanHelperBundle& b) {
                     return FanHelperClient::Options{
                         folder / "fanhelper.sock",
                         PeerChecks::serverRunning(::geteuid(), {CodeIdentity::cdHash(b.helperURL), std::nullopt},
                                                   "the fan helper")};
                 };
                 return FanController::make(
                     std::make_shared<DaemonInstaller>(service), FanHelperBundle{"", helperPath, "1"},
                     [fans] { return FanController::readHasFans(fans); },
                     [fans] { return FanController::readManualFans(fans); }, {}, std::move(options));
             }});
        coordinator->confirmHandBackAnyway = [this] {
            ++confirmations;
            return confirmAnswer;
        };
    }
    // Runs what was handed to other threads and the main queue until nothing moves.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            platform::testing::waitForAllWork();  // the service, the fans and the helper's calls
            main.runUntilIdle();
        }
    }
    // Moves time on a quarter second at a time until `done` holds.
    bool until(const std::function<bool()>& done, double limit = 30) {
        for (double elapsed = 0; elapsed <= limit; elapsed += 0.25) {
            settle();
            if (done()) return true;
            main.advance(platform::seconds(0.25));
        }
        return false;
    }
    // The section as the menu builds it after a fresh read of the fans.
    Rows section() {
        coordinator->fans()->refresh();
        settle();
        menu = std::make_unique<QMenu>();
        appendFanSection(*menu,
                         MenuContext{.coordinator = coordinator, .settings = coordinator->settings(), .shell = &shell});
        return fanMenuRows(*menu);
    }
    Rows boostMenu() {
        QAction* speed = findByPrefix(*menu, "Fan Speed");
        if (!speed) return {};
        return fanMenuRows(*speed->menu());
    }
    std::optional<std::pair<std::string, std::optional<std::string>>> toast() const {
        const auto view = shell.toast.viewForTesting();
        if (!view) return std::nullopt;
        return std::pair{view->message, view->detail};
    }

    fs::path folder;
    fs::path helperPath = PELLORY_FAN_HELPER;
    std::shared_ptr<SimSMC> smc = std::make_shared<SimSMC>();
    std::shared_ptr<platform::SimTemperatureSensors> sensors = std::make_shared<platform::SimTemperatureSensors>();
    std::shared_ptr<platform::SimSystemService> service = std::make_shared<platform::SimSystemService>();
    std::shared_ptr<AppCoordinator> coordinator;
    std::unique_ptr<StatusItem> item;
    std::unique_ptr<QMenu> menu;
    int confirmations = 0;
    bool confirmAnswer = false;
};

TEST_F(FanSectionTest, TheSectionShowsTheSpeedsTheChipAndThePresetsAsTheFansAndHelperAllow) {
    const Rows presets{"[x] Auto (system controls)", "[ ] Boost 25%  \u00B7  2,400 \u00B7 2,400 rpm",
                       "[ ] Boost 50%  \u00B7  3,600 \u00B7 3,600 rpm", "[ ] Max  \u00B7  6,000 \u00B7 6,000 rpm"};
    const struct {
        const char* name;
        std::function<void(FanSectionTest&)> arrange;
        Rows section;
        Rows boost;
    } cases[] = {
        {"two fans, the helper allowed",
         [](FanSectionTest& t) { t.service->setStatus(ServiceStatus::enabled); },
         {"# Fans", "~ Speed  1,800 \u00B7 2,000 rpm", "~ Chip  61 \u00B0C", "> Fan Speed  Auto"},
         presets},
        {"the helper waits for approval",
         [](FanSectionTest& t) { t.service->setStatus(ServiceStatus::requiresApproval); },
         {"# Fans", "~ Speed  1,800 \u00B7 2,000 rpm", "~ Chip  61 \u00B0C", "> Fan Speed  Needs approval"},
         // A boost chosen now waits for the approval, so the presets stay on offer.
         [&] {
             Rows fanMenuRows = presets;
             fanMenuRows.insert(fanMenuRows.end(), {"---", "Allow the Fan Helper\u2026"});
             return fanMenuRows;
         }()},
        {"the helper no longer started by systemd",
         [](FanSectionTest& t) {
             t.service->setState({ServiceStatus::requiresApproval,
                                  "stopped: it failed too often in a row, so systemd "
                                  "no longer starts it"});
         },
         {"# Fans", "~ Speed  1,800 \u00B7 2,000 rpm", "~ Chip  61 \u00B0C", "> Fan Speed  Stopped"},
         // Switched on once: there is nothing to allow, only to switch on again.
         [&] {
             Rows fanMenuRows = presets;
             fanMenuRows.insert(fanMenuRows.end(), {"---", "Switch the Fan Helper On Again\u2026"});
             return fanMenuRows;
         }()},
        {"a fanless computer",
         [](FanSectionTest& t) {
             t.smc->setFans({});
             t.service->setStatus(ServiceStatus::enabled);
         },
         {"# Fans", "~ No fans on this computer", "~ Chip  61 \u00B0C"},
         {}},
        {"the fans cannot be read, nor the chip",
         [](FanSectionTest& t) {
             t.smc->failCalls(platform::smcReturnIOError);
             t.sensors->remove("die0");
             t.service->setStatus(ServiceStatus::enabled);
         },
         {"# Fans", "~ Speed  unavailable", "> Fan Speed  Auto"},
         {"[x] Auto (system controls)", "[ ] Boost 25%", "[ ] Boost 50%", "[ ] Max"}},
        // Nothing on this machine shows a fan: only the chip, and without it no section at all.
        {"no fan controller",
         [](FanSectionTest& t) {
             t.smc->failOpen(platform::SMCOpenFailure{.serviceUnavailable = true});
             t.service->setStatus(ServiceStatus::enabled);
         },
         {"# Fans", "~ Chip  61 \u00B0C"},
         {}},
        {"no fan controller, nor the chip",
         [](FanSectionTest& t) {
             t.smc->failOpen(platform::SMCOpenFailure{.serviceUnavailable = true});
             t.sensors->remove("die0");
             t.service->setStatus(ServiceStatus::enabled);
         },
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FanSectionTest* self = this;
        coordinator.reset();
        smc = std::make_shared<SimSMC>();
        smc->setFans({SimSMC::Fan{.actual = 1800}, SimSMC::Fan{.actual = 2000}});
        sensors->set({"die0", "Package"}, 61);
        c.arrange(*self);
        launch();
        EXPECT_EQ(section(), c.section);
        EXPECT_EQ(boostMenu(), c.boost);
    }
}

TEST_F(FanSectionTest, BeforeTheFirstReadTheSectionSaysItIsReading) {
    launch();
    menu = std::make_unique<QMenu>();
    appendFanSection(*menu, MenuContext{.coordinator = coordinator, .settings = coordinator->settings()});
    EXPECT_EQ(fanMenuRows(*menu), (Rows{"# Fans", "~ Speed  reading\u2026", "> Fan Speed  Auto"}));
}

TEST_F(FanSectionTest, AFanLeftInManualModeCanBeHandedBackAndFansWithoutARecordOnlyAfterTheUserConfirms) {
    smc->setFans({SimSMC::Fan{.actual = 3000, .target = 3000, .mode = 1}});
    service->setStatus(ServiceStatus::enabled);
    launch();
    coordinator->fanControl()->refresh();
    ASSERT_TRUE(until([&] { return coordinator->fanControl()->canHandBackFans(); }));
    section();
    const Rows boost = boostMenu();
    ASSERT_GE(boost.size(), 2u);
    EXPECT_EQ((Rows{boost.end() - 2, boost.end()}), (Rows{"---", "Hand the Fans Back to the System"}));
    findByPrefix(*findByPrefix(*menu, "Fan Speed")->menu(), "Hand the Fans Back")->trigger();
    EXPECT_EQ(toast(), (std::pair<std::string, std::optional<std::string>>{
                           "Handing the fans back", "The system decides how fast they turn again"}));

    // The fans nobody here set go back only once the user said so.
    for (const bool confirmed : {false, true}) {
        confirmAnswer = confirmed;
        EXPECT_EQ(coordinator->handBackFansAnyway(), confirmed);
    }
    EXPECT_EQ(confirmations, 2);
}

TEST_F(FanSectionTest, APresetConfirmsWhatWasAskedOnlyWhenTheControllerTookIt) {
    const struct {
        const char* name;
        ServiceStatus status;
        std::vector<SimSMC::Fan> fans;
        FanPreset preset;
        std::optional<std::pair<std::string, std::optional<std::string>>> shown;
    } cases[] = {
        {"Max over fans with a range",
         ServiceStatus::enabled,
         {SimSMC::Fan{}, SimSMC::Fan{}},
         FanPreset::max,
         std::pair<std::string, std::optional<std::string>>{"Asking for Max",
                                                            "6,000 \u00B7 6,000 rpm until you choose Auto"}},
        {"Max over fans without a range",
         ServiceStatus::enabled,
         {SimSMC::Fan{.minimum = 0, .maximum = 0, .actual = 0, .target = 0}},
         FanPreset::max,
         std::pair<std::string, std::optional<std::string>>{"Asking for Max", "Until you choose Auto"}},
        {"Boost 25% without a range",
         ServiceStatus::enabled,
         {SimSMC::Fan{.minimum = 0, .maximum = 0, .actual = 0, .target = 0}},
         FanPreset::boost25,
         std::pair<std::string, std::optional<std::string>>{
             "Asking for Boost 25%", "At least 25% of the way up their range, faster when the chip is hot"}},
        {"Boost 50% before the helper is allowed",
         ServiceStatus::requiresApproval,
         {SimSMC::Fan{}},
         FanPreset::boost50,
         std::nullopt},
        {"Auto",
         ServiceStatus::enabled,
         {SimSMC::Fan{}},
         FanPreset::automatic,
         std::pair<std::string, std::optional<std::string>>{"Fans back to automatic",
                                                            "The system decides how fast they turn"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        coordinator.reset();
        smc = std::make_shared<SimSMC>();
        smc->setFans(c.fans);
        service->setStatus(c.status);
        // No helper answers: only what the coordinator says at once is looked at.
        shell.toast.show("-", Toast::Kind::done);
        launch();
        coordinator->fans()->refresh();
        settle();
        coordinator->runFanPreset(c.preset);
        const auto shown = toast();
        if (c.shown) {
            EXPECT_EQ(shown, c.shown);
        } else {
            EXPECT_EQ(shown->first, "-");
        }
    }
}

TEST_F(FanSectionTest, ABindingsFanActionRunsThePresetAndTheControllersNoticesAreWarnings) {
    service->setStatus(ServiceStatus::enabled);
    launch();
    coordinator->fans()->refresh();
    settle();
    coordinator->actions()->run(ActionSpec::fans(FanPreset::automatic));
    EXPECT_EQ(toast(), (std::pair<std::string, std::optional<std::string>>{"Fans back to automatic",
                                                                           "The system decides how fast they turn"}));
    coordinator->fanControl()->onNotice("Fans left on automatic", std::string("The helper did not answer."));
    const auto view = shell.toast.viewForTesting();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->kind, Toast::Kind::warning);
    EXPECT_EQ(view->message, "Fans left on automatic");
    EXPECT_EQ(view->detail, "The helper did not answer.");
}

// The whole route over the real helper: the menu's Max boosts the fans, the tray's readout shows
// their speed, and quitting the program hands them back.
TEST_F(FanSectionTest, MaxFromTheMenuBoostsTheReadoutShowsItAndQuittingHandsTheFansBack) {
    // Two idle fans on automatic, where the helper's test host keeps them.
    ASSERT_TRUE(platform::testing::offMainThread([&] {
        return platform::files::writeAtomically(
            folder / "sim-fans.json", R"([{"minimum":1200,"maximum":6000,"actual":1200,"target":1200,"mode":0},)"
                                      R"({"minimum":1200,"maximum":6000,"actual":1200,"target":1200,"mode":0}])");
    }));
    pellory::testing::HelperProcess helper(folder);
    ASSERT_TRUE(helper.waitFor("listens at"));
    service->setStatus(ServiceStatus::enabled);
    // The program reads the very fans the helper drives.
    launch([this] { return std::make_shared<KeptFans>(folder); });
    coordinator->settings()->setMenuBarReadout(MenuBarReadout::fanSpeed);
    coordinator->start();
    settle();
    item = std::make_unique<StatusItem>(environmentOf(coordinator),
                                        StatusItem::Actions{[] {}, [] {}, [] { return platform::ColorScheme::dark; }});
    ASSERT_TRUE(until([&] { return coordinator->fans()->hasRead(); }));
    EXPECT_NE(item->trayIcon().toolTip().toStdString().find("1.2k"), std::string::npos)
        << item->trayIcon().toolTip().toStdString();

    Q_EMIT item->menu().aboutToShow();
    settle();
    QAction* speed = findByPrefix(item->menu(), "Fan Speed");
    ASSERT_NE(speed, nullptr);
    QAction* max = findByPrefix(*speed->menu(), "Max");
    ASSERT_NE(max, nullptr);
    max->trigger();
    ASSERT_TRUE(until([&] { return coordinator->fanControl()->state().kind == FanController::State::Kind::boosting; }));
    EXPECT_EQ(toast()->first, "Asking for Max");
    ASSERT_TRUE(helper.waitFor("The simulated fans run at 6000 6000 rpm."));
    for (const auto& fan : keptFans(folder)) EXPECT_EQ(fan.mode, 1);
    // The readout follows the fans on its own five-second sampling.
    ASSERT_TRUE(until([&] { return item->trayIcon().toolTip().toStdString().find("6.0k") != std::string::npos; }, 12))
        << item->trayIcon().toolTip().toStdString() << " " << coordinator->fans()->fans().size();
    Q_EMIT item->menu().aboutToShow();
    settle();
    EXPECT_NE(findByPrefix(item->menu(), "Fan Speed  Max"), nullptr);

    coordinator->quit();
    settle();
    // The helper says so after the modes were written and read back.
    ASSERT_TRUE(helper.waitFor("handed the fans back"));
    const auto fans = keptFans(folder);
    ASSERT_EQ(fans.size(), 2u);
    for (const auto& fan : fans) EXPECT_EQ(fan.mode, 0);
}

TEST_F(FanSectionTest, TheFansSectionReadsWellInEachLook) {
    service->setStatus(ServiceStatus::enabled);
    launch();
    section();
    for (const auto& look : pellory::testing::looks) {
        pellory::testing::ScopedLook scoped(look, shell.appearance);
        SCOPED_TRACE(look.name);
        menu->ensurePolished();
        menu->resize(menu->sizeHint());
        QMenu& boost = *findByPrefix(*menu, "Fan Speed")->menu();
        boost.ensurePolished();
        boost.resize(boost.sizeHint());
        const QFontMetrics metrics(boost.font());
        EXPECT_LE(boost.sizeHint().width(), MenuText::maximumTextWidth(boost) + 16 * metrics.averageCharWidth());
        pellory::testing::saveScreenshot(menu.get(), std::string("menu-fans-") + look.name);
        pellory::testing::saveScreenshot(&boost, std::string("menu-fan-speed-") + look.name);
    }
}

}  // namespace
