#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <memory>

#include "CoreKit/logs/DiagnosticLog.h"
#include "HotkeyEngine/HotkeyRecorder.h"
#include "Pellory/app/AppDelegate.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest() {
        for (auto* window : QApplication::topLevelWidgets()) window->hide();
        delegate.applicationDidFinishLaunching();
    }
    ~AppDelegateTest() override {
        for (auto* window : QApplication::topLevelWidgets()) window->hide();
        main.runUntilIdle();
    }

    std::unique_ptr<QWidget> window(const char* identifier, Qt::WindowType type = Qt::Window) {
        auto widget = std::make_unique<QWidget>(nullptr, type);
        widget->setObjectName(identifier);
        widget->resize(200, 100);
        return widget;
    }
    std::string notes() {
        diagnostics.flush();
        return diagnostics.contents();
    }
    static std::size_t count(const std::string& text, const std::string& line) {
        std::size_t found = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++found;
        return found;
    }
    void activate(QWidget& widget) {
        widget.show();
        QApplication::setActiveWindow(&widget);
        main.runUntilIdle();
    }

    platform::ManualMainLoop main;
    platform::testing::TemporaryHome home;
    DiagnosticLog diagnostics{home.path() / "support"};
    HotkeyRecording recording;
    AppDelegate delegate{diagnostics, recording};
};

TEST_F(AppDelegateTest, TheTaskbarFollowsTheFourWindowsAndLogsEachChangeOnce) {
    auto panel = window("", Qt::Tool);
    panel->show();
    main.runUntilIdle();
    EXPECT_EQ(delegate.activationPolicy(), ActivationPolicy::accessory);

    auto settings = window("pellory-settings");
    auto notepad = window("pellory-notepad");
    settings->show();
    main.runUntilIdle();
    EXPECT_EQ(delegate.activationPolicy(), ActivationPolicy::regular);
    notepad->show();
    delegate.updateActivationPolicy();
    delegate.updateActivationPolicy();
    EXPECT_EQ(count(notes(), "[window] a window is open — showing in the taskbar\n"), 1u);

    settings->hide();
    main.runUntilIdle();
    EXPECT_EQ(delegate.activationPolicy(), ActivationPolicy::regular);
    notepad->hide();
    main.runUntilIdle();
    EXPECT_EQ(delegate.activationPolicy(), ActivationPolicy::accessory);
    const auto text = notes();
    // The panel is described by its class name: it has neither identifier nor title.
    const auto among = text.find("[window] no taskbar-worthy window among: ");
    ASSERT_NE(among, std::string::npos) << text;
    const auto line = text.substr(among, text.find('\n', among) - among);
    EXPECT_NE(line.find("QWidget"), std::string::npos) << line;
    EXPECT_EQ(line.find("pellory-"), std::string::npos) << line;
    EXPECT_NE(text.find("[window] no windows left — back to the tray only\n", among), std::string::npos);
    EXPECT_EQ(count(text, "no windows left"), 1u);
}

TEST_F(AppDelegateTest, EscapeClosesOnlyOurWindowsAndOnlyWhenNothingElseWantsTheKey) {
    auto vault = window("pellory-vault");
    auto field = new QLineEdit(vault.get());
    activate(*vault);
    field->setFocus();

    QTest::keyClick(field, Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_TRUE(vault->isVisible());

    QInputMethodEvent composing(QStringLiteral("ka"), {});
    QApplication::sendEvent(field, &composing);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_TRUE(vault->isVisible());
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("か"));
    QApplication::sendEvent(field, &committed);

    auto other = window("somebody-else");
    activate(*other);
    QTest::keyClick(other.get(), Qt::Key_Escape);
    EXPECT_TRUE(other->isVisible());

    activate(*vault);
    field->setFocus();
    {
        // A shortcut field takes Escape and Ctrl+Q as what it records.
        HotkeyRecorder recorder(std::nullopt, HotkeyPurpose::trigger, recording);
        recorder.begin();
        QTest::keyClick(field, Qt::Key_Escape);
        QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_TRUE(vault->isVisible());
        EXPECT_FALSE(delegate.isTerminating());
    }
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(vault->isVisible());
    EXPECT_NE(notes().find("[window] escape closed pellory-vault\n"), std::string::npos);
}

TEST_F(AppDelegateTest, QuitLogsBothStepsAndClosesTheRunCleanly) {
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
    diagnostics.beginSession();
    delegate.terminate();
    delegate.applicationWillTerminate();
    delegate.endRun();
    const auto text = notes();
    EXPECT_EQ(count(text, "refusing (logged once)"), 1u);
    const auto requested = text.find("[shutdown] termination requested\n");
    ASSERT_NE(requested, std::string::npos);
    EXPECT_NE(text.find("[shutdown] terminating cleanly\n", requested), std::string::npos);
    EXPECT_TRUE(diagnostics.beginSession()) << "the running marker was left behind";
}

TEST_F(AppDelegateTest, ReopenRunsTheActionOnlyWithoutOneOfTheFourWindows) {
    int reopened = 0;
    EXPECT_TRUE(delegate.applicationShouldHandleReopen());
    delegate.onReopen = [&] { ++reopened; };
    // The tray icon's own window and a panel are always about; they are not windows to reopen.
    auto trayIcon = window("");
    auto panel = window("", Qt::Tool);
    trayIcon->show();
    panel->show();
    EXPECT_TRUE(delegate.applicationShouldHandleReopen());
    EXPECT_EQ(reopened, 1);
    auto settings = window("pellory-settings");
    settings->show();
    delegate.applicationShouldHandleReopen();
    EXPECT_EQ(reopened, 1);
}

TEST_F(AppDelegateTest, ADelegateThatIsGoneNeitherFiltersNorAnswersWindowsItHeardOf) {
    auto settings = window("pellory-settings");
    {
        AppDelegate gone(diagnostics, recording);
        gone.applicationDidFinishLaunching();
        settings->show();
    }
    main.runUntilIdle();
    EXPECT_EQ(delegate.activationPolicy(), ActivationPolicy::regular);
    EXPECT_EQ(count(notes(), "[window] a window is open — showing in the taskbar\n"), 1u) << "only the live one";
}

}  // namespace
}  // namespace pellory
