#include <QPushButton>
#include <QTest>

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

}  // namespace
}  // namespace pellory
