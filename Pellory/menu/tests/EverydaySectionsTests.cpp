#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AwakeKit/AwakeController.h"
#include "CoreKit/system/AppInfo.h"
#include "Pellory/menu/KeepAwakeSection.h"
#include "Pellory/menu/MenuContent.h"
#include "Pellory/menu/PomodoroSection.h"
#include "Pellory/testing/ShellTestbed.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PomodoroKit/PomodoroController.h"

using namespace pellory;
using namespace std::chrono_literals;
using Rows = std::vector<std::string>;

namespace {

// One line per item: "---" a separator, "# " a group title, "~ " a line that cannot be chosen,
// "> " a submenu.
Rows rows(const QMenu& menu) {
    Rows result;
    for (const QAction* action : menu.actions()) {
        const std::string text = action->text().replace(QLatin1String("&&"), QLatin1String("&")).toStdString();
        if (action->isSeparator())
            result.push_back("---");
        else if (action->menu())
            result.push_back("> " + text);
        else if (!action->isEnabled())
            result.push_back((action->font().bold() ? "# " : "~ ") + text);
        else
            result.push_back(text);
    }
    return result;
}

QAction* find(const QMenu& menu, const std::string& text) {
    for (QAction* action : menu.actions())
        if (action->text().toStdString() == text) return action;
    ADD_FAILURE() << "no item " << text;
    return nullptr;
}

QMenu& submenu(const QMenu& menu, const std::string& text) { return *find(menu, text)->menu(); }

struct Shown {
    std::string message;
    std::optional<std::string> detail;
    Toast::Kind kind;
    friend bool operator==(const Shown&, const Shown&) = default;
};

class EverydaySectionsTest : public ::testing::Test, protected pellory::testing::ShellTestbed {
protected:
    ~EverydaySectionsTest() override { main.runUntilIdle(); }

    Rows keepAwake() {
        menu = std::make_unique<QMenu>();
        appendKeepAwakeSection(*menu, context, awake, shell.toast);
        return rows(*menu);
    }
    Rows pomodoroRows() {
        menu = std::make_unique<QMenu>();
        appendPomodoroSection(*menu, context, pomodoro, shell.toast);
        return rows(*menu);
    }
    std::optional<Shown> toast() const {
        const auto view = shell.toast.viewForTesting();
        if (!view) return std::nullopt;
        return Shown{view->message, view->detail, view->kind};
    }


    void readApps() {
        context.runningApps->refresh();
        settleWorkers();
    }

