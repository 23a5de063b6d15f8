// The running application in this process: every way of quitting ends the event loop whatever
// is showing, and everything the coordinator owns is gone before the Qt application object.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ActionKit/ActionRunner.h"
#include "ActionKit/WindowSnapper.h"
#include "CoreKit/settings/AppSettings.h"
#include "HotkeyEngine/HotkeyEngine.h"
#include "HotkeyEngine/HotkeyRecorder.h"
#include "Pellory/app/AppDelegate.h"
#include "Pellory/app/InputEngines.h"
#include "Pellory/menu/StatusItem.h"
#include "Pellory/program/PelloryApp.h"
#include "Pellory/program/Scenes.h"
#include "Pellory/selection/SelectionController.h"
#include "Pellory/settings/SettingsWindow.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/ui/panels/SnapPreviewWindow.h"
#include "Pellory/ui/panels/Toast.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/files/FileWriter.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/testing/ManualWork.h"

using namespace std::chrono_literals;

namespace pellory {
namespace {

class PelloryAppTest : public ::testing::Test, protected testing::ShellTestbed {
protected:
    PelloryAppTest() { sim.world().addScreen({{0, 0}, {1440, 900}}, {{0, 0}, {1440, 875}}); }

    std::unique_ptr<PelloryApp> launch() {
        return std::make_unique<PelloryApp>(
            diagnostics,
            PelloryApp::Options{std::make_shared<platform::Defaults>(defaultsDomain), mappingsFile, "6.1"});
    }

    std::unique_ptr<PelloryApp> launchWithEverythingShown() {
        auto app = launch();
        const auto& coordinator = app->coordinator();
        // First launch: the start shows the welcome window.
        main.advance(platform::seconds(AppCoordinator::startDelaySeconds));
        app->scenes()->settingsWindow().open();
        app->shell().toast.show("Pellory is running", Toast::Kind::done);
        coordinator->inputEngines()->snapper()->onPreview(Rect{{0, 0}, {720, 875}});
        main.runUntilIdle();
        for (const char* identifier : {"pellory-welcome", "pellory-settings"}) {
            bool shown = false;
            for (auto* widget : QApplication::topLevelWidgets())
                shown = shown || (widget->objectName() == identifier && widget->isVisible());
            EXPECT_TRUE(shown) << identifier;
        }
        EXPECT_TRUE(coordinator->inputEngines()->snapPreview().windowForTesting()->isVisible());
        EXPECT_TRUE(app->shell().toast.viewForTesting()->visible);
        return app;
    }

    // Runs the program's loop with `quit` queued; a loop that ignores it ends at the bound with 2.
    int runUntilQuit(PelloryApp& app, std::function<void()> quit) {
        QTimer::singleShot(0, std::move(quit));
        // The program's main queue runs in Qt's loop; here the test's own loop stands for it.
        QTimer pump;
        QObject::connect(&pump, &QTimer::timeout, [this] { main.runUntilIdle(); });
        pump.start(1);
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(2); });
        bound.start(60000);
        const int status = app.exec();
        // Quit stopped the process taking work; the next launch of the same test takes it again.
        platform::testing::resumeWork();
        return status;
    }

    static QAction* action(QMenu& menu, const QString& text) {
        for (auto* candidate : menu.actions())
            if (candidate->text() == text) return candidate;
        return nullptr;
    }
};

bool transferLibraryLoaded() {
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
}

// The transfer library with its TLS stack costs megabytes from the moment it is mapped: the start
// leaves it alone, and the first tab that parses addresses has it loaded on a worker.
TEST_F(PelloryAppTest, TheStartLeavesTheTransferLibraryToTheFirstViewThatParsesAddresses) {
    if (transferLibraryLoaded()) GTEST_SKIP() << "An earlier test in this process has loaded libcurl already.";
    const char* loadQueue = "com.veskor.pellory.transfer-library";
    platform::testing::ManualWork work({loadQueue});
    auto app = launch();
    main.advance(platform::seconds(AppCoordinator::startDelaySeconds));
    main.runUntilIdle();
    EXPECT_FALSE(transferLibraryLoaded()) << "the start loaded it";
    EXPECT_EQ(work.pending(), 0u);

    app->scenes()->settingsWindow().open();
    app->scenes()->settingsWindow().selectTab("Selection");
    main.runUntilIdle();
    ASSERT_TRUE(work.runNext(loadQueue)) << "the Selection tab did not ask for it";
    EXPECT_TRUE(transferLibraryLoaded());
}

