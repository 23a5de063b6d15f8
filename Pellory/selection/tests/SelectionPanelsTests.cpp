#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "CoreKit/selection/SelectionBarSize.h"
#include "Pellory/selection/FloatingPanel.h"
#include "Pellory/selection/SelectionBarView.h"
#include "Pellory/selection/SelectionBarWindow.h"
#include "Pellory/selection/SelectionPlacement.h"
#include "Pellory/selection/SelectionResultWindow.h"
#include "Pellory/selection/SelectionSymbols.h"
#include "Pellory/ui/style/TextStyle.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/SimPlatform.h"

using namespace pellory;
using namespace pellory::selection;
using namespace std::chrono_literals;

namespace {

QAbstractButton* button(const QWidget& view, const std::string& id) {
    return view.findChild<QAbstractButton*>(QString::fromStdString(id));
}

std::vector<std::string> drawnOrder(const QWidget& view) {
    std::vector<std::string> ids;
    for (int index = 0; index < view.layout()->count(); ++index)
        ids.push_back(view.layout()->itemAt(index)->widget()->objectName().toStdString());
    return ids;
}

int textWidth(const QAbstractButton& shown, const QString& text) {
    return static_cast<int>(std::ceil(QFontMetricsF(shown.font()).horizontalAdvance(text)));
}

struct ShownPanel {
    SelectionBarLabels labels;
    bool iconShown, titleShown;  // of a button other than the default
    bool defaultIconShown;
};

// The bar's measures by size, in points.
struct Measures {
    SelectionBarSize size;
    int spacing, padding, cornerRadius, labelFont, icon, minHeight, iconOnlyWidth, titleInset, highlightRadius;
};

TEST(SelectionBarViewTest, MeasuresFollowTheSizeAndTheLabelStyle) {
    const Measures table[] = {
        {SelectionBarSize::small, 1, 4, 6, 11, 12, 19, 22, 5, 3},
        {SelectionBarSize::medium, 2, 5, 8, 13, 14, 23, 26, 7, 5},
        {SelectionBarSize::large, 3, 6, 10, 15, 17, 28, 32, 9, 7},
    };
    const ShownPanel styles[] = {
        {SelectionBarLabels::icon, true, false, true},
        {SelectionBarLabels::text, false, true, false},
        {SelectionBarLabels::both, true, true, true},
    };
    const std::vector<SelectionAction> actions{SelectionAction::copy(), SelectionAction::search()};
    for (const Measures& m : table) {
        EXPECT_EQ(SelectionBarView::highlightRadius(m.size), m.highlightRadius);
        EXPECT_EQ(cornerRadius(m.size), m.cornerRadius);
        for (const ShownPanel& style : styles) {
            SCOPED_TRACE(std::string(rawValue(m.size)) + " " + std::string(rawValue(style.labels)));
            SelectionBarView view(actions, {m.size, style.labels, false}, false, nullptr);
            view.adjustSize();
            EXPECT_EQ(view.layout()->contentsMargins(), QMargins(m.padding, m.padding, m.padding, m.padding));
            EXPECT_EQ(view.layout()->spacing(), m.spacing);

            const QAbstractButton* copy = button(view, "copy");
            const QAbstractButton* search = button(view, "search");
            ASSERT_TRUE(copy && search);
            const int gap = int(SelectionBarView::iconTitleSpacing);
            // The default button always says what it does, with the accent behind it.
            const int copyContent = textWidth(*copy, "Copy") + (style.defaultIconShown ? m.icon + gap : 0);
            EXPECT_EQ(copy->sizeHint().width(), copyContent + 2 * m.titleInset);
            if (style.iconShown && !style.titleShown) {
                // Icon only: the icon-only width, no padding.
                EXPECT_EQ(search->sizeHint().width(), m.iconOnlyWidth);
            } else {
                const int content = textWidth(*search, "Search") + (style.iconShown ? m.icon + gap : 0);
                EXPECT_EQ(search->sizeHint().width(), content + 2 * m.titleInset);
            }
            for (const QAbstractButton* shown : {copy, search}) {
                EXPECT_GE(shown->height(), m.minHeight);
                EXPECT_EQ(shown->font().pixelSize(), m.labelFont);
                EXPECT_EQ(shown->focusPolicy(), Qt::NoFocus);
            }
            // Labels this size fit the minimum height, so every button is exactly that tall.
            EXPECT_EQ(view.height(), m.minHeight + 2 * m.padding);
        }
    }
}

TEST(SelectionBarViewTest, BoldLabelsAreSemibold) {
    for (bool bold : {false, true}) {
        SelectionBarView view({SelectionAction::sum()}, {SelectionBarSize::large, SelectionBarLabels::text, bold},
                              false, nullptr);
        EXPECT_EQ(button(view, "sum")->font().weight(), bold ? QFont::DemiBold : QFont::Normal);
    }
}

TEST(SelectionBarViewTest, CopiedReadsCopiedWithACheckMarkAndKeepsItsHelpTag) {
    struct Case {
        bool copied;
        QString title;
        QString symbol;
    };
    for (const Case& c : {Case{false, "Copy", "doc.on.doc"}, Case{true, "Copied", "checkmark"}}) {
        SelectionBarView view({SelectionAction::copy(), SelectionAction::lookUp()},
                              {SelectionBarSize::medium, SelectionBarLabels::both, false}, c.copied, nullptr);
        const QAbstractButton* copy = button(view, "copy");
        EXPECT_EQ(copy->text(), c.title);
        EXPECT_EQ(copy->property("symbol").toString(), c.symbol);
        EXPECT_EQ(copy->toolTip(), "Copy as Text — the default");
        // Only the default button changes.
        EXPECT_EQ(button(view, "lookUp")->text(), "Look Up");
        EXPECT_EQ(button(view, "lookUp")->property("symbol").toString(), "character.book.closed");
    }
}

TEST(SelectionBarViewTest, CopyComesFirstAndTheOthersKeepTheirOrderAndHelpTags) {
    const auto custom = SelectionAction::custom("Wiki", "https://example.org/?q={text}");
    SelectionBarView view({SelectionAction::search(), custom, SelectionAction::copy(), SelectionAction::translate()},
                          SelectionAppearance::default_, false, nullptr);
    EXPECT_EQ(drawnOrder(view), (std::vector<std::string>{"copy", "search", custom.id(), "translate"}));
    EXPECT_EQ(button(view, "search")->toolTip(), "Search");
    EXPECT_EQ(button(view, custom.id())->toolTip(), "Wiki");
    EXPECT_EQ(button(view, custom.id())->property("symbol").toString(), "link");
    EXPECT_EQ(button(view, "translate")->toolTip(), "Translate");
    EXPECT_EQ(button(view, "translate")->text(), "Translate");
}

// Whatever the theme offers, every symbol the panels name is drawn, in the colour asked for.
TEST(SelectionSymbolsTest, EverySymbolOfThePanelsDrawsInItsTint) {
    std::vector<std::string> names{"checkmark", "xmark", "doc.on.doc", "exclamationmark.triangle.fill", "link"};
    for (const auto& action : SelectionAction::builtIns()) names.emplace_back(action.systemImageName());
    const QColor tint = TextStyle::orange();
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const QImage image = SelectionSymbols::icon(name, tint).pixmap(QSize(32, 32)).toImage();
        int inked = 0, offTint = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() < 128) continue;
                ++inked;
                // Edge pixels come back from premultiplied alpha a step or two off.
                const int off = std::abs(pixel.red() - tint.red()) + std::abs(pixel.green() - tint.green()) +
                                std::abs(pixel.blue() - tint.blue());
                if (off > 6) ++offTint;
            }
        EXPECT_GT(inked, 30);
        EXPECT_EQ(offTint, 0);
    }
}

