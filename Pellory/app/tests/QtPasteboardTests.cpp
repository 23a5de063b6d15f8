// The Qt clipboard behind the pasteboard interface, on the offscreen platform's clipboard.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <algorithm>
#include <string>
#include <vector>

#include "ClipboardKit/ClipboardMonitor.h"
#include "Pellory/app/QtPasteboard.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

bool has(const std::vector<std::string>& types, std::string_view type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

TEST(QtPasteboard, CountsEveryChangeAndReadsWhatAnotherWriterPut) {
    QtPasteboard pasteboard;
    int signalled = 0;
    platform::ScopedConnection connection = pasteboard.changed.connect([&] { ++signalled; });
    const auto before = pasteboard.changeCount();

    auto* contents = new QMimeData;
    contents->setText("from another program");
    contents->setData("application/x-example", "raw");
    QGuiApplication::clipboard()->setMimeData(contents);

    EXPECT_EQ(pasteboard.changeCount(), before + 1);
    EXPECT_EQ(signalled, 1);
    EXPECT_EQ(pasteboard.string(), "from another program");
    EXPECT_TRUE(has(pasteboard.types(), "text/plain"));
    EXPECT_EQ(pasteboard.data("application/x-example"), "raw");
    EXPECT_EQ(pasteboard.data("image/png"), std::nullopt);

    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(pasteboard.changeCount(), before + 2);
    EXPECT_EQ(pasteboard.string(), std::nullopt);
}

TEST(QtPasteboard, AConcealedWriteCarriesBothMarkersAndAPlainOneNeither) {
    QtPasteboard pasteboard;
    for (const bool concealed : {true, false}) {
        SCOPED_TRACE(concealed ? "concealed" : "plain");
        const auto before = pasteboard.changeCount();
        pasteboard.setString("hunter2 ünïcode", concealed);
        EXPECT_GT(pasteboard.changeCount(), before) << "our own write moves the counter at once";
        EXPECT_EQ(pasteboard.string(), "hunter2 ünïcode");
        const auto types = pasteboard.types();
        EXPECT_EQ(has(types, platform::PasteboardType::concealed), concealed);
        EXPECT_EQ(has(types, platform::PasteboardType::passwordManagerHint), concealed);
        if (concealed) {
            EXPECT_EQ(pasteboard.data(platform::PasteboardType::passwordManagerHint), "secret");
        }
    }
}

// The clipboard history over the real clipboard: another program's copy is recorded, and the
// history's own copy back to the clipboard is not recorded again.
TEST(QtPasteboard, TheClipboardHistoryRecordsCopiesOverIt) {
    platform::ManualMainLoop main;
    platform::testing::SimPlatform sim;
    platform::testing::TemporaryHome home;
    platform::testing::ManualWork work;
    // The fixture puts its previous pasteboard back when it goes.
    platform::installPasteboard(std::make_shared<QtPasteboard>());
    {
        ClipboardPolicy policy;
        ClipboardMonitor monitor(policy, true, home.path() / "support");
        QGuiApplication::clipboard()->setText("first copy");
        main.advance(ClipboardMonitor::pollInterval);
        EXPECT_TRUE(monitor.history().items().empty()) << "its source is not known yet";
        work.runAll();
        main.runUntilIdle();
        ASSERT_EQ(monitor.history().items().size(), 1u);
        EXPECT_EQ(monitor.history().items()[0].text, "first copy");

        monitor.copyToPasteboard(monitor.history().items()[0]);
        main.advance(ClipboardMonitor::pollInterval);
        work.runAll();
        main.runUntilIdle();
        EXPECT_EQ(monitor.history().items().size(), 1u);
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "first copy");
    }
}

}  // namespace
}  // namespace pellory