TEST_F(PelloryAppTest, EveryQuitEndsTheProgramWithEveryWindowAndPanelShown) {
    struct Path {
        const char* name;
        std::function<void(PelloryApp&, platform::ManualMainLoop&)> quit;
    };
    const std::vector<Path> paths{
        // A signal and the end of the session come through the main queue.
        {"queued terminate",
         [](PelloryApp& app, platform::ManualMainLoop& loop) {
             platform::mainQueue().async([&app] { app.shell().delegate.terminate(); });
             loop.runUntilIdle();
         }},
        {"the menu's Quit",
         [](PelloryApp& app, platform::ManualMainLoop&) {
             QMenu& menu = app.scenes()->statusItem().menu();
             menu.popup({100, 100});
             QAction* quit = action(menu, QStringLiteral("Quit Pellory"));
             ASSERT_NE(quit, nullptr);
             quit->trigger();
         }},
        {"Ctrl+Q in the settings window",
         [](PelloryApp&, platform::ManualMainLoop&) {
             QWidget* window = SettingsWindow::window();
             QApplication::setActiveWindow(window);
             QWidget* focus = QApplication::focusWidget();
             QTest::keyClick(focus ? focus : window, Qt::Key_Q, Qt::ControlModifier);
         }},
        // Power-off ends the session; the observers run on the main queue.
        {"power-off",
         [this](PelloryApp&, platform::ManualMainLoop& loop) {
             sim.sessionEvents().postWillPowerOff();
             loop.runUntilIdle();
         }},
        // The session manager's "die" arrives as the application's quit event.
        {"the application's quit event",
         [](PelloryApp&, platform::ManualMainLoop&) {
             QEvent quit(QEvent::Quit);
             QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
         }},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        auto app = launchWithEverythingShown();
        std::weak_ptr<AppCoordinator> coordinator = app->coordinator();
        EXPECT_EQ(runUntilQuit(*app, [&] { path.quit(*app, main); }), 0);
        EXPECT_TRUE(app->shell().delegate.isTerminating());
        EXPECT_TRUE(coordinator.expired()) << "the coordinator outlived the program";
        EXPECT_EQ(SettingsWindow::window(), nullptr);
        for (auto* widget : QApplication::topLevelWidgets())
            EXPECT_FALSE(widget->objectName() == "pellory-welcome" && widget->isVisible());
        const auto text = notes();
        const auto requested = text.rfind("[shutdown] termination requested\n");
        ASSERT_NE(requested, std::string::npos) << text;
        EXPECT_NE(text.find("[shutdown] terminating cleanly\n", requested), std::string::npos) << text;
        app.reset();
        main.runUntilIdle();
        for (auto* widget : QApplication::topLevelWidgets())
            EXPECT_NE(widget->objectName(), "toast") << "the toast went with the program";
    }
}

// Holds the file writer at its first write until a quit hook lets it go, so that saves are still
// queued when the program starts to quit.
struct QuitHeldWriter {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool held = false;
    static inline bool released = false;
    QuitHeldWriter() {
        held = false;
        released = false;
        platform::files::testing::setWriteStageHook(
            [](platform::files::testing::WriteStage stage, const std::filesystem::path&) {
                if (stage != platform::files::testing::WriteStage::created) return;
                std::unique_lock lock(mutex);
                held = true;
                changed.notify_all();
                changed.wait(lock, [] { return released; });
            });
    }
    void waitUntilHeld() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [] { return held; });
    }
    static void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
    ~QuitHeldWriter() {
        release();
        platform::files::flushWrites();
        platform::files::testing::setWriteStageHook(nullptr);
    }
};

