#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <variant>

#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/settings/AppSettings.h"
#include "NetKit/FilterController.h"
#include "NetKit/FlowMonitor.h"
#include "NetKit/SeenFile.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/network/ConnectionsModel.h"
#include "Pellory/network/ConnectionsSection.h"
#include "Pellory/network/tests/ScriptedFlowSource.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/testing/ViewInspection.h"
#include "PlatformKit/files/FileWriter.h"
#include "PlatformKit/services/SystemService.h"
#include "PlatformKit/testing/ManualWork.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ConnectionsModel;
using testing::scriptedFlow;
using FilterKind = FilterController::State::Kind;

double secondsOf(platform::WallTime time) { return std::chrono::duration<double>(time.time_since_epoch()).count(); }

class NetworkShellTest : public ::testing::Test {
protected:
    testing::ShellTestbed bed;
    testing::ScriptedSources sources;
    std::shared_ptr<platform::Defaults> defaults =
        std::make_shared<platform::Defaults>(testing::ShellTestbed::defaultsDomain);
    std::shared_ptr<platform::SimSystemService> service = std::make_shared<platform::SimSystemService>();
    std::shared_ptr<AppCoordinator> coordinator;
    std::unique_ptr<QWidget> view;
    // Whether a filter answers the pinned hello on its socket, whatever its unit says.
    std::atomic<bool> filterAnswers{false};
    // The filter's sources the coordinator made, newest last; they start unless it is unreachable.
    testing::ScriptedSources filterSources;
    bool filterReachable = true;

    void launch(bool carriesFilter = false) {
        view.reset();
        coordinator = AppCoordinator::create(
            {.defaults = defaults,
             .diagnostics = bed.diagnostics,
             .toast = bed.shell.toast,
             .mappingsFile = bed.mappingsFile,
             .systemVersion = "6.1",
             .flowExtensionSource =
                 [this] {
                     auto source = std::make_shared<testing::ScriptedFlowSource>(
                         net::FlowScope::systemWideLive(),
                         filterReachable ? std::expected<void, std::string>{} : std::unexpected(std::string("Gone.")));
                     filterSources.made.push_back(source);
                     return source;
                 },
             .flowSource =
                 [this](int seconds) {
                     auto source =
                         std::make_shared<testing::ScriptedFlowSource>(net::FlowScope::ownUserPolled(seconds));
                     sources.made.push_back(source);
                     return source;
                 },
             .filterService = service,
             .carriesFilter = carriesFilter,
             .filterHello = [this] { return filterAnswers.load(); }});
    }
    double now() { return secondsOf(bed.main.clock().now()); }
    // The pids the workspace was asked to close, in order.
    std::vector<std::int32_t> closesAsked() {
        std::vector<std::int32_t> pids;
        for (const auto& request : bed.sim.world().workspaceRequests())
            if (const auto* closed = std::get_if<platform::SimWorld::Terminated>(&request)) pids.push_back(closed->pid);
        return pids;
    }
    net::FlowMonitor& flows() { return *coordinator->flows(); }
    void deliver(std::vector<net::Flow> batch) {
        ASSERT_TRUE(sources.last());
        sources.last()->deliver(std::move(batch));
        bed.main.runUntilIdle();
    }
    // The Connections section shown with one connection of a running editor.
    platform::SimWorld::App showEditorsConnection() {
        auto editor = bed.sim.world().addApp("org.example.Editor", "Editor");
        launch();
        coordinator->setNetworkMonitor(true);
        view.reset(makeConnectionsSection(coordinator, bed.shell.toast));
        view->show();
        bed.main.runUntilIdle();
        deliver({scriptedFlow("/usr/bin/editor", "10.0.0.2", 443, editor.pid(), now())});
        return editor;
    }
    void show() {
        view.reset(makeConnectionsSection(coordinator, bed.shell.toast));
        ASSERT_TRUE(view);
        view->resize(560, 600);
        view->show();
        bed.main.runUntilIdle();
        pellory::testing::settle(view.get());
    }
    template <class T>
    T* child(const char* name) {
        return view->findChild<T*>(QString::fromLatin1(name));
    }
    std::vector<std::string> texts(const char* name) {
        std::vector<std::string> found;
        for (auto* label : view->findChildren<QLabel*>(QString::fromLatin1(name)))
            found.push_back(label->text().toStdString());
        return found;
    }
};

// --- The texts, decided without a window.

TEST(ConnectionsModelTest, TheLearningLineCountsWholeMinutesAndNeverLessThanOne) {
    struct Case {
        double left;
        const char* phrase;
    };
    for (const auto& c : {Case{45, "about 1 more minute."}, Case{239, "about 3 more minutes."},
                          Case{120, "about 2 more minutes."}, Case{-30, "about 1 more minute."}}) {
        SCOPED_TRACE(c.left);
        const auto line = learningLine(1000 + c.left, 1000);
        EXPECT_EQ(line, std::string("Learning what is normal for ") + c.phrase +
                            " Everything is being recorded; nothing is announced yet, because on a fresh start every "
                            "program is new.");
    }
}

