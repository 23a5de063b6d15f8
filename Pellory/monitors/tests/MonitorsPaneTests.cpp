#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>

#include "CoreKit/settings/AppSettings.h"
#include "MonitorKit/Formats.h"
#include "MonitorKit/LocalServerMonitor.h"
#include "Pellory/monitors/MonitorsPane.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/testing/ViewInspection.h"
#include "Pellory/ui/panels/Toast.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WaitingMainQueueDriver.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "WebServerKit/StaticFileServer.h"
#include "WebServerKit/tests/LoopbackClient.h"

namespace pellory {
namespace {

using pellory::platform::testing::writeFixtureFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

LocalServer makePaneServer(std::int32_t pid, std::string name, std::vector<std::uint16_t> ports, double startedAt) {
    LocalServer s;
    s.pid = pid;
    s.name = std::move(name);
    s.ports = std::move(ports);
    s.startedAt = startedAt;
    s.executablePath = "/home/me/.local/bin/" + s.name;
    s.parentPID = 700;
    return s;
}

// A scripted process table: what the listing shows, who lives, and how signals end.
struct FakeProcesses {
    std::vector<LocalServer> listing;
    std::map<std::int32_t, ProcessIdentityReading> alive;
    std::vector<std::pair<std::int32_t, int>> signals;
    bool ignoresTerm = false;
    int reads = 0;

    void add(const LocalServer& server) {
        listing.push_back(server);
        alive[server.pid] = {server.startedAt, server.name};
    }
    void end(std::int32_t pid) {
        alive.erase(pid);
        std::erase_if(listing, [pid](const auto& each) { return each.pid == pid; });
    }

    ProcessControl control() {
        ProcessControl c;
        c.signal = [this](std::int32_t pid, double, int signal) {
            signals.emplace_back(pid, signal);
            if (!alive.contains(pid)) return ESRCH;
            if (signal == SIGKILL || (signal == SIGTERM && !ignoresTerm)) end(pid);
            return 0;
        };
        c.identity = [this](std::int32_t pid) -> std::optional<ProcessIdentityReading> {
            const auto it = alive.find(pid);
            if (it == alive.end()) return std::nullopt;
            return it->second;
        };
        c.listening = [this] {
            ++reads;
            return listing;
        };
        c.wait = [](platform::Duration duration, std::function<void()> then) {
            return platform::mainQueue().asyncAfter(duration, std::move(then));
        };
        return c;
    }
};

class MonitorsPaneTest : public ::testing::Test, protected pellory::testing::ShellTestbed {
protected:
    static constexpr double now = 2'000'000;
    platform::testing::ManualWork work;

    MonitorsPaneTest() {
        // A machine of 16 GB, three quarters used, with a battery at 80 % on its adapter.
        const fs::path proc = root() / "proc";
        writeFixtureFile(proc / "meminfo",
                         "MemTotal: 16000000 kB\nMemAvailable: 4000000 kB\nAnonPages: 9000000 kB\nShmem: 0 kB\n"
                         "SUnreclaim: 1000000 kB\nKernelStack: 500000 kB\nPageTables: 500000 kB\nZswap: 1000000 kB\n"
                         "SwapTotal: 2048000 kB\nSwapFree: 1024000 kB\n");
        const fs::path battery = root() / "sys" / "class" / "power_supply" / "BAT0";
        writeFixtureFile(battery / "type", "Battery\n");
        writeFixtureFile(battery / "status", "Charging\n");
        writeFixtureFile(battery / "capacity", "80\n");
        writeFixtureFile(battery / "temp", "312\n");
        writeFixtureFile(battery / "voltage_now", "12000000\n");
        writeFixtureFile(battery / "current_now", "1500000\n");
        const fs::path adapter = root() / "sys" / "class" / "power_supply" / "AC";
        writeFixtureFile(adapter / "type", "Mains\n");
        writeFixtureFile(adapter / "online", "1\n");
        processes.add(makePaneServer(4312, "node", {3000}, now - 90));
        useProcessControl(processes.control());
        sim.world().setOwnProcessIdentifier(999);
    }
    ~MonitorsPaneTest() override {
        pane.reset();
        coordinator->fileServer()->stop();
        coordinator.reset();
        platform::mainQueue().setDriver(nullptr);
    }