TEST_F(PelloryAppTest, EveryQuitWritesTheSettingsStillQueuedBeforeTheProgramEnds) {
    struct Path {
        const char* name;
        std::function<void(PelloryApp&)> quit;
    };
    const std::vector<Path> paths{
        {"the menu's Quit",
         [](PelloryApp& app) {
             QMenu& menu = app.scenes()->statusItem().menu();
             menu.popup({100, 100});
             action(menu, QStringLiteral("Quit Pellory"))->trigger();
         }},
        // SIGTERM and SIGINT arrive as a queued terminate.
        {"a quit signal", [](PelloryApp& app) { app.shell().delegate.terminate(); }},
        {"the end of the session",
         [](PelloryApp&) {
             QEvent quit(QEvent::Quit);
             QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
         }},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        auto app = launch();
        main.runUntilIdle();
        platform::files::flushWrites();
        QuitHeldWriter writer;
        auto& settings = *app->coordinator()->settings();
        settings.setAppearance(settings.appearance() == AppAppearance::dark ? AppAppearance::light
                                                                            : AppAppearance::dark);
        writer.waitUntilHeld();
        // Queued behind the held write: the value the file must end with.
        settings.setClipboardMaximumItems(settings.clipboardMaximumItems() == 50 ? 60 : 50);
        const auto items = settings.clipboardMaximumItems();
        app->coordinator()->addParticipant({.name = "writer", .quit = [] { QuitHeldWriter::release(); }});
        EXPECT_EQ(runUntilQuit(*app, [&] { path.quit(*app); }), 0);
        // Read as the next start would, without waiting for the writer.
        const auto bytes = platform::files::readFile(platform::Defaults::fileForDomain(defaultsDomain),
                                                     platform::files::largestOwnFile);
        ASSERT_TRUE(bytes);
        const auto stored = platform::decodePropertyList(platform::Bytes(bytes->begin(), bytes->end()));
        ASSERT_TRUE(stored);
        const auto found = stored->find("clipboardMaximumItems");
        ASSERT_NE(found, stored->end());
        EXPECT_EQ(found->second, platform::PropertyValue(items));
        app.reset();
        main.runUntilIdle();
    }
}

// Quit waits for work still on its way: a write a service queued while quitting runs, its note
// reaches the log's file, and only then does the clean-run marker go.
TEST_F(PelloryAppTest, QuitWaitsForQueuedWritesAndTheirNotesBeforeTheRunIsClosed) {
    auto app = launch();
    main.advance(platform::seconds(AppCoordinator::startDelaySeconds));
    const auto marker = diagnostics.directory() / "running.marker";
    // The marker is written on the log's own queue, later on a busy machine.
    diagnostics.flush();
    ASSERT_TRUE(std::filesystem::exists(marker));
    auto queue = std::make_shared<platform::WorkQueue>("test.hand-back");
    // The hand-back is queued by a quit hook and finishes only once quit waits for work: nothing
    // but that wait can see it onto the disk.
    app->coordinator()->addParticipant({.name = "fans", .quit = [this, queue] {
                                            queue->write([this] {
                                                const auto bound = std::chrono::steady_clock::now() + 20s;
                                                while (!platform::isFinishingWork() &&
                                                       std::chrono::steady_clock::now() < bound)
                                                    std::this_thread::yield();
                                                diagnostics.note("fan", "handed the fans back");
                                            });
                                        }});
    EXPECT_EQ(runUntilQuit(*app, [&] { app->shell().delegate.terminate(); }), 0);
    EXPECT_FALSE(std::filesystem::exists(marker));
    // Read from the disk as the next start would, not through the log's queue.
    const auto text = platform::files::readFile(diagnostics.fileURL(), platform::files::largestOwnFile);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("[fan] handed the fans back"), std::string::npos) << *text;
    EXPECT_NE(text->find("[shutdown] terminating cleanly"), std::string::npos);
    app.reset();
    main.runUntilIdle();
    queue->waitUntilIdle();
}