TEST(ConnectionsModelTest, TheFooterNamesTheSocketTableOnlyWhenItIsTheSource) {
    EXPECT_EQ(footer(net::FlowScope::systemWideLive()),
              "Nothing here is blocked \u2014 this is a list of what is happening.");
    const auto polled = footer(net::FlowScope::ownUserPolled(3));
    EXPECT_TRUE(polled.starts_with("Connections your own programs have open."));
    EXPECT_TRUE(polled.ends_with(" Nothing here is blocked \u2014 this is a list of what is happening."));
    EXPECT_NE(polled.find("Read every few seconds"), std::string::npos);
    const auto sampled = footer(net::FlowScope::systemWideSampled());
    EXPECT_TRUE(sampled.starts_with("The network filter reads this computer's connections four times a second"));
    EXPECT_NE(sampled.find("within a quarter of a second can be missed."), std::string::npos);
    EXPECT_EQ(footer(net::FlowScope::systemWideSampled(net::FlowScope::Reach::ownUser)), sampled);
}

TEST(ConnectionsModelTest, TheFooterSaysHowManyConnectionsTheFilterDiscarded) {
    const std::string blocked = "Nothing here is blocked \u2014 this is a list of what is happening.";
    for (const auto& [missed, said] : {std::pair<std::int64_t, std::string>{0, blocked},
                                       {1, blocked + " 1 connection was missed while the computer was busy."},
                                       {4096, blocked + " 4096 connections were missed while the computer was busy."}})
        EXPECT_EQ(footer(net::FlowScope::systemWideLive(), missed), said) << missed;
}

