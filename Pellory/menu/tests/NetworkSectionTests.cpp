#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <memory>
#include <string>
#include <vector>

#include "CoreKit/settings/AppSettings.h"
#include "NetKit/FlowMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/menu/MenuSections.h"
#include "Pellory/menu/NetworkSection.h"
#include "Pellory/network/tests/ScriptedFlowSource.h"
#include "Pellory/testing/ShellTestbed.h"

namespace pellory {
namespace {

using namespace std::chrono_literals;
using Rows = std::vector<std::string>;
using testing::scriptedFlow;

// "> " a submenu with its rows indented below, "~ " a line that cannot be chosen.
void describe(const QMenu& menu, Rows& out, const std::string& indent) {
    for (const QAction* action : menu.actions()) {
        const std::string text = action->text().replace(QLatin1String("&&"), QLatin1String("&")).toStdString();
        if (action->menu()) {
            out.push_back(indent + "> " + text);
            describe(*action->menu(), out, indent + "  ");
        } else {
            out.push_back(indent + (action->isEnabled() ? "" : "~ ") + text);
        }
    }
}

class NetworkMenuTest : public ::testing::Test {
protected:
    testing::ShellTestbed bed;
    testing::ScriptedSources sources;
    std::shared_ptr<AppCoordinator> coordinator;
    std::unique_ptr<QMenu> menu;

    void launch(std::shared_ptr<platform::Defaults> defaults = nullptr) {
        if (!defaults) defaults = std::make_shared<platform::Defaults>(testing::ShellTestbed::defaultsDomain);
        coordinator = AppCoordinator::create({.defaults = std::move(defaults),
                                              .diagnostics = bed.diagnostics,
                                              .toast = bed.shell.toast,
                                              .mappingsFile = bed.mappingsFile,
                                              .systemVersion = "6.1",
                                              .flowSource =
                                                  [this](int seconds) {
                                                      auto source = std::make_shared<testing::ScriptedFlowSource>(
                                                          net::FlowScope::ownUserPolled(seconds));
                                                      sources.made.push_back(source);
                                                      return source;
                                                  },
                                              .carriesFilter = false});
    }
    Rows rows() {
        menu = std::make_unique<QMenu>();
        appendNetworkSection(*menu, MenuContext{.coordinator = coordinator, .settings = coordinator->settings()});
        Rows out;
        describe(*menu, out, "");
        return out;
    }
    QAction* find(const QMenu& in, const std::string& text) {
        for (QAction* action : in.actions()) {
            if (action->text().toStdString() == text) return action;
            if (action->menu())
                if (auto* found = find(*action->menu(), text)) return found;
        }
        return nullptr;
    }
    double now() { return std::chrono::duration<double>(bed.main.clock().now().time_since_epoch()).count(); }
};

TEST_F(NetworkMenuTest, OffItOffersOnlyToWatchConnections) {
    launch();
    EXPECT_EQ(menuSectionBuilder(MenuBarSection::network), &appendNetworkSection);
    EXPECT_EQ(rows(), (Rows{"~ Network", "Watch Connections"}));
    find(*menu, "Watch Connections")->trigger();
    EXPECT_TRUE(coordinator->settings()->isNetworkMonitorEnabled());
    EXPECT_EQ(coordinator->flows()->watcherCount(), 1);
}

TEST_F(NetworkMenuTest, OnItSaysStartingUntilTheSourceRunsThenNothingConnected) {
    launch();
    coordinator->settings()->setNetworkMonitorEnabled(true);
    EXPECT_EQ(rows(), (Rows{"~ Network", "~ Starting\u2026"}));
    coordinator->setNetworkMonitor(false);
    coordinator->setNetworkMonitor(true);
    EXPECT_EQ(rows(), (Rows{"~ Network", "~ Nothing connected"}));
}

TEST_F(NetworkMenuTest, ItCountsLearnsListsAlertsAndTheBusiestThree) {
    auto defaults = std::make_shared<platform::Defaults>(testing::ShellTestbed::defaultsDomain);
    launch(defaults);
    coordinator->settings()->setNetworkLearningStartedAt(now() - 5000);
    launch(defaults);
    coordinator->setNetworkMonitor(true);
    // Each program runs in a process of its own: a process's flows are one program's.
    const std::vector<net::Flow> batch{
        scriptedFlow("/usr/bin/a", "10.0.0.1", 443, 11), scriptedFlow("/usr/bin/a", "10.0.0.2", 443, 11),
        scriptedFlow("/usr/bin/a", "10.0.0.3", 443, 11), scriptedFlow("/usr/bin/b", "10.0.0.1", 443, 12),
        scriptedFlow("/usr/bin/b", "10.0.0.2", 443, 12), scriptedFlow("/usr/bin/c", "10.0.0.1", 443, 13),
        scriptedFlow("/usr/bin/d", "10.0.0.1", 443, 14), scriptedFlow("/usr/bin/e", "10.0.0.1", 443, 15)};
    for (int i = 0; i < 2; ++i) {
        sources.last()->deliver(batch);
        bed.main.runUntilIdle();
        bed.main.advance(61s);
    }
    const auto shown = rows();
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown[1], "~ 8 connections \u00B7 5 programs");
    const auto alerts = coordinator->flows()->recentAlerts().size();
    ASSERT_GT(alerts, 0u);
    EXPECT_EQ(shown[2], "> Recently New  " + std::to_string(alerts));
    const auto busiest = std::find(shown.begin(), shown.end(), "> Busiest  3");
    ASSERT_NE(busiest, shown.end());
    EXPECT_EQ(*(busiest + 1), "  ~ a  3 \u00B7 3 hosts");
    EXPECT_EQ(*(busiest + 2), "  ~ b  2 \u00B7 2 hosts");
    EXPECT_EQ(busiest + 4, shown.end());

    const auto& first = coordinator->flows()->recentAlerts().front();
    auto* mute = find(*menu, "Mute " + first.displayName);
    ASSERT_TRUE(mute);
    mute->trigger();
    EXPECT_EQ(coordinator->settings()->networkMutedApps(), std::vector<std::string>{first.app.executablePath});
}

TEST_F(NetworkMenuTest, TheLearningLineShowsWhileLearning) {
    launch();
    coordinator->setNetworkMonitor(true);
    sources.last()->deliver({scriptedFlow("/usr/bin/a", "10.0.0.1")});
    bed.main.runUntilIdle();
    EXPECT_EQ(rows(),
              (Rows{"~ Network", "~ 1 connection \u00B7 1 program", "~ Learning what is normal \u2014 not alerting yet",
                    "> Busiest  1", "  ~ a  1 \u00B7 1 hosts"}));
}

}  // namespace
}  // namespace pellory