    fs::path root() const { return home.path() / "machine"; }
    void useProcessControl(ProcessControl control) {
        coordinator = makeCoordinator(std::move(control), {root(), home.path()});
        environment = environmentOf(coordinator);
    }

    MonitorsPane::Options options() {
        return {.chooseFolder = [this](QWidget*) { return chosen; },
                .readMemory = [this] { return memory; },
                .now = [this] { return clock; },
                .devtools = devtools()};
    }
    // The developer tools' sections over an empty machine: no tools, no startup files, no caches.
    DevtoolsContext devtools() {
        DevtoolsContext c;
        c.toast = &shell.toast;
        c.home = home.path();
        c.survey = [] { return PathDoctor::Survey{}; };
        c.recheck = [](const std::string&, const fs::path&) { return std::optional<PathEntry>{}; };
        c.profile = [this] { return home.path() / ".profile"; };
        c.chooseFolder = [](QWidget*) { return std::optional<std::string>{}; };
        c.pkexec = (home.path() / "no-pkexec").string();
        c.searchPath = [] { return std::vector<std::string>{}; };
        c.snapshots = [] { return LocalSnapshots::Summary{}; };
        c.sshAdd = home.path() / "no-ssh-add";
        c.git = home.path() / "no-git";
        c.networkToolRoot = root().string();
        c.networkRoot = root();
        c.resolvectl = home.path() / "no-resolvectl";
        return c;
    }
    void open() {
        pane = std::make_unique<MonitorsPane>(environment, options());
        pane->resize(680, 900);
        pane->show();
        settle();
    }
    // Runs the work the sections asked and the answers it brings, until nothing is left.
    void settle() {
        do {
            work.runAll();
            main.runUntilIdle();
        } while (work.pending() > 0);
    }
    // The group's sections come one a turn: it is shown whole once the main queue ran dry.
    void showGroup(MonitorGroup group) {
        pane->setGroup(group);
        comeWhole();
    }
    void comeWhole() {
        while (platform::mainQueue().drain() > 0) {}
    }
    // The sections in the order the form holds them, each by its (first) title.
    std::vector<std::string> placedSections() const {
        std::vector<std::string> placed;
        auto* column = pane->form()->layout();
        for (int i = 0; i < column->count(); ++i) {
            QWidget* widget = column->itemAt(i)->widget();
            if (!widget) continue;
            auto* box = qobject_cast<QGroupBox*>(widget);
            if (!box) box = widget->findChild<QGroupBox*>();
            placed.push_back(box ? box->title().toStdString() : widget->objectName().toStdString());
        }
        return placed;
    }
    void advance(double seconds) {
        main.advance(platform::seconds(seconds));
        settle();
    }
    template <class W = QWidget>
    W* child(const char* name) const {
        return pane->findChild<W*>(QString::fromLatin1(name));
    }
    std::vector<std::string> sectionTitles() const {
        std::vector<std::string> titles;
        for (auto* box : pane->form()->findChildren<QGroupBox*>())
            if (!box->title().isEmpty()) titles.push_back(box->title().toStdString());
        return titles;
    }
    QString text(const char* name) const {
        auto* label = child<QLabel>(name);
        return label ? label->text() : QStringLiteral("<none>");
    }
    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->objectName().toStdString();
        button->click();
    }
    std::optional<Toast::TestingView> toast() const { return shell.toast.viewForTesting(); }