TEST(ConnectionsModelTest, TheFilterSaysWhoseConnectionsItGivesThisUser) {
    using Reach = net::FlowScope::Reach;
    const auto ready = FilterController::State::of(FilterController::State::Kind::ready, true);
    const struct {
        net::FlowScope scope;
        std::string title;
        std::string opening;
        bool toldHowToSeeAll;
    } cases[] = {
        {net::FlowScope::systemWideLive(), "Watching every connection on this computer",
         "Every connection on this computer, the system's own services included.", false},
        {net::FlowScope::systemWideSampled(), "Watching this computer's connections four times a second",
         "Every program's connections on this computer, the system's own services included, read four times a "
         "second",
         false},
        {net::FlowScope::systemWideLive(Reach::ownUser), "Watching your programs' connections",
         "Every connection your own programs make, as it is made.", true},
        {net::FlowScope::systemWideSampled(Reach::ownUser), "Watching your programs' connections four times a second",
         "Your own programs' connections, read four times a second", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(filterTitle(ready, c.scope), c.title);
        const auto explanation = filterExplanation(ready, c.scope);
        EXPECT_TRUE(explanation.starts_with(c.opening)) << explanation;
        EXPECT_EQ(explanation.find("an administrator adds you to the group adm, and you log out and back in.") !=
                      std::string::npos,
                  c.toldHowToSeeAll)
            << explanation;
        EXPECT_TRUE(explanation.ends_with("To remove it, choose Remove.")) << explanation;
        // Only every user's reach shows the system's own services.
        EXPECT_EQ(explanation.find("the system's own services included") != std::string::npos, !c.toldHowToSeeAll);
    }
}

TEST_F(NetworkShellTest, TheFooterShowsTheConnectionsTheFilterDiscarded) {
    launch();
    coordinator->setNetworkMonitor(true);
    show();
    deliver({scriptedFlow("/usr/bin/curl", "10.0.0.2")});
    EXPECT_EQ(texts("footer").at(0).find("missed while"), std::string::npos);
    sources.last()->setMissed(37);
    deliver({scriptedFlow("/usr/bin/curl", "10.0.0.2")});
    EXPECT_TRUE(texts("footer").at(0).ends_with(" 37 connections were missed while the computer was busy."))
        << texts("footer").at(0);
    // A new source starts its own count: the filter's source cannot start, so preferring it falls
    // back to a new socket-table source.
    const auto before = sources.made.size();
    filterReachable = false;
    flows().useExtension(true);
    bed.main.runUntilIdle();
    ASSERT_EQ(sources.made.size(), before + 1);
    deliver({scriptedFlow("/usr/bin/curl", "10.0.0.2")});
    EXPECT_EQ(texts("footer").at(0).find("missed while"), std::string::npos);
}

// The row claims every connection only for a filter that answers with its hook, and says when the
// filter's service would not start it again; its one button follows the unit.
TEST(ConnectionsModelTest, TheFilterRowSaysWhatIsReadAndWhatItsServiceMeansForIt) {
    struct Case {
        FilterKind kind;
        bool answers;
        net::FlowScope scope;
        std::string title;
        bool missesShortOnes;
        bool stopsAtRestart;
        std::optional<FilterAction> action;
    };
    const auto live = net::FlowScope::systemWideLive();
    const auto sampled = net::FlowScope::systemWideSampled();
    const auto own = net::FlowScope::ownUserPolled(3);
    const Case cases[] = {
        {FilterKind::ready, true, live, "Watching every connection on this computer", false, false,
         FilterAction::remove},
        {FilterKind::ready, true, sampled, "Watching this computer's connections four times a second", true, false,
         FilterAction::remove},
        {FilterKind::ready, false, own, "Switched on, but not answering", false, false, FilterAction::remove},
        {FilterKind::needsFilterApproval, true, live, "Watching every connection \u00B7 its service is not switched on",
         false, true, FilterAction::switchOn},
        {FilterKind::needsFilterApproval, true, sampled,
         "Watching this computer's connections four times a second \u00B7 its service is not switched on", true, true,
         FilterAction::switchOn},
        {FilterKind::needsFilterApproval, false, own, "Waiting to be switched on", false, false,
         FilterAction::switchOn},
        {FilterKind::notInstalled, true, live, "Watching every connection \u00B7 its service is not installed", false,
         true, FilterAction::install},
        {FilterKind::notInstalled, false, own, "Not installed", false, false, FilterAction::install},
        {FilterKind::notInstalled, false, sampled, "Not installed", false, false, FilterAction::install},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto state = FilterController::State::of(c.kind, c.answers);
        EXPECT_EQ(filterTitle(state, c.scope), c.title);
        const auto explanation = filterExplanation(state, c.scope);
        EXPECT_EQ(explanation.find("can be missed") != std::string::npos, c.missesShortOnes) << explanation;
        EXPECT_EQ(explanation.find("stops at the next restart") != std::string::npos, c.stopsAtRestart) << explanation;
        // Removing is offered only where there is a service to remove.
        EXPECT_EQ(explanation.find("To remove it") != std::string::npos, c.action == FilterAction::remove)
            << explanation;
        EXPECT_EQ(filterAction(state.kind), c.action);
    }
}

// What the row's text says of a button (by its label, or by what it does) is the button shown
// beside it, in every state, whatever the filter reads.
TEST(ConnectionsModelTest, TheCaptionSpeaksOnlyOfTheButtonBesideIt) {
    const FilterKind kinds[] = {FilterKind::failed,       FilterKind::notInBundle,   FilterKind::notInApplications,
                                FilterKind::notInstalled, FilterKind::needsApproval, FilterKind::needsFilterApproval,
                                FilterKind::ready};
    const net::FlowScope scopes[] = {net::FlowScope::ownUserPolled(3), net::FlowScope::systemWideLive(),
                                     net::FlowScope::systemWideSampled(),
                                     net::FlowScope::systemWideLive(net::FlowScope::Reach::ownUser)};
    // Each button's label, and the words that speak of what it does.
    const std::map<std::string, std::vector<std::string>> phrases{
        {"Install", {"choose Install.", "nstalling it"}},
        {"Switch On", {"choose Switch On.", "witching it on"}},
        {"Remove", {"choose Remove.", "To remove it"}},
    };
    for (const auto kind : kinds)
        for (const bool answers : {false, true})
            for (const auto& scope : scopes) {
                auto state = FilterController::State::of(kind, answers);
                if (kind == FilterKind::failed) state.message = "The request was cancelled.";
                const auto explanation = filterExplanation(state, scope);
                const auto action = filterAction(kind);
                const auto shown = action ? actionTitle(*action) : std::string();
                SCOPED_TRACE(explanation);
                for (const auto& [label, words] : phrases)
                    for (const auto& word : words)
                        if (label != shown) {
                            EXPECT_EQ(explanation.find(word), std::string::npos) << word << " beside " << shown;
                        }
                EXPECT_EQ(explanation.find("the button here"), std::string::npos);
                // Where nothing else says what the button does, a sentence names it.
                if (action && explanation.find("Nothing is blocked") != std::string::npos) {
                    EXPECT_NE(explanation.find(buttonSentence(*action)), std::string::npos);
                }
            }
}

TEST(ConnectionsModelTest, AnEmptyListSaysWhatWasReadAndWhose) {
    using Reach = net::FlowScope::Reach;
    EXPECT_EQ(emptyLine(false, false, net::FlowScope::ownUserPolled(3)), "Not running.");
    EXPECT_EQ(emptyLine(true, false, net::FlowScope::systemWideLive()), "Reading the connections now.");
    EXPECT_EQ(emptyLine(true, true, net::FlowScope::ownUserPolled(3)), "Nothing of yours is connected right now.");
    EXPECT_EQ(emptyLine(true, true, net::FlowScope::systemWideLive(Reach::ownUser)),
              "Nothing of yours is connected right now.");
    EXPECT_EQ(emptyLine(true, true, net::FlowScope::systemWideSampled()),
              "Nothing on this computer is connected right now.");
}

TEST(ConnectionsModelTest, AProgramsFactsShowItsNewHostOnlyWhileItIsNew) {
    net::AppFlows app;
    app.flows = {scriptedFlow("/usr/bin/curl", "93.184.216.34")};
    app.flowCount = 1;
    app.hostCount = 1;
    app.lastNewHost = 990;
    EXPECT_EQ(appFacts(app, 1000), "1 connection \u00B7 1 host \u00B7 new 10s ago");
    app.lastNewHost = 700;
    EXPECT_EQ(appFacts(app, 1000), "1 connection \u00B7 1 host");
    app.flows.push_back(app.flows[0]);
    app.flowCount = 2;
    app.hostCount = 2;
    app.lastNewHost.reset();
    EXPECT_EQ(appFacts(app, 1000), "2 connections \u00B7 2 hosts");
    // A busy program's row keeps only its newest connections, and says so.
    app.flowCount = 250;
    EXPECT_EQ(appFacts(app, 1000), "250 connections \u00B7 2 hosts \u00B7 the newest 2 listed");
}

TEST(ConnectionsModelTest, AConnectionsFactsListItsPartsInOrder) {
    auto dns = scriptedFlow("/usr/bin/dig", "2001:db8::53", 53, 42, 880);
    dns.state = net::FlowState::datagram;
    dns.remote.isIPv6 = true;
    EXPECT_EQ(flowFacts(dns, "2001:db8::53", 1000),
              "port 53 \u00B7 DNS \u00B7 UDP \u00B7 IPv6 \u00B7 open 2m \u00B7 pid 42");
    const auto named = scriptedFlow("/usr/bin/curl", "93.184.216.34", 8081, 7, 1200);
    EXPECT_EQ(flowFacts(named, "example.org", 1000), "93.184.216.34:8081 \u00B7 open 0s \u00B7 pid 7");
}

TEST(ConnectionsModelTest, TheFilterOffersOneButtonPerState) {
    struct Case {
        FilterKind kind;
        std::optional<std::string> button;
    };
    const Case cases[] = {{FilterKind::notInBundle, std::nullopt},
                          {FilterKind::notInApplications, std::nullopt},
                          {FilterKind::notInstalled, "Install"},
                          {FilterKind::failed, "Install"},
                          {FilterKind::needsApproval, std::nullopt},
                          {FilterKind::needsFilterApproval, "Switch On"},
                          {FilterKind::ready, "Remove"}};
    for (const auto& c : cases) {
        const auto action = filterAction(c.kind);
        EXPECT_EQ(action ? std::optional(actionTitle(*action)) : std::nullopt, c.button) << static_cast<int>(c.kind);
    }
    EXPECT_EQ(
        refusalLine(FilterController::Refusal{FilterController::RefusalStep::request, "The request was cancelled."}),
        "Stopped at the activation request: The request was cancelled.");
    EXPECT_EQ(refusalLine(std::nullopt), std::nullopt);
}

TEST(ConnectionsModelTest, OnlyTheProgramsOwnDesktopApplicationsAreAskedToQuit) {
    net::AppFlows app;
    app.executablePath = "/usr/bin/editor";
    app.pids = {10, 11, 12, 13};
    EXPECT_FALSE(canQuit(app, {}));
    EXPECT_FALSE(canQuit(app, {{.processIdentifier = 99}}));
    // 10 is no application; 12's pid now belongs to another program; 13's executable is not known.
    const std::vector<platform::RunningApplication> running{
        {.processIdentifier = 11, .executablePath = "/usr/bin/editor"},
        {.processIdentifier = 12, .executablePath = "/usr/bin/other"},
        {.processIdentifier = 13},
        {.processIdentifier = 99, .executablePath = "/usr/bin/editor"}};
    EXPECT_EQ(quitTargets(app, running), (std::vector<platform::ProcessID>{11, 13}));
    EXPECT_TRUE(canQuit(app, running));
    EXPECT_FALSE(canQuit(app, {running[1]}));

    // A process known only by the name it gave itself: its pid may be any program's by now.
    net::AppFlows claimed;
    claimed.app = {"exited:11:1000:editor", "editor"};
    claimed.pids = {11, 13};
    EXPECT_EQ(quitTargets(claimed, running), std::vector<platform::ProcessID>{});
}

TEST(ConnectionsModelTest, AQuitsToastSaysWhatTheWorkspaceSaid) {
    using QuitRequest::Outcome;
    EXPECT_EQ(QuitRequest::line(Outcome::asked, "editor"), "Asked editor to quit.");
    EXPECT_EQ(QuitRequest::line(Outcome::refused, "editor"),
              "editor could not be asked to quit: it has no window that takes the request.");
    EXPECT_EQ(QuitRequest::line(Outcome::notRunning, "editor"), "editor is no longer running.");
    EXPECT_TRUE(QuitRequest::wentWell(Outcome::asked));
    EXPECT_FALSE(QuitRequest::wentWell(Outcome::refused));
    EXPECT_FALSE(QuitRequest::wentWell(Outcome::notRunning));
}

// --- The coordinator's network wiring.

TEST_F(NetworkShellTest, TheSwitchHoldsOneWatcherAndKeepsTheFirstLearningStart) {
    launch();
    EXPECT_EQ(coordinator->settings()->networkLearningStartedAt(), 0);
    coordinator->setNetworkMonitor(true);
    const double first = now();
    EXPECT_EQ(flows().watcherCount(), 1);
    EXPECT_DOUBLE_EQ(coordinator->settings()->networkLearningStartedAt(), first);
    coordinator->setNetworkMonitor(true);
    EXPECT_EQ(flows().watcherCount(), 1);
    bed.main.advance(100s);
    coordinator->setNetworkMonitor(false);
    coordinator->setNetworkMonitor(false);
    EXPECT_EQ(flows().watcherCount(), 0);
    coordinator->setNetworkMonitor(true);
    EXPECT_DOUBLE_EQ(coordinator->settings()->networkLearningStartedAt(), first);
}

TEST_F(NetworkShellTest, AMonitorSwitchedOnIsWatchedFromStart) {
    launch();
    coordinator->settings()->setNetworkMonitorEnabled(true);
    EXPECT_EQ(flows().watcherCount(), 0);
    coordinator->start();
    bed.main.runUntilIdle();
    EXPECT_EQ(flows().watcherCount(), 1);
    EXPECT_TRUE(flows().isRunning());
    coordinator->setNetworkMonitor(false);
    EXPECT_EQ(flows().watcherCount(), 0);
}

TEST_F(NetworkShellTest, AlertsBecomeNotificationsThatReplaceTheProgramsEarlierOne) {
    launch();
    coordinator->settings()->setNetworkLearningStartedAt(now() - 5000);
    launch();  // the monitor reads the learning start when it is made
    coordinator->setNetworkMonitor(true);
    for (int i = 0; i < 2; ++i) {
        deliver({scriptedFlow("/usr/bin/curl", "93.184.216.34")});
        bed.main.advance(61s);
    }
    const auto posted = bed.sim.notifications().posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].identifier, "net." + (net::AppKey{"/usr/bin/curl", "curl"}).stableIdentifier());
    EXPECT_EQ(posted[0].title, flows().recentAlerts().at(0).title());
}