class SelectionPanelsTest : public ::testing::Test {
protected:
    SelectionPanelsTest() {
        // The simulated display is the offscreen platform's one, so both coordinate systems agree.
        const QRect qt = QGuiApplication::primaryScreen()->geometry();
        screen = {{0, 0}, {double(qt.width()), double(qt.height())}};
        sim.world().addScreen(screen, screen);
    }

    platform::ManualMainLoop main;
    platform::testing::SimPlatform sim;
    platform::Rect screen;
};

TEST_F(SelectionPanelsTest, BeforeTheFirstShowThereIsNoPanel) {
    SelectionBarWindow bar;
    SelectionResultWindow answer;
    for (SelectionPanel* panel : std::initializer_list<SelectionPanel*>{&bar, &answer}) {
        EXPECT_FALSE(panel->isVisible());
        EXPECT_EQ(panel->frame(), std::nullopt);
        panel->orderOut();
        EXPECT_FALSE(panel->isVisible());
    }
    EXPECT_EQ(bar.windowForTesting(), nullptr);
}

TEST_F(SelectionPanelsTest, PanelsNeverTakeFocusAndFloatOverEverything) {
    SelectionBarWindow bar;
    SelectionResultWindow answer;
    bar.show({SelectionAction::copy()}, SelectionAppearance::default_, false, {}, {100, 100}, nullptr);
    answer.show("Sum", {SelectionResultState::Answer{"42"}}, SelectionAppearance::default_, {100, 100}, nullptr);
    for (const QWidget* window : {bar.windowForTesting(), answer.windowForTesting()}) {
        SCOPED_TRACE(window->objectName().toStdString());
        for (Qt::WindowType flag :
             {Qt::Tool, Qt::FramelessWindowHint, Qt::WindowDoesNotAcceptFocus, Qt::WindowStaysOnTopHint})
            EXPECT_TRUE(window->windowFlags().testFlag(flag)) << flag;
        EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
        EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
        // Help tags show although the panel is never the active window.
        EXPECT_TRUE(window->testAttribute(Qt::WA_AlwaysShowToolTips));
        EXPECT_FALSE(window->testAttribute(Qt::WA_TransparentForMouseEvents));
    }
}

