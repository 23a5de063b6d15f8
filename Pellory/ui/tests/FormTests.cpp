#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include "Pellory/ui/style/Form.h"
#include "Pellory/ui/style/TextStyle.h"

using namespace pellory;
using TextStyle::Style;

namespace {

// Labels show paths, help and commands from the system: a text that looks like markup is shown
// as written, whichever window builds the label.
TEST(Form, LabelsShowTheirTextAsWrittenAndWrap) {
    QWidget window;
    for (const char* text : {"<b>not bold</b>", "a < b && c > d", "<a href=\"x\">not a link</a>", "**not bold**"}) {
        SCOPED_TRACE(text);
        for (QLabel* label : {Form::label(text, Style::headline, false, &window), Form::caption(text, &window),
                              Form::warning(text, Style::callout, &window).line}) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_EQ(label->text(), text);
            EXPECT_TRUE(label->wordWrap());
        }
    }
}

// Secondary text is drawn in the palette's secondary colour, whatever the palette is now.
TEST(Form, SecondaryTextTakesThePalettesSecondaryColourAndFollowsIt) {
    QWidget window;
    auto* primary = Form::label("title", Style::headline, false, &window);
    auto* caption = Form::caption("detail", &window);
    auto ink = [](const QLabel* label) { return label->palette().color(label->foregroundRole()); };

    const QPalette before = QApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::PlaceholderText, QColor(200, 200, 210));
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    QApplication::setPalette(dark);
    QCoreApplication::processEvents();
    EXPECT_EQ(ink(caption), QColor(200, 200, 210));
    EXPECT_EQ(ink(primary), QColor(240, 240, 240));
    QApplication::setPalette(before);
    QCoreApplication::processEvents();
    EXPECT_EQ(ink(caption), before.color(QPalette::PlaceholderText));
}

TEST(Form, AWarningIsTheOrangeTriangleBesideAnOrangeLine) {
    QWidget window;
    const auto warning = Form::warning("The tap could not be made.", Style::callout, &window);
    EXPECT_EQ(warning.line->parentWidget(), warning.box);
    EXPECT_EQ(warning.line->palette().color(QPalette::WindowText), TextStyle::orange());
    const auto symbols = warning.box->findChildren<QLabel*>();
    ASSERT_EQ(symbols.size(), 2);
    const QLabel* mark = symbols.front() == warning.line ? symbols.back() : symbols.front();
    EXPECT_EQ(mark->property("symbol").toString(), "exclamationmark.triangle.fill");
    EXPECT_FALSE(mark->pixmap().isNull());
}

}  // namespace