TEST_F(NetworkShellTest, ForgettingEverythingKeepsItsLearningPeriodInTheSettings) {
    launch();
    coordinator->setNetworkMonitor(true);
    bed.main.advance(2000s);
    flows().forgetEverything();
    EXPECT_DOUBLE_EQ(coordinator->settings()->networkLearningStartedAt(), now());
}

TEST_F(NetworkShellTest, QuitWritesTheSeenStore) {
    launch();
    coordinator->setNetworkMonitor(true);
    deliver({scriptedFlow("/usr/bin/curl", "93.184.216.34")});
    coordinator->quit();
    platform::files::flushWrites();
    const auto file = MappingStore::supportDirectory() / "network-seen.json";
    EXPECT_EQ(net::SeenFile(file).load().appCount(), 1u);
}

// The monitor reads the filter exactly when it answers, whatever its unit says: a filter started by
// hand is read, and a unit that runs a filter that does not answer leaves the socket table read.
TEST_F(NetworkShellTest, TheMonitorReadsTheFilterExactlyWhenItAnswers) {
    struct Case {
        platform::ServiceStatus unit;
        bool answers;
        std::string title;
    };
    const Case cases[] = {
        {platform::ServiceStatus::notRegistered, true, "Watching every connection \u00B7 its service is not installed"},
        {platform::ServiceStatus::requiresApproval, true,
         "Watching every connection \u00B7 its service is not switched on"},
        {platform::ServiceStatus::enabled, true, "Watching every connection on this computer"},
        {platform::ServiceStatus::enabled, false, "Switched on, but not answering"},
        {platform::ServiceStatus::notRegistered, false, "Not installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        service->setStatus(c.unit);
        filterAnswers = c.answers;
        launch(true);
        coordinator->setNetworkMonitor(true);
        show();
        // The unit and the filter are read on a worker; the answers come back on the main queue.
        bed.settleWorkers();
        EXPECT_EQ(coordinator->filter()->answers(), c.answers);
        EXPECT_EQ(flows().prefersExtension(), c.answers);
        EXPECT_FALSE(flows().fallbackReason());
        EXPECT_TRUE(flows().isRunning());
        EXPECT_EQ(flows().scope().isSystemWide(), c.answers);
        EXPECT_EQ(texts("filter-title"), std::vector<std::string>{c.title});
    }
}

// A filter started while the socket table was already read is used from the monitor's next
// reading on, and what only held for the socket table, or before the filter ran, goes; when the
// filter stops, the socket table is read again and its texts come back.
TEST_F(NetworkShellTest, AFilterStartedDuringTheWatchIsUsedAtTheNextReadingAndLeftWhenItStops) {
    service->setStatus(platform::ServiceStatus::notRegistered);
    launch(true);
    coordinator->setNetworkMonitor(true);
    show();
    bed.settleWorkers();
    // An earlier install was refused: this test's copy does not run from /usr or /opt.
    ASSERT_TRUE(child<QPushButton>("filter-action"));
    child<QPushButton>("filter-action")->click();
    bed.settleWorkers();
    ASSERT_EQ(texts("refusal").size(), 1u);
    deliver({});
    EXPECT_EQ(texts("empty"), std::vector<std::string>{"Nothing of yours is connected right now."});
    EXPECT_TRUE(texts("footer").at(0).starts_with("Connections your own programs have open."));
    EXPECT_TRUE(filterSources.made.empty());

    // The filter is started by hand; nothing else happens but the socket table's next reading.
    filterAnswers = true;
    const auto tableSources = sources.made.size();
    deliver({scriptedFlow("/usr/bin/curl", "10.0.0.2")});
    bed.settleWorkers();
    ASSERT_EQ(filterSources.made.size(), 1u);
    EXPECT_TRUE(flows().prefersExtension());
    EXPECT_TRUE(flows().scope().isSystemWide());
    EXPECT_EQ(texts("filter-title"),
              std::vector<std::string>{"Watching every connection \u00B7 its service is not installed"});
    EXPECT_TRUE(texts("refusal").empty());
    EXPECT_EQ(texts("empty"), std::vector<std::string>{"Reading the connections now."});
    EXPECT_EQ(texts("footer").at(0).find("Connections your own programs have open."), std::string::npos);
    filterSources.last()->deliver({});
    bed.main.runUntilIdle();
    EXPECT_EQ(texts("empty"), std::vector<std::string>{"Nothing on this computer is connected right now."});
    filterSources.last()->deliver({scriptedFlow("/usr/sbin/sshd", "10.0.0.9", 22, 30)});
    bed.main.runUntilIdle();
    EXPECT_TRUE(texts("empty").empty());
    ASSERT_EQ(view->findChildren<QWidget*>(QStringLiteral("app")).size(), 1);

    // The filter stops: once it has been silent too long the socket table is read again.
    filterAnswers = false;
    bed.main.advance(std::chrono::seconds(static_cast<int>(net::FlowMonitor::silenceLimit)));
    bed.settleWorkers();
    ASSERT_EQ(sources.made.size(), tableSources + 1);
    EXPECT_FALSE(flows().prefersExtension());
    deliver({});
    bed.settleWorkers();
    EXPECT_FALSE(coordinator->filter()->answers());
    EXPECT_EQ(texts("filter-title"), std::vector<std::string>{"Not installed"});
    EXPECT_EQ(texts("empty"), std::vector<std::string>{"Nothing of yours is connected right now."});
    EXPECT_TRUE(texts("footer").at(0).starts_with("Connections your own programs have open."));
    EXPECT_EQ(filterSources.made.size(), 1u);
}

// --- The section.

TEST_F(NetworkShellTest, WithWatchingOffTheSectionSaysSoAndHoldsNoWatcher) {
    launch();
    show();
    EXPECT_EQ(flows().watcherCount(), 0);
    EXPECT_EQ(texts("off-line"), std::vector<std::string>{std::string(offLine)});
    auto* watching = child<QCheckBox>("watch-connections");
    ASSERT_TRUE(watching);
    EXPECT_FALSE(watching->isChecked());
    watching->click();
    bed.main.runUntilIdle();
    // The coordinator's watcher and the section's own.
    EXPECT_EQ(flows().watcherCount(), 2);
    view->hide();
    EXPECT_EQ(flows().watcherCount(), 1);
}

TEST_F(NetworkShellTest, TheSwitchAddsAndRemovesOnlyTheSectionsOwnWatcher) {
    launch();
    coordinator->setNetworkMonitor(true);
    show();
    EXPECT_EQ(flows().watcherCount(), 2);
    child<QCheckBox>("watch-connections")->click();
    bed.main.runUntilIdle();
    EXPECT_EQ(flows().watcherCount(), 0);
    view->hide();
    EXPECT_EQ(flows().watcherCount(), 0);

    // Watching turned on elsewhere while the section was not watching: hiding it takes nothing away.
    view->show();
    bed.main.runUntilIdle();
    coordinator->setNetworkMonitor(true);
    view->hide();
    EXPECT_EQ(flows().watcherCount(), 1);
    // Shown again, it adds its one watcher; shown twice, still one.
    view->show();
    view->show();
    EXPECT_EQ(flows().watcherCount(), 2);
    view.reset();
    EXPECT_EQ(flows().watcherCount(), 1);
}

TEST_F(NetworkShellTest, ProgramsUnfoldIntoTheirConnections) {
    launch();
    coordinator->setNetworkMonitor(true);
    show();
    EXPECT_EQ(texts("empty"), std::vector<std::string>{"Reading the connections now."});
    deliver({});
    EXPECT_EQ(texts("empty"), std::vector<std::string>{"Nothing of yours is connected right now."});
    EXPECT_FALSE(texts("learning").empty());
    deliver({scriptedFlow("/usr/bin/curl", "192.168.1.20", 443, 10, now()),
             scriptedFlow("/usr/bin/curl", "10.0.0.2", 53, 10, now()),
             scriptedFlow("/opt/tool/agent", "10.0.0.9", 22, 12, now() - 1000)});
    EXPECT_TRUE(texts("empty").empty());
    const auto apps = view->findChildren<QWidget*>(QStringLiteral("app"));
    ASSERT_EQ(apps.size(), 2);
    EXPECT_EQ(apps[0]->findChild<QLabel*>(QStringLiteral("name"))->text(), QStringLiteral("curl"));
    EXPECT_EQ(apps[0]->findChild<QLabel*>(QStringLiteral("facts"))->text().toStdString(),
              "2 connections \u00B7 2 hosts \u00B7 new 0s ago");
    EXPECT_TRUE(view->findChildren<QWidget*>(QStringLiteral("flow")).empty());

    apps[0]->findChild<QToolButton*>(QStringLiteral("disclosure"))->click();
    const auto rows = view->findChildren<QWidget*>(QStringLiteral("flow"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("label"))->toolTip(), QStringLiteral("10.0.0.2"));
    auto* copy = rows[0]->findChild<QToolButton*>(QStringLiteral("copy"));
    EXPECT_EQ(copy->toolTip(), QStringLiteral("Copy 10.0.0.2:53"));
    copy->click();
    EXPECT_EQ(bed.sim.pasteboard().string(), "10.0.0.2:53");

    // Unfolded stays unfolded while the program is away and comes back.
    deliver({scriptedFlow("/opt/tool/agent", "10.0.0.9", 22, 12, now() - 1000)});
    EXPECT_TRUE(view->findChildren<QWidget*>(QStringLiteral("flow")).empty());
    deliver({scriptedFlow("/usr/bin/curl", "10.0.0.2", 53, 10, now())});
    EXPECT_EQ(view->findChildren<QWidget*>(QStringLiteral("flow")).size(), 1);
}

TEST_F(NetworkShellTest, ABatchUpdatesRowsInPlaceSoOpenMenusStayOpen) {
    launch();
    coordinator->setNetworkMonitor(true);
    show();
    deliver({scriptedFlow("/usr/bin/curl", "10.0.0.2", 443, 10, now()),
             scriptedFlow("/opt/tool/agent", "10.0.0.9", 22, 12, now())});
    const auto apps = view->findChildren<QWidget*>(QStringLiteral("app"));
    ASSERT_EQ(apps.size(), 2);
    const QPointer<QWidget> curl =
        apps[0]->property("path").toString() == QStringLiteral("/usr/bin/curl") ? apps[0] : apps[1];
    ASSERT_EQ(curl->property("path").toString(), QStringLiteral("/usr/bin/curl"));
    curl->findChild<QToolButton*>(QStringLiteral("disclosure"))->click();
    const QPointer<QWidget> firstFlow = curl->findChild<QWidget*>(QStringLiteral("flow"));
    ASSERT_TRUE(firstFlow);
    const QPointer<QLabel> facts = curl->findChild<QLabel*>(QStringLiteral("facts"));
    auto* menu = curl->findChild<QMenu*>(QStringLiteral("app-menu"));
    ASSERT_TRUE(menu);
    menu->popup(view->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(menu->isVisible());

    // The program's numbers change and the other program goes.
    deliver({scriptedFlow("/usr/bin/curl", "10.0.0.2", 443, 10, now()),
             scriptedFlow("/usr/bin/curl", "10.0.0.3", 443, 10, now())});
    pellory::testing::settle(view.get());
    EXPECT_EQ(view->findChildren<QWidget*>(QStringLiteral("app")), QList<QWidget*>{curl.data()});
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->text().toStdString(), "2 connections \u00B7 2 hosts \u00B7 new 0s ago");
    EXPECT_TRUE(firstFlow);
    EXPECT_EQ(curl->findChildren<QWidget*>(QStringLiteral("flow")).size(), 2);
    EXPECT_TRUE(menu->isVisible());
    menu->hide();

    // The picker's list stays open over a batch too.
    auto* picker = child<QComboBox>("alert-mode");
    picker->showPopup();
    ASSERT_TRUE(picker->view()->isVisible());
    deliver({scriptedFlow("/usr/bin/curl", "10.0.0.2", 443, 10, now())});
    EXPECT_TRUE(picker->view()->isVisible());
    EXPECT_EQ(child<QComboBox>("alert-mode"), picker);
    picker->hidePopup();
    EXPECT_EQ(curl->findChildren<QWidget*>(QStringLiteral("flow")), QList<QWidget*>{firstFlow.data()});
}

// Whether a program is a desktop application takes a scan of every process: its menu opens
// with what was last read and gains Quit when a worker's read says so; a quit checks again.
TEST_F(NetworkShellTest, TheProgramsMenuOffersQuitOnceTheDesktopIsReadAndQuitChecksAgain) {
    platform::testing::ManualWork work;
    auto settle = [&] {
        work.runAll();
        bed.main.runUntilIdle();
    };
    auto editor = showEditorsConnection();
    auto* menu = view->findChild<QMenu*>(QStringLiteral("app-menu"));
    ASSERT_TRUE(menu);
    auto items = [menu] {
        std::vector<std::string> texts;
        for (auto* action : menu->actions())
            texts.push_back(action->isSeparator() ? "---" : action->text().toStdString());
        return texts;
    };
    menu->popup(view->mapToGlobal(QPoint(10, 10)));
    EXPECT_EQ(items(), (std::vector<std::string>{"Mute", "Show in File Manager", "Copy Path"}));
    settle();
    EXPECT_EQ(items(), (std::vector<std::string>{"Mute", "Show in File Manager", "Copy Path", "---", "Quit editor"}));

    // The workspace is asked to close it, as every other Quit asks, and the toast says what it said.
    struct Step {
        const char* name;
        std::function<void()> before;
        std::size_t closes;
        std::string toast;
    };
    const Step steps[] = {
        {"a window that takes the request", [] {}, 1, "Asked editor to quit."},
        {"no window to ask", [&] { editor.setWindowless(true); }, 2,
         "editor could not be asked to quit: it has no window that takes the request."},
        {"gone meanwhile", [&] { bed.sim.world().quitApp(editor.pid()); }, 2, "editor is no longer running."},
    };
    editor.setRefusesTermination(true);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.before();
        menu->actions().back()->trigger();
        settle();
        EXPECT_EQ(closesAsked(), std::vector<std::int32_t>(step.closes, editor.pid()));
        ASSERT_TRUE(bed.shell.toast.viewForTesting());
        EXPECT_EQ(bed.shell.toast.viewForTesting()->message, step.toast);
    }
    menu->hide();
}

