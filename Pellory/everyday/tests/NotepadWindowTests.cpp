#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "CoreKit/settings/AppSettings.h"
#include "NotepadKit/Notepad.h"
#include "Pellory/everyday/NotepadView.h"
#include "Pellory/everyday/NotepadWindow.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/testing/ViewInspection.h"
#include "Pellory/ui/panels/ScreenGeometry.h"
#include "PlatformKit/files/FileWriter.h"
#include "PlatformKit/testing/ManualWork.h"

namespace pellory {
namespace {

using namespace std::chrono;

class NotepadWindowTest : public ::testing::Test, protected testing::ShellTestbed {
protected:
    NotepadWindowTest() {
        browser = sim.world().addApp("org.example.browser", "Browser").pid();
        sim.world().setFrontmost(browser);
        notepad->setText("three words here");
        notepad->flush();
        window = std::make_unique<NotepadWindow>(notepad, settings, defaults, shell);
    }
    ~NotepadWindowTest() override {
        window.reset();
        main.runUntilIdle();
    }

    void present(NotepadPresentation presentation) { settings->setNotepadPresentation(presentation); }
    // What a click in another program does to this one.
    void otherProgramTakesTheFocus() {
        QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &inactive);
        main.runUntilIdle();
    }
    std::size_t count(const std::string& part) {
        const std::string text = notes();
        std::size_t found = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
        return found;
    }
    // What reached the file once the writer has saved what was queued.
    std::string stored() {
        platform::files::flushWrites();
        std::ifstream in(notepad->fileURL());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Our views carry no Qt type information of their own: they are found by name.
    NotepadView& view() {
        return *dynamic_cast<NotepadView*>(window->panel()->findChild<QWidget*>(QStringLiteral("notepadView")));
    }

    platform::ProcessID browser = 0;
    std::shared_ptr<platform::Defaults> defaults = std::make_shared<platform::Defaults>(defaultsDomain);
    std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(defaults, diagnostics);
    std::shared_ptr<Notepad> notepad =
        std::make_shared<Notepad>(home.path() / "support" / "Notepad.txt", seconds(1), diagnostics);
    std::unique_ptr<NotepadWindow> window;
};

TEST_F(NotepadWindowTest, UnderTheIconThePanelFadesInBelowTheIconAndWatchesForClicksAway) {
    // Handing the front back waits for the desktop, so it never runs on the main thread.
    platform::testing::ManualWork activations({"com.veskor.pellory.notepad.activation"});
    present(NotepadPresentation::underMenuBar);
    shell.menuBarIcon.setItemGeometryForTesting([] { return QRect(500, 0, 24, 24); });
    window->show();
    QWidget* panel = window->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->objectName(), QStringLiteral("pellory-notepad"));
    EXPECT_TRUE(panel->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(panel->size(), NotepadWindow::panelSize);
    EXPECT_EQ(panel->x() + panel->width() / 2, 512) << "centred under the icon";
    EXPECT_TRUE(window->hasDismissMonitor());
    // The program in front is read on the activations' queue too.
    EXPECT_FALSE(window->previousApp());
    EXPECT_EQ(activations.runAll(), 1u);
    main.runUntilIdle();
    EXPECT_EQ(window->previousApp()->processIdentifier, browser);
    EXPECT_LT(panel->windowOpacity(), 1.0);
    main.advance(platform::seconds(NotepadWindow::fadeSeconds));
    EXPECT_EQ(panel->windowOpacity(), 1.0);
    EXPECT_EQ(count("[notepad] opened underMenuBar (3 words)"), 1u);

    // Shown again while visible: placed again, no fade, and the program in front now remembered.
    shell.menuBarIcon.setItemGeometryForTesting([] { return QRect(300, 0, 24, 24); });
    const auto editor = sim.world().addApp("org.example.editor", "Editor").pid();
    sim.world().setFrontmost(editor);
    window->show();
    EXPECT_EQ(window->panel(), panel) << "the same presentation reuses its panel";
    EXPECT_EQ(panel->windowOpacity(), 1.0);
    EXPECT_EQ(panel->x() + panel->width() / 2, 312);
    activations.runAll();
    main.runUntilIdle();
    EXPECT_EQ(window->previousApp()->processIdentifier, editor);
    // The note in front names this program: the one before it stays.
    const auto pellory = sim.world().addApp("com.veskor.pellory", "Pellory").pid();
    sim.world().setOwnProcessIdentifier(pellory);
    sim.world().setFrontmost(pellory);
    window->show();
    activations.runAll();
    main.runUntilIdle();
    EXPECT_EQ(window->previousApp()->processIdentifier, editor);

    sim.world().setFrontmost(browser);
    otherProgramTakesTheFocus();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(window->hasDismissMonitor());
    EXPECT_EQ(sim.world().frontmost(), browser) << "nothing was activated on the main thread";
    activations.runAll();
    main.runUntilIdle();
    EXPECT_EQ(sim.world().frontmost(), editor) << "focus goes back to the program in front before";
    EXPECT_FALSE(window->previousApp());
    EXPECT_EQ(sim.world().frontmostAskedOnMainThread(), 0u);
    EXPECT_EQ(count("[notepad] closed (3 words)"), 1u);
}

// Where the compositor keeps the keyboard on the note while a click focuses another window, the
// program stays active: the desktop's word that another program is in front hides the note too.
// Only another program's: this one's, or one the desktop cannot name, keeps it.
TEST_F(NotepadWindowTest, UnderTheIconAnotherProgramInFrontHidesThePanel) {
    present(NotepadPresentation::underMenuBar);
    const auto terminal = sim.world().addApp("org.example.terminal", "Terminal").pid();
    const struct {
        const char* name;
        std::optional<platform::RunningApplication> activated;
        bool keeps;
    } cases[] = {
        {"this program", platform::RunningApplication{sim.world().ownProcessIdentifier(), std::nullopt, "Pellory"},
         true},
        {"a program the desktop cannot name", std::nullopt, true},
        {"another program", platform::RunningApplication{terminal, "org.example.terminal", "Terminal"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->show();
        ASSERT_TRUE(window->isVisible());
        sim.sessionEvents().postDidActivateApplication(c.activated);
        main.runUntilIdle();
        EXPECT_EQ(window->isVisible(), c.keeps);
        EXPECT_EQ(window->hasDismissMonitor(), c.keeps);
    }
    EXPECT_EQ(count("[notepad] closed (3 words)"), 1u);

    // The window presentation stays whoever comes in front.
    present(NotepadPresentation::window);
    window->show();
    sim.sessionEvents().postDidActivateApplication(
        platform::RunningApplication{terminal, "org.example.terminal", "Terminal"});
    main.runUntilIdle();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(NotepadWindowTest, TheWindowPresentationIsATitledWindowThatIgnoresClicksAway) {
    present(NotepadPresentation::window);
    window->show();
    QWidget* panel = window->panel();
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Notepad"));
    EXPECT_FALSE(panel->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(panel->size(), NotepadWindow::windowSize);
    EXPECT_EQ(panel->windowOpacity(), 1.0) << "only the panel under the icon fades";
    EXPECT_FALSE(window->hasDismissMonitor());
    EXPECT_EQ(count("[notepad] opened window (3 words)"), 1u);
    otherProgramTakesTheFocus();
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(NotepadWindowTest, TheWindowComesBackAtTheFrameItWasLeftAt) {
    present(NotepadPresentation::window);
    window->show();
    const int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    window->panel()->setGeometry(40, 50, 500, 380);
    main.advance(platform::seconds(1));
    EXPECT_EQ(defaults->string(NotepadWindow::frameDefaultsKey),
              "40 " + std::to_string(screenHeight - 430) + " 500 380")
        << "saved once the move settled";

    window->panel()->setGeometry(70, 90, 520, 360);
    window->hide();
    window = std::make_unique<NotepadWindow>(notepad, settings, defaults, shell);
    window->show();
    EXPECT_EQ(window->panel()->geometry(), QRect(70, 90, 520, 360)) << "saved at once when it hid";
}

TEST_F(NotepadWindowTest, AWindowWithoutAUsableSavedFrameOpensCentred) {
    present(NotepadPresentation::window);
    const struct {
        const char* stored;
        QSize size;
    } cases[] = {
        {nullptr, NotepadWindow::windowSize},
        {"not a frame", NotepadWindow::windowSize},
        {"10 20 0 300", NotepadWindow::windowSize},
        {"10 20 inf 300", NotepadWindow::windowSize},
        // Left on a screen that is gone: its size is kept.
        {"-90000 -90000 500 400", QSize(500, 400)},
    };
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "nothing saved");
        window.reset();
        if (c.stored)
            (void)defaults->set(NotepadWindow::frameDefaultsKey, c.stored);
        else
            (void)defaults->remove(NotepadWindow::frameDefaultsKey);
        window = std::make_unique<NotepadWindow>(notepad, settings, defaults, shell);
        window->show();
        EXPECT_EQ(window->panel()->size(), c.size);
        // The window's border shifts its content by a few pixels.
        const QPoint offset = window->panel()->geometry().center() - centre;
        EXPECT_LE(std::abs(offset.x()), 2);
        EXPECT_LE(std::abs(offset.y()), 2);
    }
}

TEST_F(NotepadWindowTest, ThePanelUnderTheIconNeverSavesItsFrame) {
    present(NotepadPresentation::underMenuBar);
    window->show();
    window->panel()->move(30, 40);
    main.advance(platform::seconds(1));
    window->hide();
    EXPECT_FALSE(defaults->string(NotepadWindow::frameDefaultsKey));
}

TEST_F(NotepadWindowTest, AChangedPresentationBuildsANewPanelAndDropsTheClickAwayMonitor) {
    present(NotepadPresentation::underMenuBar);
    window->show();
    QPointer<QWidget> under = window->panel();
    ASSERT_TRUE(window->hasDismissMonitor());

    present(NotepadPresentation::window);
    window->show();
    EXPECT_NE(window->panel(), under.data());
    EXPECT_TRUE(!under || !under->isVisible()) << "the old panel is ordered out";
    EXPECT_EQ(window->builtAs(), NotepadPresentation::window);
    EXPECT_FALSE(window->hasDismissMonitor());
    otherProgramTakesTheFocus();
    EXPECT_TRUE(window->isVisible()) << "a click elsewhere no longer hides the window";

    QPointer<QWidget> titled = window->panel();
    present(NotepadPresentation::underMenuBar);
    window->show();
    EXPECT_NE(window->panel(), titled.data()) << "panels are not kept per presentation";
    EXPECT_TRUE(window->hasDismissMonitor());
}

TEST_F(NotepadWindowTest, EscapeThroughTheShellHidesTheNoteAsHideDoes) {
    for (auto presentation : allNotepadPresentations) {
        SCOPED_TRACE(std::string(rawValue(presentation)));
        present(presentation);
        sim.world().setFrontmost(browser);
        window->show();
        const std::string typed = "typed but not yet saved in " + std::string(rawValue(presentation));
        view().editor()->setPlainText(QString::fromStdString(typed));
        EXPECT_TRUE(notepad->hasPendingSave());
        const auto closedBefore = count("closed (");

        // The shell's Escape rule closes the key "pellory-notepad" window.
        window->panel()->close();
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(notepad->hasPendingSave());
        EXPECT_EQ(stored(), typed);
        EXPECT_EQ(count("closed ("), closedBefore + 1);
        EXPECT_FALSE(window->previousApp());
        EXPECT_FALSE(window->hasDismissMonitor());
    }
}

TEST_F(NotepadWindowTest, EscapeTypedInTheNoteReachesTheShellsRule) {
    shell.delegate.applicationDidFinishLaunching();
    present(NotepadPresentation::underMenuBar);
    window->show();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), window->panel());
    QTest::keyClick(view().editor(), Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_TRUE(window->isVisible()) << "Escape with a modifier is the editor's";
    QTest::keyClick(view().editor(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(count("[window] escape closed pellory-notepad"), 1u);
    EXPECT_EQ(count("[notepad] closed (3 words)"), 1u);
}

TEST_F(NotepadWindowTest, TheCloseButtonSavesButLeavesThePreviousProgramBehind) {
    present(NotepadPresentation::window);
    window->show();
    settleWorkers();
    const auto editor = sim.world().addApp("org.example.editor", "Editor").pid();
    sim.world().setFrontmost(editor);
    view().editor()->setPlainText(QStringLiteral("closing"));
    window->windowWillClose();
    EXPECT_EQ(stored(), "closing");
    EXPECT_EQ(sim.world().frontmost(), editor);
    ASSERT_TRUE(window->previousApp());
    EXPECT_EQ(window->previousApp()->processIdentifier, browser);
    EXPECT_EQ(count("closed ("), 0u);

    // Opened again from another window of ours: hiding it later hands the front to nobody.
    const auto pellory = sim.world().addApp("com.veskor.pellory", "Pellory").pid();
    sim.world().setOwnProcessIdentifier(pellory);
    sim.world().setFrontmost(pellory);
    window->panel()->hide();
    window->show();
    settleWorkers();
    EXPECT_FALSE(window->previousApp());
    window->hide();
    settleWorkers();
    EXPECT_EQ(sim.world().frontmost(), pellory);
}

// Typing changes only what it touched: the note's CRLF and CR line breaks, paragraph separators
// and no-break spaces reach the file as they were read.
TEST_F(NotepadWindowTest, TheNotesBytesRoundTripThroughAnEdit) {
    const std::string original = "first\r\nsecond\u00a0line\rthird\u2029fourth\u00a0";
    platform::files::flushWrites();  // the fixture's own note is saved first, not over this one
    std::ofstream(notepad->fileURL(), std::ios::binary) << original;
    notepad = std::make_shared<Notepad>(notepad->fileURL(), seconds(1), diagnostics);
    window = std::make_unique<NotepadWindow>(notepad, settings, defaults, shell);
    ASSERT_EQ(notepad->text(), original);
    present(NotepadPresentation::window);
    window->show();
    auto* editor = view().editor();
    EXPECT_EQ(editor->toPlainText().count(QLatin1Char('\n')), 3) << "each break shows as one line break";

    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral("!"));
    EXPECT_EQ(notepad->text(), original + "!");
    editor->moveCursor(QTextCursor::Start);
    QTest::keyClicks(editor, QStringLiteral("> "));
    QTest::keyClick(editor, Qt::Key_Return);
    notepad->flush();
    EXPECT_EQ(stored(), "> \n" + original + "!");

    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClick(editor, Qt::Key_Backspace);
    notepad->flush();
    EXPECT_EQ(stored(), original + "!");
}

TEST_F(NotepadWindowTest, HideWhenNotShownDoesNothing) {
    window->hide();
    EXPECT_EQ(window->panel(), nullptr);
    window->show();
    window->hide();
    const std::string before = notes();
    window->hide();
    EXPECT_EQ(notes(), before);
}

TEST_F(NotepadWindowTest, TheFooterCountsWordsAndCopyAllCopiesTheWholeNote) {
    struct Case {
        const char* text;
        const char* status;
        bool copyEnabled;
    };
    const Case cases[] = {
        {"", "Saved as you type", false},
        {"  \n\n  ", "Saved as you type", false},
        {"one", "1 words · saved as you type", true},
        {"  two words\n", "2 words · saved as you type", true},
    };
    present(NotepadPresentation::window);
    window->show();
    auto* status = window->panel()->findChild<QLabel*>(QStringLiteral("noteStatus"));
    auto* copyAll = window->panel()->findChild<QPushButton*>(QStringLiteral("copyAll"));
    for (const auto& c : cases) {
        view().editor()->setPlainText(QString::fromUtf8(c.text));
        EXPECT_EQ(notepad->text(), c.text);
        EXPECT_EQ(status->text().toStdString(), c.status) << c.text;
        EXPECT_EQ(copyAll->isEnabled(), c.copyEnabled) << c.text;
    }
    QTest::mouseClick(copyAll, Qt::LeftButton);
    EXPECT_EQ(sim.pasteboard().string(), "  two words\n");
    auto toast = shell.toast.viewForTesting();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->message, "Note copied");
    EXPECT_EQ(toast->kind, Toast::Kind::done);
    EXPECT_FALSE(toast->detail);

    notepad->append("added from the menu");
    EXPECT_EQ(view().editor()->toPlainText().toStdString(), notepad->text()) << "the editor follows the note";
}

TEST_F(NotepadWindowTest, NothingIsCutOffInEitherPresentation) {
    notepad->setText("A note with a few words in it, enough to fill a line or two of the editor.");
    for (auto presentation : allNotepadPresentations)
        for (const auto& look : testing::looks) {
            testing::ScopedLook scoped(look, shell.appearance);
            present(presentation);
            window->show();
            testing::settle(window->panel());
            EXPECT_EQ(testing::clippedTexts(window->panel()), std::vector<std::string>{}) << look.name;
            testing::saveScreenshot(window->panel(),
                                    "notepad-" + std::string(rawValue(presentation)) + "-" + look.name);
            window->hide();
        }
}

}  // namespace
}  // namespace pellory