    FakeProcesses processes;
    std::shared_ptr<AppCoordinator> coordinator;
    ViewEnvironment environment;
    std::unique_ptr<MonitorsPane> pane;
    std::optional<std::string> chosen;
    MemoryReading memory;
    double clock = now;
};

TEST_F(MonitorsPaneTest, ANewPaneStartsOnTheSystemGroupAndWatchesOnceWhileOnScreen) {
    open();
    EXPECT_EQ(pane->group(), MonitorGroup::system);
    EXPECT_FALSE(pane->showsSystemServices());
    EXPECT_TRUE(child<QAbstractButton>("monitors-group-system")->isChecked());
    EXPECT_EQ(sectionTitles(), (std::vector<std::string>{"Memory", "Memory Pressure", "Where the Memory Has Gone",
                                                         "Disk", "Reclaim Disk Space", "Let the Tool Clean Up",
                                                         "Large and Not Deletable Here", "Power"}));
    EXPECT_EQ(coordinator->monitor()->watchers(), 1);
    EXPECT_EQ(processes.reads, 1);

    // Another group changes the form only: still one watcher, and the list is not read again.
    click(child<QAbstractButton>("monitors-group-network"));
    comeWhole();
    EXPECT_EQ(sectionTitles(),
              (std::vector<std::string>{"Connections", "This Computer", "Local Servers", "Tools", "DNS Cache"}));
    click(child<QAbstractButton>("monitors-group-developer"));
    comeWhole();
    EXPECT_EQ(sectionTitles(), (std::vector<std::string>{"Command Path", "Git and SSH", "Serve a Folder"}));
    pane->setGroup(MonitorGroup::system);
    EXPECT_EQ(coordinator->monitor()->watchers(), 1);
    EXPECT_EQ(processes.reads, 1);

    pane->hide();
    EXPECT_EQ(coordinator->monitor()->watchers(), 0);
    EXPECT_FALSE(coordinator->monitor()->isSampling());
    pane->show();
    EXPECT_EQ(coordinator->monitor()->watchers(), 1);
    EXPECT_EQ(processes.reads, 2);
    pane.reset();
    EXPECT_EQ(coordinator->monitor()->watchers(), 0);

    // A pane made later starts on the first group again.
    open();
    EXPECT_EQ(pane->group(), MonitorGroup::system);
}

// A group's first section comes with its form, each other one a turn after in its place, so no
// turn lays out the whole group.
TEST_F(MonitorsPaneTest, TheSectionsComeOneATurnInTheirPlaces) {
    const struct {
        MonitorGroup group;
        std::vector<std::string> sections;
    } cases[] = {
        {MonitorGroup::system,
         {"Memory", "Memory Pressure", "Disk", "Reclaim Disk Space", "Let the Tool Clean Up",
          "Large and Not Deletable Here", "Power"}},
        {MonitorGroup::network, {"Connections", "This Computer", "Local Servers", "Tools", "DNS Cache"}},
        {MonitorGroup::developer, {"Command Path", "Git and SSH", "Serve a Folder"}},
    };
    pane = std::make_unique<MonitorsPane>(environment, options());
    pane->resize(680, 900);
    pane->show();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.group)));
        if (c.group != pane->group()) pane->setGroup(c.group);
        EXPECT_EQ(placedSections().size(), 1u);
        std::size_t turns = 0;
        for (auto before = placedSections().size(); platform::mainQueue().drain() > 0;
             before = placedSections().size()) {
            ++turns;
            EXPECT_LE(placedSections().size(), before + 1) << "on turn " << turns;
        }
        EXPECT_GE(turns, c.sections.size() - 1);
        settle();
        const auto placed = placedSections();
        ASSERT_EQ(placed.size(), c.sections.size()) << ::testing::PrintToString(placed);
        for (std::size_t i = 0; i < placed.size(); ++i) {
            EXPECT_EQ(placed[i], c.sections[i]);
            EXPECT_TRUE(pane->form()->layout()->itemAt(static_cast<int>(i))->widget()->isVisible()) << placed[i];
        }
    }
}

// A pane closed, or a group left, before its sections came takes them with it: none lands in the
// form that replaced it, nor in one that is gone.
TEST_F(MonitorsPaneTest, AGroupGoneBeforeItsSectionsCameLeavesNothingBehind) {
    pane = std::make_unique<MonitorsPane>(environment, options());
    pane->show();
    pane->setGroup(MonitorGroup::network);
    pane->setGroup(MonitorGroup::developer);
    settle();
    EXPECT_EQ(sectionTitles(), (std::vector<std::string>{"Command Path", "Git and SSH", "Serve a Folder"}));
    pane->setGroup(MonitorGroup::system);
    pane.reset();
    EXPECT_NO_FATAL_FAILURE(settle());
}