    MenuContext context{.runningApps = std::make_shared<RunningAppsList>()};
    std::unique_ptr<QMenu> menu;
    std::shared_ptr<AwakeController> awake = std::make_shared<AwakeController>();
    std::shared_ptr<PomodoroController> pomodoro =
        std::make_shared<PomodoroController>(PomodoroConfig{25, 5, 15, 4, true, true});
};

TEST_F(EverydaySectionsTest, KeepAwakeOffOffersTheWaysToStartASession) {
    EXPECT_EQ(keepAwake(), (Rows{"# Keep Awake", "> Turn On"}));
    EXPECT_EQ(rows(submenu(*menu, "Turn On")), (Rows{"15 minutes", "30 minutes", "45 minutes", "1 hour", "---",
                                                     "Indefinitely", "---", "> While an App Is Running"}));
    // The running apps are read on a worker; until the first answer the list says so.
    EXPECT_EQ(rows(submenu(submenu(*menu, "Turn On"), "While an App Is Running")), (Rows{"~ Checking…"}));
    readApps();
    keepAwake();
    EXPECT_EQ(rows(submenu(submenu(*menu, "Turn On"), "While an App Is Running")), (Rows{"~ No apps available"}));
}

TEST_F(EverydaySectionsTest, TheAppListShowsTheLastReadAndSaysWhenANewReadChangedIt) {
    sim.world().addApp("org.example.Editor", "Editor");
    readApps();
    int changes = 0;
    const auto watch = context.runningApps->changed.connect([&] { ++changes; });
    sim.world().addApp("org.example.Browser", "Browser");
    keepAwake();
    EXPECT_EQ(rows(submenu(submenu(*menu, "Turn On"), "While an App Is Running")), (Rows{"Editor"}));
    readApps();
    EXPECT_EQ(changes, 1);
    keepAwake();
    EXPECT_EQ(rows(submenu(submenu(*menu, "Turn On"), "While an App Is Running")), (Rows{"Browser", "Editor"}));
    readApps();
    EXPECT_EQ(changes, 1) << "the same list again is no change";
}

// A read asked while one runs follows it: the list ends with what the newest read found.
TEST_F(EverydaySectionsTest, AReadAskedWhileOneRunsEndsWithTheNewestList) {
    platform::testing::ManualWork work;
    context.runningApps->refresh();
    ASSERT_TRUE(work.runNext());
    sim.world().addApp("org.example.Editor", "Editor");
    context.runningApps->refresh();
    context.runningApps->refresh();
    work.runAll();
    main.runUntilIdle();
    EXPECT_EQ(context.runningApps->entries(), (std::vector<RunningApps::Entry>{{"org.example.Editor", "Editor"}}));
}

// A list that goes while its read is held, or once read but before the answer is back: the read
// still runs and its answer lands nowhere.
TEST_F(EverydaySectionsTest, AnAppListThatGoesBeforeItsAnswerIsLeftAlone) {
    sim.world().addApp("org.example.Editor", "Editor");
    for (const bool read : {false, true}) {
        SCOPED_TRACE(read ? "read" : "held");
        platform::testing::ManualWork work;
        auto list = std::make_unique<RunningAppsList>();
        list->refresh();
        ASSERT_EQ(work.pending(), 1u);
        if (read) work.runAll();
        list.reset();
        work.runAll();
        main.runUntilIdle();
        EXPECT_EQ(work.pending(), 0u);
    }
}

TEST_F(EverydaySectionsTest, StartingASessionIsConfirmedOnlyOnceItsHoldIsTaken) {
    struct Case {
        const char* item;
        std::optional<std::string> failure;
        Shown toast;
        Rows after;
    };
    const std::string reason = "Could not reach logind: the name org.freedesktop.login1 was not provided.";
    const Case cases[] = {
        {"30 minutes",
         std::nullopt,
         {"Keep Awake on", "For 30 minutes", Toast::Kind::done},
         {"# Keep Awake", "~ On — 30:00 remaining", "Turn Off"}},
        {"1 hour",
         std::nullopt,
         {"Keep Awake on", "For 1 hour", Toast::Kind::done},
         {"# Keep Awake", "~ On — 1:00:00 remaining", "Turn Off"}},
        {"Indefinitely",
         std::nullopt,
         {"Keep Awake on", "Until you turn it off", Toast::Kind::done},
         {"# Keep Awake", "~ On — indefinitely", "Turn Off"}},
        {"Indefinitely",
         reason,
         {"Keep Awake could not turn on", reason, Toast::Kind::warning},
         {"# Keep Awake", "> Turn On"}},
        {"15 minutes",
         "",
         {"Keep Awake could not turn on", "The system refused to keep this computer awake.", Toast::Kind::warning},
         {"# Keep Awake", "> Turn On"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        awake->stop();
        if (c.failure)
            sim.power().failure = platform::PowerError{*c.failure};
        else
            sim.power().failure.reset();
        keepAwake();
        find(submenu(*menu, "Turn On"), c.item)->trigger();
        settleWorkers();
        EXPECT_EQ(awake->isActive(), !c.failure);
        EXPECT_EQ(toast(), c.toast);
        EXPECT_EQ(keepAwake(), c.after);
    }
}

TEST_F(EverydaySectionsTest, TurnOffEndsTheSessionAndSaysSo) {
    awake->start(AwakeMode::allowDisplaySleep, AwakeSession::indefinite());
    settleWorkers();
    keepAwake();
    find(*menu, "Turn Off")->trigger();
    settleWorkers();
    EXPECT_FALSE(awake->isActive());
    EXPECT_TRUE(sim.power().held().empty());
    EXPECT_EQ(toast(), (Shown{"Keep Awake off", "The computer can sleep again", Toast::Kind::done}));
}

TEST_F(EverydaySectionsTest, AnAppBoundSessionStartsInTheCurrentModeWithoutAToast) {
    sim.world().addApp("org.example.Safari", "Safari");
    awake->start(AwakeMode::allowDisplaySleep, AwakeSession::indefinite());
    settleWorkers();
    awake->stop();
    readApps();
    keepAwake();
    find(submenu(submenu(*menu, "Turn On"), "While an App Is Running"), "Safari")->trigger();
    settleWorkers();
    ASSERT_EQ(sim.power().held().size(), 1u);
    EXPECT_EQ(sim.power().held()[0].type, platform::PowerAssertionType::preventUserIdleSystemSleep);
    EXPECT_EQ(toast(), std::nullopt);
    EXPECT_EQ(keepAwake(), (Rows{"# Keep Awake", "~ On — while safari is running", "Turn Off"}));
}

TEST_F(EverydaySectionsTest, AnAppThatQuitBeforeItWasChosenIsReported) {
    auto app = sim.world().addApp("org.example.Editor", "Editor");
    readApps();
    keepAwake();
    QAction* item = find(submenu(submenu(*menu, "Turn On"), "While an App Is Running"), "Editor");
    sim.world().quitApp(app.pid());
    item->trigger();
    settleWorkers();
    EXPECT_FALSE(awake->isActive());
    EXPECT_EQ(toast(), (Shown{"Keep Awake could not turn on", "Editor is no longer running.", Toast::Kind::warning}));
}

TEST_F(EverydaySectionsTest, RunningAppsAreListedOnceByNameWithoutThisOne) {
    sim.world().addApp("org.example.zed", "zed");
    sim.world().addApp("org.example.beta", "beta");
    sim.world().addApp("org.example.alpha", "Alpha");
    sim.world().addApp("org.example.beta", "beta");
    sim.world().addApp(std::nullopt, "No identifier");
    sim.world().addApp("org.example.nameless", std::nullopt);
    sim.world().addApp(AppInfo::bundleIdentifier(), "Pellory");
    sim.world().addApp("org.example.other-alpha", "alpha");

    std::vector<std::string> names;
    for (const auto& entry : RunningApps::userFacing()) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "zed"}));
}