// A section that goes while its work is held: the work still runs (a quit asked is still sent),
// and its answer neither touches the gone section nor says anything.
TEST_F(NetworkShellTest, ASectionThatGoesWhileItsWorkIsHeldIsLeftAlone) {
    struct Case {
        const char* name;
        bool quits;
        std::size_t closes;
    };
    for (const auto& c : {Case{"the desktop's applications", false, 0}, Case{"a quit", true, 1}}) {
        SCOPED_TRACE(c.name);
        platform::testing::ManualWork work;
        auto settle = [&] {
            do {
                work.runAll();
                bed.main.runUntilIdle();
            } while (work.pending() > 0);
        };
        const auto before = closesAsked().size();
        auto editor = showEditorsConnection();
        settle();
        auto* menu = view->findChild<QMenu*>(QStringLiteral("app-menu"));
        ASSERT_TRUE(menu);
        menu->popup(view->mapToGlobal(QPoint(10, 10)));
        if (c.quits) {
            settle();
            menu->actions().back()->trigger();
        }
        const auto held = work.pendingQueues();
        ASSERT_NE(std::find(held.begin(), held.end(), "com.veskor.pellory.connections"), held.end());
        view.reset();
        settle();
        EXPECT_EQ(closesAsked().size() - before, c.closes);
        EXPECT_FALSE(bed.shell.toast.viewForTesting());
        bed.sim.world().quitApp(editor.pid());
    }
}