TEST_F(PelloryAppTest, AQuitBeforeTheLoopRunsIsKept) {
    auto app = launch();
    std::weak_ptr<AppCoordinator> coordinator = app->coordinator();
    app->shell().delegate.terminate();
    // No loop starts, so the bound's timer never fires: the call returns at once.
    EXPECT_EQ(app->exec(), 0);
    EXPECT_TRUE(coordinator.expired());
}

// The program joins the lifecycle after every subsystem: power-off reaches every participant
// before the Quit it queues, and quit runs the last joined first.
TEST_F(PelloryAppTest, PowerOffReachesEveryParticipantBeforeTheQuitAndQuitRunsTheLastJoinedFirst) {
    std::vector<std::string> seen;
    auto app = launch();
    EXPECT_EQ(app->coordinator()->participantNames(),
              (std::vector<std::string>{"input engines", "selection", "lid watcher", "network", "clipboard history",
                                        "notepad", "folder server", "program"}));
    app->coordinator()->addParticipant({
        .name = "later",
        .willPowerOff =
            [&] { seen.push_back(app->shell().delegate.isTerminating() ? "power-off after Quit" : "power-off"); },
        .quit =
            [&] {
                seen.push_back(notes().find("[shutdown] terminating cleanly\n") == std::string::npos
                                   ? "quit"
                                   : "quit after will-terminate");
            },
    });
    sim.sessionEvents().postWillPowerOff();
    main.runUntilIdle();
    EXPECT_TRUE(app->shell().delegate.isTerminating());
    EXPECT_EQ(app->exec(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"power-off", "quit"}));
}

// The show-clipboard action opens the settings window on the tab of that title, which the scenes
// find by its title.
TEST_F(PelloryAppTest, ShowingTheClipboardOpensTheSettingsWindowAndTabsAreChosenByTitle) {
    auto app = launch();
    auto coordinator = app->coordinator();
    main.advance(platform::seconds(AppCoordinator::startDelaySeconds));
    coordinator->actions()->run(ActionSpec::showClipboardHistory());
    main.runUntilIdle();
    ASSERT_NE(SettingsWindow::window(), nullptr);
    EXPECT_TRUE(SettingsWindow::window()->isVisible());

    auto* tabs = SettingsWindow::window()->findChild<QTabWidget*>("settings-view");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "Clipboard");
    ASSERT_GT(tabs->count(), 1);
    const int last = tabs->count() - 1;
    tabs->setCurrentIndex(0);
    ASSERT_TRUE(coordinator->selectSettingsTab);
    coordinator->selectSettingsTab(tabs->tabText(last).toStdString());
    EXPECT_EQ(tabs->currentIndex(), last);
    coordinator->selectSettingsTab("No Such Tab");
    EXPECT_EQ(tabs->currentIndex(), last);
}

QWidget* notepadWindow() {
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "pellory-notepad") return widget;
    return nullptr;
}

// The note's window is made on first use; the action and the menu's item both toggle it.
TEST_F(PelloryAppTest, TheNotepadActionAndTheMenuToggleTheNoteWindowMadeOnFirstUse) {
    auto app = launch();
    auto coordinator = app->coordinator();
    main.advance(platform::seconds(AppCoordinator::startDelaySeconds));
    EXPECT_EQ(notepadWindow(), nullptr);

    coordinator->actions()->run(ActionSpec::showNotepad());
    main.runUntilIdle();
    ASSERT_NE(notepadWindow(), nullptr);
    EXPECT_TRUE(notepadWindow()->isVisible());
    coordinator->actions()->run(ActionSpec::showNotepad());
    main.runUntilIdle();
    EXPECT_FALSE(notepadWindow()->isVisible());

    QMenu& menu = app->scenes()->statusItem().menu();
    Q_EMIT menu.aboutToShow();
    QAction* toggle = nullptr;
    for (QAction* action : menu.actions())
        if (action->objectName() == "notepadToggle") toggle = action;
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text(), "Open Notepad");
    toggle->trigger();
    main.runUntilIdle();
    EXPECT_TRUE(notepadWindow()->isVisible());
}