TEST_F(SelectionPanelsTest, BarFrameIsItsPlacementInScreenSpace) {
    SelectionBarWindow bar;
    const SelectedText selection{"word", platform::Rect{{300, 200}, {80, 18}}, std::nullopt};
    bar.show({SelectionAction::copy(), SelectionAction::search()}, SelectionAppearance::default_, false, selection,
             {0, 0}, nullptr);
    ASSERT_TRUE(bar.isVisible());
    const QWidget* window = bar.windowForTesting();
    const platform::Size size{double(window->width()), double(window->height())};
    const auto frame = bar.frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->size, size);
    const platform::Point placed = SelectionPlacement::barOrigin(selection.bounds, size, {0, 0}, {{1, screen, screen}},
                                                                 std::nullopt, SelectionBarWindow::gap);
    EXPECT_EQ(frame->origin, (platform::Point{std::round(placed.x), std::round(placed.y)}));
    // 8 points above the selection's top edge, in Qt's y-down coordinates too.
    EXPECT_EQ(window->geometry().bottom() + 1, 200 - 8);
    EXPECT_EQ(FloatingPanel::toQt(*frame), QRectF(window->geometry()));
}

TEST(FloatingPanelTest, ConversionFlipsAboutThePrimaryScreenAndRoundTrips) {
    const double height = QGuiApplication::primaryScreen()->geometry().height();
    const platform::Rect rects[] = {{{10, 20}, {100, 50}}, {{-300, 700}, {320, 90}}, {{0, 0}, {1, 1}}};
    for (const platform::Rect& rect : rects) {
        const QRectF qt = FloatingPanel::toQt(rect);
        EXPECT_EQ(qt, QRectF(rect.minX(), height - rect.maxY(), rect.width(), rect.height()));
        EXPECT_EQ(FloatingPanel::fromQt(qt), rect);
    }
}

TEST_F(SelectionPanelsTest, BarFadesInFromClearAtEveryShowAndReusesItsWindow) {
    SelectionBarWindow bar;
    bar.show({SelectionAction::copy()}, SelectionAppearance::default_, false, {}, {200, 200}, nullptr);
    QWidget* window = bar.windowForTesting();
    EXPECT_EQ(window->windowOpacity(), 0.0);
    main.advance(90ms);
    EXPECT_EQ(window->windowOpacity(), 1.0);
    bar.show({SelectionAction::sum()}, SelectionAppearance::default_, false, {}, {300, 200}, nullptr);
    EXPECT_EQ(bar.windowForTesting(), window);
    EXPECT_EQ(window->windowOpacity(), 0.0);
    main.advance(90ms);
    EXPECT_EQ(window->windowOpacity(), 1.0);
    EXPECT_NE(window->findChild<QAbstractButton*>("sum"), nullptr);
}

