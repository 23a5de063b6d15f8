#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "Pellory/bindings/EditorSheet.h"
#include "gtest/gtest.h"

namespace pellory {
namespace {

TEST(EditorSheetTests, ConfirmTitleFollowsNewnessAndRunsOnlyWhileEnabled) {
    for (const bool isNew : {true, false}) {
        EditorSheet sheet(isNew, QSize(480, 340), nullptr);
        EXPECT_EQ(sheet.confirmButton()->text(), isNew ? "Add" : "Save");
        EXPECT_EQ(sheet.size(), QSize(480, 340));
        int confirmed = 0;
        sheet.onConfirm = [&] { ++confirmed; };
        sheet.confirmButton()->setEnabled(false);
        QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
        EXPECT_EQ(confirmed, 0);
        sheet.confirmButton()->setEnabled(true);
        sheet.confirmButton()->click();
        EXPECT_EQ(confirmed, 1);
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
    }
}

TEST(EditorSheetTests, CancelClosesWithoutConfirming) {
    EditorSheet sheet(true, QSize(480, 340), nullptr);
    int confirmed = 0;
    sheet.onConfirm = [&] { ++confirmed; };
    sheet.show();
    sheet.cancelButton()->click();
    EXPECT_EQ(confirmed, 0);
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    EXPECT_FALSE(sheet.isVisible());
}

TEST(EditorSheetTests, GrowsOnlyAsFarAsItsContentNeedsAndShrinksBack) {
    EditorSheet sheet(true, QSize(480, 340), nullptr);
    auto* tall = new QLabel(QStringLiteral("tall"), &sheet);
    tall->setMinimumSize(300, 600);
    sheet.content()->addWidget(tall);
    sheet.show();
    QApplication::processEvents();
    EXPECT_EQ(sheet.width(), 480);
    EXPECT_GE(sheet.height(), 600);

    tall->setMinimumSize(300, 10);
    QApplication::processEvents();
    EXPECT_EQ(sheet.size(), QSize(480, 340));
}

TEST(EditorSheetTests, TheFieldsOfEverySectionStartAtOneEdge) {
    EditorSheet sheet(false, QSize(480, 340), nullptr);
    auto* shortField = new QLineEdit(&sheet);
    sheet.addSection()->addRow(QStringLiteral("Name"), shortField);
    QFormLayout* second = sheet.addSection(QStringLiteral("Action"));
    auto* longField = new QLineEdit(&sheet);
    second->addRow(QStringLiteral("A much longer label"), longField);
    sheet.show();
    QApplication::processEvents();
    EXPECT_EQ(shortField->mapTo(&sheet, QPoint()).x(), longField->mapTo(&sheet, QPoint()).x());

    // A row added later, with a longer label still, moves every field along.
    auto* later = new QLineEdit(&sheet);
    second->addRow(QStringLiteral("An even much longer label than that"), later);
    QApplication::processEvents();
    EXPECT_EQ(shortField->mapTo(&sheet, QPoint()).x(), later->mapTo(&sheet, QPoint()).x());
}

}  // namespace
}  // namespace pellory