TEST_F(NetworkShellTest, MutingFromTheProgramsMenuIsKeptInTheSettings) {
    launch();
    coordinator->setNetworkMonitor(true);
    show();
    deliver({scriptedFlow("/usr/bin/curl", "10.0.0.2")});
    auto* menu = view->findChild<QMenu*>(QStringLiteral("app-menu"));
    ASSERT_TRUE(menu);
    menu->aboutToShow();
    std::vector<std::string> items;
    for (auto* action : menu->actions()) items.push_back(action->text().toStdString());
    // No desktop application owns curl here: it cannot be quit.
    EXPECT_EQ(items, (std::vector<std::string>{"Mute", "Show in File Manager", "Copy Path"}));
    menu->actions()[0]->trigger();
    EXPECT_EQ(coordinator->settings()->networkMutedApps(), std::vector<std::string>{"/usr/bin/curl"});
    EXPECT_FALSE(view->findChildren<QLabel*>(QStringLiteral("tag-muted")).empty());
    menu = view->findChild<QMenu*>(QStringLiteral("app-menu"));
    menu->aboutToShow();
    menu->actions()[2]->trigger();
    EXPECT_EQ(bed.sim.pasteboard().string(), "/usr/bin/curl");
    menu->actions()[0]->trigger();
    EXPECT_TRUE(coordinator->settings()->networkMutedApps().empty());
}