TEST_F(SelectionPanelsTest, FirstClickOnTheBarPerformsThenHidesIt) {
    SelectionBarWindow bar;
    std::vector<SelectionAction> performed;
    bool visibleWhilePerforming = false;
    bar.show({SelectionAction::copy(), SelectionAction::lookUp()}, SelectionAppearance::default_, false, {}, {200, 200},
             [&](const SelectionAction& action) {
                 performed.push_back(action);
                 visibleWhilePerforming = bar.isVisible();
             });
    QAbstractButton* lookUp = bar.windowForTesting()->findChild<QAbstractButton*>("lookUp");
    QTest::mouseClick(lookUp, Qt::LeftButton, {}, lookUp->rect().center());
    EXPECT_EQ(performed, std::vector<SelectionAction>{SelectionAction::lookUp()});
    EXPECT_TRUE(visibleWhilePerforming);
    EXPECT_FALSE(bar.isVisible());
}

TEST_F(SelectionPanelsTest, APressGoesToTheLatestHandler) {
    SelectionBarWindow bar;
    int first = 0, second = 0;
    bar.show({SelectionAction::copy()}, SelectionAppearance::default_, false, {}, {200, 200},
             [&](const SelectionAction&) { ++first; });
    bar.show({SelectionAction::copy()}, SelectionAppearance::default_, true, {}, {200, 200},
             [&](const SelectionAction&) { ++second; });
    bar.windowForTesting()->findChild<QAbstractButton*>("copy")->click();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

struct AnswerState {
    const char* name;
    SelectionResultState state;
    bool copyButton;
};

TEST_F(SelectionPanelsTest, AnswerPanelShowsEachStateWithItsButtons) {
    const AnswerState states[] = {
        {"working", {SelectionResultState::Working{"Thinking…"}}, false},
        {"answer", {SelectionResultState::Answer{"Forty-two"}}, true},
        {"failed", {SelectionResultState::Failed{"The request failed."}}, false},
    };
    SelectionResultWindow answer;
    for (const AnswerState& s : states) {
        SCOPED_TRACE(s.name);
        answer.show("Ask AI", s.state, {SelectionBarSize::large, SelectionBarLabels::icon, false}, {300, 300}, nullptr);
        const QWidget* window = answer.windowForTesting();
        EXPECT_EQ(window->width(), 320);
        const auto* title = window->findChild<QLabel*>("answerTitle");
        EXPECT_EQ(title->text(), "Ask AI");
        EXPECT_EQ(title->font().pixelSize(), 15);
        EXPECT_EQ(title->font().weight(), QFont::DemiBold);
        const auto* copy = window->findChild<QAbstractButton*>("answerCopy");
        EXPECT_EQ(copy != nullptr, s.copyButton);
        if (copy) {
            EXPECT_EQ(copy->toolTip(), "Copy this answer");
        }
        EXPECT_EQ(window->findChild<QAbstractButton*>("answerClose")->toolTip(), "Close");
        EXPECT_EQ(window->findChild<QWidget*>("answerBusy") != nullptr,
                  std::holds_alternative<SelectionResultState::Working>(s.state.value));
        EXPECT_EQ(window->findChild<QLabel*>("answerWarning") != nullptr,
                  std::holds_alternative<SelectionResultState::Failed>(s.state.value));
    }
}

TEST_F(SelectionPanelsTest, AnswerTextIsSelectableAndFailuresAreOrange) {
    SelectionResultWindow answer;
    answer.show("Translate", {SelectionResultState::Answer{"Bonjour"}}, SelectionAppearance::default_, {300, 300},
                nullptr);
    const auto* text = answer.windowForTesting()->findChild<QLabel*>("answerText");
    EXPECT_EQ(text->text(), "Bonjour");
    EXPECT_TRUE(text->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_EQ(text->font().pixelSize(), 13);
    // The card shows behind the text: neither the area nor the text paints a page of its own.
    EXPECT_FALSE(text->autoFillBackground());
    EXPECT_FALSE(answer.windowForTesting()->findChild<QScrollArea*>("answerScroll")->viewport()->autoFillBackground());

    answer.show("Translate", {SelectionResultState::Failed{"No key."}}, SelectionAppearance::default_, {300, 300},
                nullptr);
    const auto* message = answer.windowForTesting()->findChild<QLabel*>("answerMessage");
    EXPECT_EQ(message->text(), "No key.");
    EXPECT_EQ(message->palette().color(QPalette::WindowText), TextStyle::orange());
}

TEST_F(SelectionPanelsTest, CopyKeepsThePanelAndCloseHidesIt) {
    SelectionResultWindow answer;
    int closed = 0;
    answer.setOnClosed([&] { ++closed; });
    std::vector<std::string> copied;
    answer.show("Sum", {SelectionResultState::Answer{"1,234.5"}}, SelectionAppearance::default_, {300, 300},
                [&](const std::string& text) { copied.push_back(text); });
    QWidget* window = answer.windowForTesting();
    auto* copy = window->findChild<QAbstractButton*>("answerCopy");
    QTest::mouseClick(copy, Qt::LeftButton, {}, copy->rect().center());
    EXPECT_EQ(copied, std::vector<std::string>{"1,234.5"});
    EXPECT_TRUE(answer.isVisible());
    auto* close = window->findChild<QAbstractButton*>("answerClose");
    EXPECT_EQ(closed, 0);
    QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
    EXPECT_FALSE(answer.isVisible());
    EXPECT_EQ(closed, 1) << "whoever showed it is told, so it can let go of what it held";
}

TEST_F(SelectionPanelsTest, AnswerGrowsToItsCapThenScrolls) {
    SelectionResultWindow answer;
    auto heightFor = [&](int lines) {
        std::string text;
        for (int line = 0; line < lines; ++line) text += "Line " + std::to_string(line) + "\n";
        answer.show("Ask AI", {SelectionResultState::Answer{text}}, SelectionAppearance::default_, {300, 300}, nullptr);
        return answer.windowForTesting()->findChild<QScrollArea*>("answerScroll")->height();
    };
    const int one = heightFor(1), four = heightFor(4);
    EXPECT_GT(four, one);
    EXPECT_LT(four, SelectionResultView::maxAnswerHeight);
    // The header and the padding around the text stay the same whatever the text.
    const int chrome = answer.windowForTesting()->height() - four;
    EXPECT_GT(chrome, 2 * SelectionResultView::padding);

    EXPECT_EQ(heightFor(200), SelectionResultView::maxAnswerHeight);
    const QWidget* window = answer.windowForTesting();
    const auto* area = window->findChild<QScrollArea*>("answerScroll");
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(window->width(), 320);
    EXPECT_EQ(window->height(), SelectionResultView::maxAnswerHeight + chrome);
}

TEST_F(SelectionPanelsTest, AnswerFadesInOnlyWhenItWasNotShowing) {
    SelectionResultWindow answer;
    answer.show("Ask AI", {SelectionResultState::Working{"Thinking…"}}, SelectionAppearance::default_, {300, 300},
                nullptr);
    QWidget* window = answer.windowForTesting();
    EXPECT_EQ(window->windowOpacity(), 0.0);
    main.advance(100ms);
    EXPECT_EQ(window->windowOpacity(), 1.0);
    const QPoint before = window->pos();

    // The answer after "Thinking…": new content and place at once, no fade.
    answer.show("Ask AI", {SelectionResultState::Answer{"Done"}}, SelectionAppearance::default_, {400, 350}, nullptr);
    EXPECT_EQ(answer.windowForTesting(), window);
    EXPECT_EQ(window->windowOpacity(), 1.0);
    EXPECT_NE(window->pos(), before);
    const auto frame = answer.frame();
    ASSERT_TRUE(frame.has_value());
    const platform::Point placed =
        SelectionPlacement::answerOrigin({400, 350}, frame->size, {{1, screen, screen}}, std::nullopt);
    EXPECT_EQ(frame->origin, (platform::Point{std::round(placed.x), std::round(placed.y)}));

    answer.orderOut();
    EXPECT_FALSE(answer.isVisible());
    answer.show("Ask AI", {SelectionResultState::Answer{"Again"}}, SelectionAppearance::default_, {400, 350}, nullptr);
    EXPECT_EQ(window->windowOpacity(), 0.0);
}

}  // namespace
