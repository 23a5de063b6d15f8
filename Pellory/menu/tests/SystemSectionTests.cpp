#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "MonitorKit/Formats.h"
#include "MonitorKit/LocalServerMonitor.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/menu/MenuSections.h"
#include "Pellory/menu/SystemSection.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/ui/panels/Toast.h"
#include "PlatformKit/testing/TemporaryHome.h"

using namespace pellory;
using Rows = std::vector<std::string>;

namespace {

using pellory::platform::testing::writeFixtureFile;

namespace fs = std::filesystem;

Rows systemRows(const QMenu& menu) {
    Rows result;
    for (const QAction* action : menu.actions()) {
        const std::string text = action->text().replace(QLatin1String("&&"), QLatin1String("&")).toStdString();
        if (action->menu())
            result.push_back("> " + text);
        else if (!action->isEnabled())
            result.push_back((action->font().bold() ? "# " : "~ ") + text);
        else
            result.push_back(text);
    }
    return result;
}

LocalServer makeServer(std::int32_t pid, std::string name, std::vector<std::uint16_t> ports, std::string path) {
    LocalServer s;
    s.pid = pid;
    s.name = std::move(name);
    s.ports = std::move(ports);
    s.executablePath = std::move(path);
    s.startedAt = 1000;
    s.parentPID = 700;
    return s;
}

class SystemSectionTest : public ::testing::Test, protected pellory::testing::ShellTestbed {
protected:
    SystemSectionTest() {
        auto service = makeServer(600, "cupsd", {631}, "/usr/sbin/cupsd");
        service.isPackaged = true;
        service.isServiceManaged = true;
        listing = {makeServer(4312, "node", {3000, 3001}, "/usr/bin/node"), service};
        ProcessControl control;
        control.signal = [this](std::int32_t pid, double, int signal) {
            signals.emplace_back(pid, signal);
            if (refuse) return EPERM;
            if (signal != 0) std::erase_if(listing, [pid](const auto& each) { return each.pid == pid; });
            return signal == 0 ? ESRCH : 0;
        };
        control.identity = [this](std::int32_t pid) -> std::optional<ProcessIdentityReading> {
            for (const auto& each : listing)
                if (each.pid == pid) return ProcessIdentityReading{each.startedAt, each.name};
            return std::nullopt;
        };
        control.listening = [this] { return listing; };
        control.wait = [](platform::Duration duration, std::function<void()> then) {
            return platform::mainQueue().asyncAfter(duration, std::move(then));
        };
        coordinator = makeCoordinator(std::move(control), {home.path() / "machine", home.path()});
    }

    Rows build() {
        menu.clear();
        MenuContext context{.coordinator = coordinator, .settings = coordinator->settings(), .shell = &shell};
        auto builder = menuSectionBuilder(MenuBarSection::system);
        EXPECT_NE(builder, nullptr);
        if (builder) builder(menu, context);
        return systemRows(menu);
    }
    QMenu* servers() {
        for (QAction* action : menu.actions())
            if (action->menu()) return action->menu();
        return nullptr;
    }

    std::vector<LocalServer> listing;
    std::vector<std::pair<std::int32_t, int>> signals;
    bool refuse = false;
    std::shared_ptr<AppCoordinator> coordinator;
    QMenu menu;
};

TEST_F(SystemSectionTest, WithoutSamplesOrServersTheTitleAndADisabledServersRowShow) {
    listing.clear();
    coordinator->servers()->refresh();
    EXPECT_EQ(build(), (Rows{"# System", "~ Servers: none running"}));
}

TEST_F(SystemSectionTest, ShowsTheLastSamplesAndOffersToStopTheUsersOwnServers) {
    const fs::path root = home.path() / "machine";
    writeFixtureFile(root / "proc" / "meminfo",
                     "MemTotal: 16000000 kB\nMemAvailable: 4000000 kB\nAnonPages: 9000000 kB\nShmem: 0 kB\n"
                     "SUnreclaim: 1000000 kB\nKernelStack: 500000 kB\nPageTables: 500000 kB\nZswap: 1000000 kB\n");
    const fs::path battery = root / "sys" / "class" / "power_supply" / "BAT0";
    writeFixtureFile(battery / "type", "Battery\n");
    writeFixtureFile(battery / "status", "Discharging\n");
    writeFixtureFile(battery / "capacity", "64\n");
    writeFixtureFile(battery / "temp", "312\n");
    coordinator->monitor()->refresh();
    coordinator->servers()->refresh();
    const auto& memory = *coordinator->monitor()->memory();
    const std::string memoryLine = "~ Memory  " + ByteFormat::compact(memory.used) + " used \u00B7 " +
                                   ByteFormat::compact(memory.available) + " free";
    const auto& disk = *coordinator->monitor()->disk();
    const auto& power = *coordinator->monitor()->power();
    EXPECT_EQ(build(), (Rows{"# System", memoryLine,
                             "~ Disk  " + ByteFormat::compact(disk.used()) + " used \u00B7 " +
                                 ByteFormat::compact(disk.available) + " free",
                             "~ Power  " + PowerFormat::summary(power), "~ Battery  31 \u00B0C \u00B7 running unknown",
                             "> Servers  1 running"}));
    // A program the user started is offered wherever it lies; a packaged service the system runs is not.
    ASSERT_NE(servers(), nullptr);
    EXPECT_EQ(systemRows(*servers()), Rows{"Stop node on 3000, 3001"});

    servers()->actions().front()->trigger();
    main.advance(platform::seconds(5));
    ASSERT_TRUE(shell.toast.viewForTesting());
    EXPECT_EQ(shell.toast.viewForTesting()->message, "node stopped.");
    EXPECT_EQ(shell.toast.viewForTesting()->kind, Toast::Kind::done);
    EXPECT_EQ(signals.front(), std::make_pair(4312, SIGTERM));
    EXPECT_EQ(build(),
              (Rows{"# System", memoryLine,
                    "~ Disk  " + ByteFormat::compact(disk.used()) + " used \u00B7 " +
                        ByteFormat::compact(disk.available) + " free",
                    "~ Power  " + PowerFormat::summary(power), "~ Battery  31 \u00B0C \u00B7 running unknown",
                    "~ Servers: none running"}));
}

TEST_F(SystemSectionTest, AStopTheSystemRefusesIsAWarning) {
    refuse = true;
    coordinator->servers()->refresh();
    build();
    ASSERT_NE(servers(), nullptr);
    servers()->actions().front()->trigger();
    main.advance(platform::seconds(5));
    ASSERT_TRUE(shell.toast.viewForTesting());
    EXPECT_EQ(shell.toast.viewForTesting()->kind, Toast::Kind::warning);
}

}  // namespace
