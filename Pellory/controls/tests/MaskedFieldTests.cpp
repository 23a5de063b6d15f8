#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <optional>

#include "Pellory/controls/MaskedField.h"

using namespace pellory;

namespace {

class MaskedFieldTest : public ::testing::Test {
protected:
    std::unique_ptr<MaskedField> make(MaskedField::Format format, std::optional<QString> placeholder = std::nullopt) {
        auto field = std::make_unique<MaskedField>(Binding<QString>::of(text), placeholder, format);
        field->show();
        return field;
    }

    QString text;
};

// Whatever is pasted or typed into an expiry field ends as the vault writes an expiry.
TEST_F(MaskedFieldTest, ExpiryKeepsFourDigitsWithASlashAfterTheMonth) {
    const struct {
        QString typed;
        QString expected;
    } cases[] = {
        {"", ""},        {"no digits", ""}, {"1", "1"},         {"12", "12"},
        {"122", "12/2"}, {"1225", "12/25"}, {"12259", "12/25"}, {"12 / 2025", "12/20"},
        {"12/", "12"},   {"1a2 b", "12"},   {"١٢٣٤", "١٢/٣٤"},  // other scripts' digits have a numeric value too
        {"𝟙𝟚𝟛", "𝟙𝟚/𝟛"},                                        // digits outside the basic plane count once each
    };
    auto field = make(MaskedField::Format::expiry);
    for (const auto& c : cases) {
        field->clear();
        text = "unchanged";
        field->insert(c.typed);
        EXPECT_EQ(field->text(), c.expected) << c.typed.toStdString();
        if (!c.typed.isEmpty()) {
            EXPECT_EQ(text, c.expected) << c.typed.toStdString();
        }
    }
}

TEST_F(MaskedFieldTest, ExpiryRewritesEachKeyAndKeepsTheInsertionPointAtTheEnd) {
    auto field = make(MaskedField::Format::expiry);
    const struct {
        Qt::Key key;
        const char* what;
        QString expected;
    } steps[] = {
        {Qt::Key_1, "1", "1"},
        {Qt::Key_2, "2", "12"},
        {Qt::Key_2, "2", "12/2"},
        {Qt::Key_5, "5", "12/25"},
        {Qt::Key_9, "9", "12/25"},
        {Qt::Key_Backspace, "backspace", "12/2"},
        {Qt::Key_Backspace, "backspace", "12"},  // "12/" loses its slash at once
        {Qt::Key_A, "a", "12"},
        {Qt::Key_Space, "space", "12"},
    };
    for (const auto& step : steps) {
        QTest::keyClick(field.get(), step.key, Qt::NoModifier);
        EXPECT_EQ(field->text(), step.expected) << step.what;
        EXPECT_EQ(text, step.expected) << step.what;
        EXPECT_EQ(field->cursorPosition(), step.expected.size()) << step.what;
    }
}

TEST_F(MaskedFieldTest, PastedTextIsRewrittenOrPassedThroughByFormat) {
    auto expiry = make(MaskedField::Format::expiry);
    expiry->insert("12 / 2025");
    EXPECT_EQ(expiry->text(), "12/20");
    EXPECT_EQ(text, "12/20");

    text.clear();
    auto asTyped = make(MaskedField::Format::asTyped);
    asTyped->insert("first line\nsecond line");
    EXPECT_EQ(asTyped->text(), "first line\nsecond line");
    EXPECT_EQ(text, "first line\nsecond line");
}

TEST_F(MaskedFieldTest, AnOutsideValueReplacesTheTextButAnEchoOfAnEditMovesNothing) {
    text = "sk-first";
    auto field = make(MaskedField::Format::asTyped, "Key");
    EXPECT_EQ(field->text(), "sk-first");
    EXPECT_EQ(field->placeholderText(), "Key");

    text = "sk-second";  // another item chosen
    field->refresh();
    EXPECT_EQ(field->text(), "sk-second");

    field->setCursorPosition(3);
    QTest::keyClick(field.get(), Qt::Key_X, Qt::NoModifier);
    EXPECT_EQ(text, "sk-xsecond");
    field->refresh();  // the owner redraws after the binding changed
    EXPECT_EQ(field->cursorPosition(), 4);

    QString other = "other";
    field->updateView(Binding<QString>::of(other), std::nullopt);
    EXPECT_EQ(field->text(), "other");
    EXPECT_EQ(field->placeholderText(), "");
    QTest::keyClick(field.get(), Qt::Key_S, Qt::NoModifier);
    EXPECT_EQ(other, "others");
    EXPECT_EQ(text, "sk-xsecond");
}

}  // namespace