TEST_F(NetworkShellTest, TheAlertPickerStoresTheModeAndForgetAllForgetsAtOnce) {
    launch();
    coordinator->setNetworkMonitor(true);
    show();
    auto* picker = child<QComboBox>("alert-mode");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(1), QStringLiteral("A program I have not seen before"));
    picker->activated(0);
    EXPECT_EQ(coordinator->settings()->networkAlertMode(), NetworkAlertMode::off);

    EXPECT_EQ(child<QPushButton>("forget-all"), nullptr);
    deliver({scriptedFlow("/usr/bin/curl", "10.0.0.2")});
    EXPECT_EQ(texts("remembered-count"), std::vector<std::string>{"1 program remembered"});
    child<QPushButton>("forget-all")->click();
    EXPECT_EQ(flows().seenAppCount(), 0u);
    EXPECT_EQ(child<QPushButton>("forget-all"), nullptr);
}

TEST_F(NetworkShellTest, TheFilterRowFollowsTheControllerAndShowsItsRefusal) {
    launch(false);
    coordinator->setNetworkMonitor(true);
    show();
    EXPECT_EQ(child<QWidget>("filter-row"), nullptr);

    launch(true);
    coordinator->setNetworkMonitor(true);
    show();
    ASSERT_TRUE(child<QWidget>("filter-row"));
    EXPECT_EQ(texts("filter-title"), std::vector<std::string>{"Not installed"});
    auto* install = child<QPushButton>("filter-action");
    ASSERT_TRUE(install);
    EXPECT_EQ(install->text(), QStringLiteral("Install"));
    // This test's copy does not run from /usr or /opt: the install is refused at once.
    install->click();
    EXPECT_EQ(texts("filter-title"), std::vector<std::string>{"Pellory must be in /usr or /opt"});
    EXPECT_EQ(child<QPushButton>("filter-action"), nullptr);
    const auto refusal = texts("refusal");
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_TRUE(refusal[0].starts_with("Stopped at not in /usr or /opt: "));
}