TEST_F(MonitorsPaneTest, TheUsageRowsShowTheMonitorsReadings) {
    open();
    auto* memory = child("memory-rows");
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->findChild<QLabel*>("usage-title")->text(), "Memory");
    EXPECT_EQ(memory->findChild<QLabel*>("usage-percent")->text(), "75%");
    EXPECT_EQ(memory->findChild<QLabel*>("usage-percent")->property("tint").toInt(),
              static_cast<int>(UsageRow::Tint::orange));
    EXPECT_EQ(memory->findChild<QLabel*>("usage-used")->text().toStdString(),
              ByteFormat::compact(coordinator->monitor()->memory()->used) + " used");
    auto* power = child("power-rows");
    EXPECT_EQ(power->findChild<QLabel*>("usage-title")->text(), "Battery");
    EXPECT_EQ(power->findChild<QLabel*>("usage-percent")->text(), "80%");
    EXPECT_EQ(power->findChild<QWidget*>("value-Charging at")->findChild<QLabel*>("value")->text(), "18.0 W");
    EXPECT_EQ(child("disk-rows")->findChild<QLabel*>("usage-title")->text(), "Home volume");

    // Without a battery the Power section says so and nothing else.
    fs::remove_all(root() / "sys");
    coordinator->monitor()->refresh();
    auto* none = child("power-rows");
    EXPECT_EQ(none->findChild<QLabel*>("placeholder")->text(), "This computer has no battery.");
    EXPECT_EQ(none->findChild<QWidget*>("usage-row"), nullptr);
    EXPECT_EQ(none->findChild<QLabel*>("note"), nullptr);
}

// Where the kernel's pressure figures cannot be read, the section says so instead of claiming all
// is well; before the first reading it says nothing about the pressure.
TEST_F(MonitorsPaneTest, TheMemorySectionClaimsNoPressureItDidNotRead) {
    memory = {std::nullopt, std::nullopt, {}};
    pane = std::make_unique<MonitorsPane>(environment, options());
    pane->show();
    // The reading is work the test runs: none has run yet.
    main.runUntilIdle();
    ASSERT_NE(child("pressure-reading"), nullptr);
    EXPECT_EQ(child("pressure"), nullptr);
    settle();
    EXPECT_EQ(child("pressure-reading"), nullptr);
    EXPECT_EQ(child("pressure")->findChild<QLabel*>("value")->text(), "Unknown");
    const auto detail = child("memory-pressure")->findChild<QLabel*>("pressure-detail")->text().toStdString();
    EXPECT_EQ(detail, MemoryPressureInfo::unreadable);
    EXPECT_EQ(detail.find("all the memory it needs"), std::string::npos);
}

TEST_F(MonitorsPaneTest, TheMemorySectionSamplesEveryFiveSecondsWhileShownAndQuitsOnlyDesktopApps) {
    auto editor = sim.world().addApp("org.example.Editor", "Editor");
    memory = {MemoryPressure::warning,
              SwapUsage{2'100'000'000, 1'200'000'000},
              {{editor.pid(), "editor-bin", 900'000'000, true}, {4312, "node", 300'000'000, true}}};
    int reads = 0;
    auto counted = options();
    counted.readMemory = [&] {
        ++reads;
        return memory;
    };
    pane = std::make_unique<MonitorsPane>(environment, counted);
    pane->show();
    settle();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(child("pressure")->findChild<QLabel*>("value")->text(), "Under pressure");
    EXPECT_EQ(child("value-Swap used")->findChild<QLabel*>("value")->text(), "1.2 GB of 2.1 GB");
    auto* editorRow = child(("memory-row-" + std::to_string(editor.pid())).c_str());
    ASSERT_NE(editorRow, nullptr);
    EXPECT_EQ(editorRow->findChild<QLabel*>("name")->text(), "Editor");
    EXPECT_EQ(editorRow->findChild<QLabel*>("size")->text(), "900 MB");
    EXPECT_EQ(child("memory-row-4312")->findChild<QPushButton*>("quit"), nullptr) << "no desktop app, no Quit";

    advance(4.9);
    EXPECT_EQ(reads, 1);
    advance(0.1);
    EXPECT_EQ(reads, 2);

    click(child(("memory-row-" + std::to_string(editor.pid())).c_str())->findChild<QPushButton*>("quit"));
    settle();
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->message, "Asked Editor to quit.");
    EXPECT_EQ(toast()->kind, Toast::Kind::done);

    pane->hide();
    advance(20);
    EXPECT_EQ(reads, 2) << "no sampling off screen";
}

