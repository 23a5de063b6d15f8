#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>
#include <chrono>
#include <string>

#include "CoreKit/logs/DiagnosticLog.h"
#include "Pellory/testing/ViewInspection.h"
#include "Pellory/ui/icons/MenuBarIcon.h"
#include "Pellory/ui/panels/Toast.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/TemporaryHome.h"

using namespace pellory;
using namespace std::chrono_literals;

namespace {

class ToastTest : public ::testing::Test {
protected:
    // Moves the clock to `time` since the test began.
    void at(std::chrono::milliseconds time) {
        main.advance(time - now);
        now = time;
    }
    static bool visible(const Toast& shown) {
        auto view = shown.viewForTesting();
        return view && view->visible;
    }
    bool visible() const { return visible(toast); }
    const QWidget& window() const { return *toast.viewForTesting()->window; }
    QRect screen() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    platform::ManualMainLoop main;
    MenuBarIcon icon;
    Toast toast{icon};
    std::chrono::milliseconds now{0};
};

TEST_F(ToastTest, ClosedGateShowsNothingAndLeavesAShownToastOnItsSchedule) {
    toast.show("Copied", Toast::Kind::done);
    at(1000ms);
    toast.isEnabled = [] { return false; };
    toast.show("Paused", Toast::Kind::warning, "Focus timer");
    EXPECT_EQ(toast.viewForTesting()->message, "Copied");
    EXPECT_EQ(toast.viewForTesting()->kind, Toast::Kind::done);
    at(1899ms);
    EXPECT_TRUE(visible());
    at(1900ms);
    EXPECT_FALSE(visible());
}

TEST_F(ToastTest, GateIsAskedAtEveryShow) {
    int asked = 0;
    bool open = false;
    toast.isEnabled = [&] {
        ++asked;
        return open;
    };
    toast.show("First", Toast::Kind::done);
    EXPECT_FALSE(visible());
    open = true;
    toast.show("Second", Toast::Kind::done);
    EXPECT_TRUE(visible());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(toast.viewForTesting()->message, "Second");
}

struct Sequence {
    const char* name;
    Toast::Kind first;
    std::optional<Toast::Kind> second;  // shown at 500 ms
    std::chrono::milliseconds orderedOut;
};

// On screen for 1.7 s or 3.4 s from the latest show, then a 0.2 s fade.
TEST_F(ToastTest, StaysForItsKindFromTheLatestShowThenFadesOut) {
    const Sequence sequences[] = {
        {"done", Toast::Kind::done, std::nullopt, 1900ms},
        {"warning", Toast::Kind::warning, std::nullopt, 3600ms},
        {"done replaced by done", Toast::Kind::done, Toast::Kind::done, 2400ms},
        {"done replaced by warning", Toast::Kind::done, Toast::Kind::warning, 4100ms},
        {"warning replaced by done", Toast::Kind::warning, Toast::Kind::done, 2400ms},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        Toast fresh(icon);
        const auto start = now;
        fresh.show("One", sequence.first);
        if (sequence.second) {
            at(start + 500ms);
            fresh.show("Two", *sequence.second, "detail");
            EXPECT_EQ(fresh.viewForTesting()->message, "Two");
            EXPECT_EQ(fresh.viewForTesting()->kind, *sequence.second);
        }
        at(start + sequence.orderedOut - 1ms);
        EXPECT_TRUE(visible(fresh));
        at(start + sequence.orderedOut);
        EXPECT_FALSE(visible(fresh));
        at(start + 10s);
    }
}

TEST_F(ToastTest, FadesInFromClearToOpaque) {
    toast.show("Copied", Toast::Kind::done);
    EXPECT_EQ(window().windowOpacity(), 0.0);
    at(120ms);
    EXPECT_EQ(window().windowOpacity(), 1.0);
    toast.show("Again", Toast::Kind::done);
    EXPECT_EQ(window().windowOpacity(), 0.0);
    at(240ms);
    EXPECT_EQ(window().windowOpacity(), 1.0);
}

// The earlier toast's fade-out must not take the new one off screen when it completes.
TEST_F(ToastTest, ToastShownDuringTheFadeOutStays) {
    toast.show("First", Toast::Kind::done);
    at(1800ms);
    ASSERT_TRUE(visible());
    toast.show("Second", Toast::Kind::done);
    at(1900ms);
    EXPECT_TRUE(visible());
    at(2000ms);
    EXPECT_EQ(window().windowOpacity(), 1.0);
    at(3699ms);
    EXPECT_TRUE(visible());
    at(3700ms);
    EXPECT_FALSE(visible());
}

TEST_F(ToastTest, ReusesOneWindowAndShowsTheTexts) {
    toast.show("Saved", Toast::Kind::warning, "Could not write the note");
    const QWidget* first = toast.viewForTesting()->window;
    EXPECT_EQ(first->findChild<QLabel*>("toastMessage")->text(), "Saved");
    EXPECT_EQ(first->findChild<QLabel*>("toastDetail")->text(), "Could not write the note");
    EXPECT_FALSE(first->findChild<QLabel*>("toastSymbol")->pixmap().isNull());
    at(4000ms);
    toast.show("Copied <b>", Toast::Kind::done);
    EXPECT_EQ(toast.viewForTesting()->window, first);
    EXPECT_EQ(first->findChild<QLabel*>("toastMessage")->text(), "Copied <b>");
    EXPECT_EQ(first->findChild<QLabel*>("toastMessage")->textFormat(), Qt::PlainText);
    EXPECT_FALSE(first->findChild<QLabel*>("toastDetail")->isVisible());
    EXPECT_EQ(toast.viewForTesting()->detail, std::nullopt);
}

TEST_F(ToastTest, DetailAddsASecondSmallerLine) {
    toast.show("Boost 50%", Toast::Kind::done);
    const QSize oneLine = window().size();
    toast.show("Boost 50%", Toast::Kind::done, "Fans");
    const QSize twoLines = window().size();
    EXPECT_GT(twoLines.height(), oneLine.height());
    EXPECT_EQ(twoLines.width(), oneLine.width());
    const auto* message = window().findChild<QLabel*>("toastMessage");
    const auto* detail = window().findChild<QLabel*>("toastDetail");
    EXPECT_LT(detail->font().pixelSize(), message->font().pixelSize());
    EXPECT_EQ(detail->foregroundRole(), QPalette::PlaceholderText);
    // 10 pt margins above and below the content, 14 pt at the sides.
    EXPECT_EQ(message->geometry().top(), 10);
    EXPECT_EQ(detail->geometry().bottom() + 1 + 10, twoLines.height());
    EXPECT_EQ(window().findChild<QLabel*>("toastSymbol")->geometry().left(), 14);
}

TEST_F(ToastTest, WithoutTheTrayItemSitsAtTheTopRight) {
    toast.show("Copied", Toast::Kind::done);
    const QRect frame = window().geometry();
    EXPECT_EQ(frame.right() + 1, screen().right() + 1 - 8);
    EXPECT_EQ(frame.top(), screen().top() + 8);
}

TEST_F(ToastTest, CentresUnderTheTrayItem) {
    icon.setItemGeometryForTesting([] { return QRect(500, 0, 24, 22); });
    toast.show("Copied", Toast::Kind::done);
    const QRect frame = window().geometry();
    EXPECT_NEAR(frame.left() + frame.width() / 2.0, 512, 1);
    // This screen's panel reserves no room: the toast keeps below the item, not over it.
    EXPECT_EQ(frame.top(), 22 + 8);

    // It follows the item when it moves; a hidden item (no width) counts as none.
    icon.setItemGeometryForTesting([] { return QRect(300, 0, 0, 22); });
    toast.show("Copied", Toast::Kind::done);
    EXPECT_EQ(window().geometry().right() + 1, screen().right() + 1 - 8);
}

TEST_F(ToastTest, WideToastKeepsItsLeftMarginFirst) {
    icon.setItemGeometryForTesting([] { return QRect(700, 0, 24, 22); });
    toast.show(std::string(400, 'W'), Toast::Kind::warning);
    const QRect frame = window().geometry();
    ASSERT_GT(frame.width(), screen().width());
    EXPECT_EQ(frame.left(), screen().left() + 8);
}

TEST_F(ToastTest, NeverTakesFocusOrClicks) {
    toast.show("Copied", Toast::Kind::done);
    const QWidget& panel = window();
    const Qt::WindowFlags flags = panel.windowFlags();
    for (Qt::WindowType flag : {Qt::Tool, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                                Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput})
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_NE(QApplication::activeWindow(), &panel);
    EXPECT_NE(QGuiApplication::focusWindow(), panel.windowHandle());
}

// Each kind, with and without a detail line, in light and dark at two font sizes; a shown toast
// follows an appearance change.
TEST_F(ToastTest, EveryKindIsLegibleInEachLookAndFollowsAnAppearanceChange) {
    platform::testing::TemporaryHome home;
    DiagnosticLog log(home.path() / "support");
    AppearanceController appearances(log);
    const std::string longDetail = "Focus timer — a long detail line that still has to fit on the card";
    for (const auto& look : pellory::testing::looks) {
        pellory::testing::ScopedLook scoped(look, appearances);
        for (auto kind : {Toast::Kind::done, Toast::Kind::warning}) {
            toast.show("Copied to the clipboard", kind, longDetail);
            pellory::testing::settle(&window());
            SCOPED_TRACE(std::string(look.name) + " kind " + std::to_string(static_cast<int>(kind)));
            EXPECT_EQ(pellory::testing::clippedTexts(&window()), std::vector<std::string>{});
            EXPECT_EQ(pellory::testing::illegibleInk(&window()), std::vector<std::string>{});
            pellory::testing::saveScreenshot(
                &window(), "toast-" + std::string(look.name) + "-" + std::to_string(static_cast<int>(kind)));
        }
    }
    toast.show("Copied", Toast::Kind::done, longDetail);
    for (auto appearance : {AppAppearance::light, AppAppearance::dark, AppAppearance::light}) {
        appearances.apply(appearance);
        SCOPED_TRACE(std::string(rawValue(appearance)));
        EXPECT_EQ(pellory::testing::illegibleInk(&window()), std::vector<std::string>{});
    }
    appearances.apply(AppAppearance::system);
}

}  // namespace