TEST_F(NetworkShellTest, AgesStayCurrentBetweenBatches) {
    launch();
    coordinator->setNetworkMonitor(true);
    show();
    deliver({scriptedFlow("/usr/bin/curl", "10.0.0.2", 443, 10, now())});
    EXPECT_EQ(texts("facts"), std::vector<std::string>{"1 connection \u00B7 1 host \u00B7 new 0s ago"});
    bed.main.advance(5s);
    EXPECT_EQ(texts("facts"), std::vector<std::string>{"1 connection \u00B7 1 host \u00B7 new 5s ago"});
    view->hide();
    bed.main.advance(5s);
    EXPECT_EQ(texts("facts"), std::vector<std::string>{"1 connection \u00B7 1 host \u00B7 new 5s ago"});
}

TEST_F(NetworkShellTest, AFallBackFromTheFilterIsSaidAndOldRowsAreNotShown) {
    launch();
    coordinator->setNetworkMonitor(true);
    show();
    deliver({scriptedFlow("/usr/bin/curl", "10.0.0.2")});
    ASSERT_EQ(view->findChildren<QWidget*>(QStringLiteral("app")).size(), 1);
    // The filter's source cannot start: preferring it falls back to a new socket-table source.
    filterReachable = false;
    flows().useExtension(true);
    bed.main.runUntilIdle();
    EXPECT_TRUE(view->findChildren<QWidget*>(QStringLiteral("app")).empty());
    auto* fallback = child<QWidget>("fallback");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->findChildren<QLabel*>().back()->text().toStdString(),
              "The network filter could not be reached, so connections are read from the socket table.");
    EXPECT_TRUE(texts("footer").at(0).starts_with("Connections your own programs have open."));
}

TEST_F(NetworkShellTest, EveryTextFitsAndReadsInEachLook) {
    launch(true);
    coordinator->setNetworkMonitor(true);
    deliver({scriptedFlow("/usr/bin/curl", "10.0.0.2", 443, 10, now()),
             scriptedFlow("/usr/lib/firefox/firefox", "192.168.1.1", 53, 21, now() - 2000),
             scriptedFlow("/home/ana/bin/sync", "10.1.1.1", 443, 22, now() - 2000)});
    coordinator->settings()->setNetworkMutedApps({"/home/ana/bin/sync"});
    coordinator->syncFlowSettings();
    for (const auto& look : pellory::testing::looks) {
        SCOPED_TRACE(look.name);
        pellory::testing::ScopedLook scoped(look, bed.shell.appearance);
        show();
        view->findChildren<QToolButton*>(QStringLiteral("disclosure")).at(0)->click();
        view->resize(560, std::max(view->heightForWidth(560), view->sizeHint().height()));
        pellory::testing::settle(view.get());
        EXPECT_EQ(pellory::testing::clippedTexts(view.get()), std::vector<std::string>{});
        EXPECT_EQ(pellory::testing::illegibleInk(view.get()), std::vector<std::string>{});
        pellory::testing::saveScreenshot(view.get(), std::string("connections-section-") + look.name);
    }
}

}  // namespace
}  // namespace pellory