TEST_F(MonitorsPaneTest, LocalServersListStopAndForceStopWithTheirToasts) {
    auto service = makePaneServer(5000, "kdeconnectd", {1716}, now - 4000);
    service.isPackaged = true;
    service.isServiceManaged = true;
    processes.add(service);
    open();
    showGroup(MonitorGroup::network);
    auto* node = child("server-4312");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->findChild<QLabel*>("facts")->text().toStdString(),
              "Node.js \u00B7 port 3000 \u00B7 running 1m \u00B7 pid 4312");
    EXPECT_EQ(child("server-5000"), nullptr) << "system services hidden by default";
    EXPECT_EQ(node->findChild<QPushButton*>("force-stop"), nullptr);

    // The switch lists the system's own, tagged and without buttons.
    click(child<QCheckBox>("include-system"));
    EXPECT_TRUE(pane->showsSystemServices());
    auto* listed = child("server-5000");
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->findChild<QLabel*>("system-tag")->text(), "system");
    EXPECT_EQ(listed->findChild<QPushButton*>(), nullptr);

    // A Stop that is ignored leaves the row with Force Stop and a standing warning.
    processes.ignoresTerm = true;
    click(child("server-4312")->findChild<QPushButton*>("stop"));
    EXPECT_NE(child("server-4312")->findChild<QProgressBar*>("stopping"), nullptr);
    EXPECT_EQ(child("server-4312")->findChild<QPushButton*>("stop"), nullptr);
    main.advance(platform::seconds(5));
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->kind, Toast::Kind::warning);
    EXPECT_EQ(toast()->message, "node did not respond to a request to quit.");
    EXPECT_NE(child("standing-warning"), nullptr);
    auto* force = child("server-4312")->findChild<QPushButton*>("force-stop");
    ASSERT_NE(force, nullptr);

    // Cancel sends nothing; confirming forces it.
    click(force);
    auto* ask = pane->findChild<QMessageBox*>("force-confirmation");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->text().toStdString(), forceMessage(processes.listing.front()));
    EXPECT_EQ(ask->windowTitle(), "Force node to stop?");
    const auto before = processes.signals.size();
    ask->findChild<QAbstractButton*>("cancel-force")->click();
    main.runUntilIdle();
    EXPECT_EQ(processes.signals.size(), before);
    click(child("server-4312")->findChild<QPushButton*>("force-stop"));
    pane->findChild<QMessageBox*>("force-confirmation")->findChild<QAbstractButton*>("confirm-force")->click();
    main.advance(platform::seconds(5));
    EXPECT_EQ(processes.signals[before].second, SIGKILL);
    EXPECT_EQ(toast()->kind, Toast::Kind::done);
    EXPECT_EQ(toast()->message, "node stopped.");
    EXPECT_EQ(child("server-4312"), nullptr);
    EXPECT_EQ(child("standing-warning"), nullptr);

    click(child<QCheckBox>("include-system"));
    processes.end(5000);
    coordinator->servers()->refresh();
    EXPECT_EQ(text("no-servers"), "No local servers running.");
    click(child<QCheckBox>("include-system"));
    EXPECT_EQ(text("no-servers"), "Nothing is listening on a port.");
}

// The list shown follows the machine: a server that started appears, one that ended goes, and
// nothing is read while the list is off screen.
TEST_F(MonitorsPaneTest, TheServersListIsReadAgainWhileShown) {
    open();
    showGroup(MonitorGroup::network);
    ASSERT_NE(child("server-4312"), nullptr);
    const int reads = processes.reads;

    processes.add(makePaneServer(4400, "python3", {8000}, now - 5));
    processes.end(4312);
    main.advance(platform::seconds(2.9));
    EXPECT_NE(child("server-4312"), nullptr);
    main.advance(platform::seconds(0.1));
    EXPECT_EQ(child("server-4312"), nullptr);
    EXPECT_NE(child("server-4400"), nullptr);
    EXPECT_EQ(processes.reads, reads + 1);

    pane->hide();
    main.advance(platform::seconds(30));
    EXPECT_EQ(processes.reads, reads + 1);
}

// A row's age moves on while the list is shown, though the listing itself stays the same.
TEST_F(MonitorsPaneTest, AServersAgeMovesOnWhileTheListingStaysTheSame) {
    open();
    showGroup(MonitorGroup::network);
    const auto facts = [this] { return child("server-4312")->findChild<QLabel*>("facts")->text().toStdString(); };
    EXPECT_EQ(facts(), "Node.js \u00B7 port 3000 \u00B7 running 1m \u00B7 pid 4312");
    clock += 600;
    advance(3);
    EXPECT_EQ(facts(), "Node.js \u00B7 port 3000 \u00B7 running 11m \u00B7 pid 4312");

    pane->hide();
    clock += 3600;
    pane->show();
    settle();
    EXPECT_EQ(facts(), "Node.js \u00B7 port 3000 \u00B7 running 1h 11m \u00B7 pid 4312");
}