TEST_F(EverydaySectionsTest, ThePomodoroSectionStartsAFocusOrShowsAndStopsTheRunningOne) {
    EXPECT_EQ(pomodoroRows(), (Rows{"# Pomodoro", "> Start"}));
    EXPECT_EQ(rows(submenu(*menu, "Start")),
              (Rows{"5 minutes", "10 minutes", "15 minutes", "25 minutes", "---", "Indefinitely"}));

    find(submenu(*menu, "Start"), "10 minutes")->trigger();
    settleWorkers();
    EXPECT_EQ(pomodoro->config().focusMinutes, 10);
    main.advance(1s);
    EXPECT_EQ(pomodoroRows(), (Rows{"# Pomodoro", "~ Focus — 9:59", "Stop"}));
    EXPECT_EQ(toast(), std::nullopt) << "starting shows no toast";

    find(*menu, "Stop")->trigger();
    settleWorkers();
    EXPECT_FALSE(pomodoro->isRunning());
    EXPECT_EQ(toast(), (Shown{"Pomodoro stopped", std::nullopt, Toast::Kind::done}));

    pomodoroRows();
    find(submenu(*menu, "Start"), "Indefinitely")->trigger();
    settleWorkers();
    main.advance(61s);
    EXPECT_EQ(pomodoroRows(), (Rows{"# Pomodoro", "~ Focus — 1:01", "Stop"}));
    pomodoro->pause();
    EXPECT_EQ(pomodoroRows(), (Rows{"# Pomodoro", "> Start"})) << "a paused timer offers a new start";
}

}  // namespace