// The Vault tab opens the one vault window; the selection bar stands aside while it is open.
TEST_F(PelloryAppTest, TheVaultTabOpensTheVaultWindowAndTheSelectionBarStandsAsideMeanwhile) {
    auto app = launch();
    auto coordinator = app->coordinator();
    main.advance(platform::seconds(AppCoordinator::startDelaySeconds));
    app->scenes()->settingsWindow().open();
    coordinator->selectSettingsTab("Vault");
    main.runUntilIdle();
    QPushButton* open = nullptr;
    for (auto* button : SettingsWindow::window()->findChildren<QPushButton*>(QStringLiteral("open-vault")))
        open = button;
    ASSERT_NE(open, nullptr);
    open->click();
    main.runUntilIdle();
    QWidget* vault = nullptr;
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "pellory-vault") vault = widget;
    ASSERT_NE(vault, nullptr);
    EXPECT_TRUE(vault->isVisible());
    EXPECT_TRUE(coordinator->selection()->isSuspended());

    vault->close();
    main.runUntilIdle();
    EXPECT_FALSE(vault->isVisible());
    EXPECT_FALSE(coordinator->selection()->isSuspended());
}

// The menu's vault item always reads the same and shows the one window, made on first use.
TEST_F(PelloryAppTest, TheMenusVaultItemOpensTheOneVaultWindowAndBringsItForward) {
    auto app = launch();
    main.advance(platform::seconds(AppCoordinator::startDelaySeconds));
    const auto vaultWindows = [] {
        std::vector<QWidget*> found;
        for (auto* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "pellory-vault") found.push_back(widget);
        return found;
    };
    EXPECT_TRUE(vaultWindows().empty());
    QMenu& menu = app->scenes()->statusItem().menu();
    for (int time = 0; time < 2; ++time) {
        Q_EMIT menu.aboutToShow();
        main.runUntilIdle();
        QAction* open = nullptr;
        for (QAction* action : menu.actions())
            if (action->objectName() == "openVault") open = action;
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->text().toStdString(), "Open Vault\u2026");
        open->trigger();
        main.runUntilIdle();
        ASSERT_EQ(vaultWindows().size(), 1u);
        EXPECT_TRUE(vaultWindows().front()->isVisible());
    }
}

TEST_F(PelloryAppTest, CtrlQQuitsOnlyFromTheProgramsOwnWindows) {
    auto app = launchWithEverythingShown();
    QWidget other;
    other.setObjectName("somebody-else");
    other.show();
    QApplication::setActiveWindow(&other);
    QTest::keyClick(&other, Qt::Key_Q, Qt::ControlModifier);
    // So the press did reach the filter: the same press in the settings window quits.
    QApplication::setActiveWindow(SettingsWindow::window());
    QWidget* focus = QApplication::focusWidget();
    EXPECT_FALSE(app->shell().delegate.isTerminating());
    QTest::keyClick(focus ? focus : SettingsWindow::window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(app->shell().delegate.isTerminating());
}

TEST_F(PelloryAppTest, TheShortcutTapStandsAsideWhileAnyRecorderRecords) {
    auto app = launch();
    const auto& hotkeys = app->coordinator()->inputEngines()->hotkeys();
    EXPECT_FALSE(hotkeys->isPassingKeys());
    {
        HotkeyRecorder recorder(std::nullopt, HotkeyPurpose::keystroke, app->shell().recording);
        recorder.begin();
        EXPECT_TRUE(hotkeys->isPassingKeys());
    }
    EXPECT_FALSE(hotkeys->isPassingKeys());
}

}  // namespace
}  // namespace pellory