// A pane that goes while its sections' work is held: the work still runs, and what it brings back
// lands on no gone section and books no further reading; only a Quit the user asked for is made.
TEST_F(MonitorsPaneTest, SectionsThatGoWhileTheirWorkIsHeldAreLeftAlone) {
    auto editor = sim.world().addApp("org.example.Editor", "Editor");
    memory = {MemoryPressure::normal, std::nullopt, {{editor.pid(), "editor-bin", 900'000'000, true}}};
    auto control = processes.control();
    control.queue = std::make_shared<platform::WorkQueue>("test.servers");
    useProcessControl(std::move(control));
    int memoryReads = 0;
    auto counted = options();
    counted.readMemory = [&] {
        ++memoryReads;
        return memory;
    };
    struct Case {
        const char* name;
        const char* queue;
        std::function<void()> ask;
        // A Quit the user asked for is still made once the section went; it says nothing.
        bool quits = false;
    };
    const Case cases[] = {
        {"memory reading", "com.veskor.pellory.memory",
         [&] {
             pane->hide();
             pane->show();
         }},
        {"servers reading", "test.servers",
         [&] {
             pane->setGroup(MonitorGroup::network);
             processes.add(makePaneServer(4400, "python3", {8000}, now - 5));
             main.advance(platform::seconds(3));
         }},
        // Last: it quits the editor.
        {"memory quit", "com.veskor.pellory.memory",
         [&] {
             click(child(("memory-row-" + std::to_string(editor.pid())).c_str())->findChild<QPushButton*>("quit"));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pane = std::make_unique<MonitorsPane>(environment, counted);
        pane->show();
        settle();
        c.ask();
        const auto held = work.pendingQueues();
        ASSERT_NE(std::find(held.begin(), held.end(), c.queue), held.end());
        pane.reset();
        settle();
        const int reads = memoryReads;
        const int listings = processes.reads;
        advance(30);
        EXPECT_EQ(memoryReads, reads);
        EXPECT_EQ(processes.reads, listings);
        EXPECT_EQ(sim.world().isRunning(editor.pid()), !c.quits);
        EXPECT_FALSE(toast());
    }
}

TEST_F(MonitorsPaneTest, ServeAFolderKeepsItsChoicesStartsAndStops) {
    auto wake = std::make_shared<platform::WaitingMainQueueDriver>();
    platform::mainQueue().setDriver(wake);
    open();
    showGroup(MonitorGroup::developer);
    auto& settings = *coordinator->settings();
    EXPECT_EQ(text("folder"), "None chosen");
    EXPECT_FALSE(child<QPushButton>("start-serving")->isEnabled());
    EXPECT_TRUE(child("network-warning")->isHidden());
    EXPECT_FALSE(child("serve-failure")->isVisible());
    EXPECT_NE(text("serve-explanation").toStdString().find("loopback addresses only (127.0.0.1 and ::1)"), std::string::npos);

    // Cancelling the folder dialog changes nothing; choosing keeps the folder.
    click(child<QPushButton>("choose-folder"));
    EXPECT_EQ(settings.serveFolder(), "");
    const fs::path site = home.path() / "Sites" / "a-rather-long-folder-name-for-a-blog";
    fs::create_directories(site);
    std::ofstream(site / "index.html") << "<p>hi</p>";
    chosen = site.string();
    click(child<QPushButton>("choose-folder"));
    EXPECT_EQ(settings.serveFolder(), site.string());
    EXPECT_EQ(text("folder"), "a-rather-long-folder-name-for-a-blog");
    EXPECT_TRUE(child<QPushButton>("start-serving")->isEnabled());

    // The store keeps ports from 1 to 65535; a number outside them is explained and not kept.
    auto* port = child<QLineEdit>("port");
    const struct {
        const char* typed;
        std::int64_t stored;
        std::optional<std::string> refusal;
    } edits[] = {{"80a80", 8080, std::nullopt},
                 {"123456", 12345, std::nullopt},
                 {"", 12345, "0 is not a usable port, so 12345 is kept."},
                 // Typed one key at a time: 7000 was kept before the fifth digit was refused.
                 {"70000", 7000, "70000 is not a usable port, so 7000 is kept."}};
    for (const auto& e : edits) {
        port->selectAll();
        QTest::keyClick(port, Qt::Key_Backspace);
        QTest::keyClicks(port, QString::fromLatin1(e.typed));
        EXPECT_EQ(settings.servePort(), e.stored) << e.typed;
        EXPECT_EQ(!child("port-refused")->isHidden(), e.refusal.has_value()) << e.typed;
        if (e.refusal) {
            EXPECT_EQ(child("port-refused")->findChild<QLabel*>("text")->text().toStdString(), *e.refusal);
        }
    }
    Q_EMIT port->editingFinished();
    EXPECT_EQ(port->text(), "7000");
    EXPECT_TRUE(child("port-refused")->isHidden());

    click(child<QCheckBox>("on-network"));
    EXPECT_TRUE(settings.serveOnNetwork());
    EXPECT_FALSE(child("network-warning")->isHidden());
    EXPECT_NE(text("serve-explanation").toStdString().find("shares the folder with that network"), std::string::npos);
    click(child<QCheckBox>("on-network"));

    // A folder gone since it was chosen fails the start; the message stays until a start succeeds.
    settings.setServeFolder((home.path() / "gone").string());
    click(child<QPushButton>("start-serving"));
    ASSERT_TRUE(wake->runUntil([&] { return child("serve-failure")->isVisible(); }, 20'000ms));
    EXPECT_EQ(child("serve-failure")->findChild<QLabel*>("text")->text(), "That folder is not there any more.");
    settings.setServeFolder(site.string());

    const int readsBefore = processes.reads;
    const std::uint16_t free = testing::unusedPort();
    settings.setServePort(free);
    click(child<QPushButton>("start-serving"));
    EXPECT_EQ(processes.reads, readsBefore + 1) << "the list is read right after a start";
    ASSERT_TRUE(wake->runUntil([&] { return coordinator->fileServer()->isRunning(); }, 20'000ms));
    main.runUntilIdle();
    const QString address = QString::fromStdString("http://127.0.0.1:" + std::to_string(free) + "/");
    EXPECT_TRUE(child<QLabel>("address")->isVisible());
    EXPECT_NE(child<QLabel>("address")->text().indexOf(address), -1);
    EXPECT_EQ(text("request-count"), "0 requests");
    EXPECT_FALSE(child("serve-failure")->isVisible());
    EXPECT_FALSE(child<QPushButton>("choose-folder")->isEnabled());
    EXPECT_FALSE(port->isEnabled());
    EXPECT_FALSE(child<QCheckBox>("on-network")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("start-serving")->isVisible());
    pane->resize(680, 700);
    pellory::testing::saveScreenshot(pane.get(), "monitors-serve-running");

    click(child<QPushButton>("stop-serving"));
    main.runUntilIdle();
    EXPECT_FALSE(coordinator->fileServer()->isRunning());
    EXPECT_TRUE(child<QPushButton>("start-serving")->isVisible());
    EXPECT_FALSE(child("request-count")->isVisible());
    EXPECT_TRUE(port->isEnabled());
}

TEST_F(MonitorsPaneTest, EveryGroupFitsAndReadsInEachLook) {
    auto editor = sim.world().addApp("org.example.Editor", "Editor");
    memory = {MemoryPressure::normal,
              SwapUsage{2'100'000'000, 1'200'000'000},
              {{editor.pid(), "editor-bin", 900'000'000, true}, {4312, "node", 300'000'000, true}}};
    for (const auto& look : pellory::testing::looks) {
        SCOPED_TRACE(look.name);
        pellory::testing::ScopedLook scoped(look, shell.appearance);
        open();
        for (auto group : allMonitorGroups) {
            pane->setGroup(group);
            settle();
            // The whole form, as tall as it needs, so nothing is hidden by the scroll area.
            QWidget* form = pane->form();
            form->resize(660, form->heightForWidth(660) > 0 ? form->heightForWidth(660) : form->sizeHint().height());
            pellory::testing::settle(form);
            EXPECT_EQ(pellory::testing::clippedTexts(form), std::vector<std::string>{}) << rawValue(group);
            EXPECT_EQ(pellory::testing::illegibleInk(form), std::vector<std::string>{}) << rawValue(group);
            pellory::testing::saveScreenshot(form, "monitors-" + std::string(rawValue(group)) + "-" + look.name);
        }
        pane.reset();
    }
}

}  // namespace
}  // namespace pellory
