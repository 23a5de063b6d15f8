// The Qt clipboard behind the pasteboard interface, on the offscreen platform's clipboard.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "ClipboardKit/ClipboardMonitor.h"
#include "Pellory/app/QtPasteboard.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/pasteboard/ClipboardReader.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

bool has(const std::vector<std::string>& types, std::string_view type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// Stands for the window system's reader and counts what was asked of it.
class StandInReader final : public platform::ClipboardReader {
public:
    std::optional<std::string> text() override {
        ++reads;
        return "from the reader";
    }
    std::vector<std::string> types() override {
        ++reads;
        return {"text/plain", "x-from-the-reader"};
    }
    std::optional<std::string> data(std::string_view type) override {
        ++reads;
        return "reader's " + std::string(type);
    }
    std::atomic<int> reads = 0;
};

// Installs a reader for one test and puts the previous one back.
class InstalledReader {
public:
    explicit InstalledReader(std::shared_ptr<platform::ClipboardReader> reader)
        : previous_(platform::installedClipboardReader()) {
        platform::installClipboardReader(std::move(reader));
    }
    ~InstalledReader() { platform::installClipboardReader(previous_); }
    InstalledReader(const InstalledReader&) = delete;
    InstalledReader& operator=(const InstalledReader&) = delete;

private:
    std::shared_ptr<platform::ClipboardReader> previous_;
};

template <class Call>
auto onAWorker(Call call) {
    return std::async(std::launch::async, std::move(call)).get();
}

// Qt's clipboard belongs to its thread: a worker's read (the Selection tab's paste) goes to the
// reader, while the main thread's reads stay with Qt.
TEST(QtPasteboard, AReadFromAWorkerGoesToTheReaderAndNeverToQtsClipboard) {
    QtPasteboard pasteboard;
    auto reader = std::make_shared<StandInReader>();
    InstalledReader installed(reader);
    auto* contents = new QMimeData;
    contents->setText("on Qt's clipboard");
    contents->setData("application/x-example", "raw");
    QGuiApplication::clipboard()->setMimeData(contents);

    EXPECT_EQ(onAWorker([&] { return pasteboard.string(); }), "from the reader");
    EXPECT_EQ(onAWorker([&] { return pasteboard.types(); }),
              (std::vector<std::string>{"text/plain", "x-from-the-reader"}));
    EXPECT_EQ(onAWorker([&] { return pasteboard.data("application/x-example"); }), "reader's application/x-example");
    EXPECT_EQ(reader->reads, 3);

    EXPECT_EQ(pasteboard.string(), "on Qt's clipboard");
    EXPECT_EQ(pasteboard.data("application/x-example"), "raw");
    EXPECT_EQ(reader->reads, 3) << "the main thread's reads never wait on the reader";
}

TEST(QtPasteboard, WithoutAReaderAWorkersReadGivesNothing) {
    QtPasteboard pasteboard;
    InstalledReader none(nullptr);
    QGuiApplication::clipboard()->setText("on Qt's clipboard");
    EXPECT_EQ(onAWorker([&] { return pasteboard.string(); }), std::nullopt);
    EXPECT_TRUE(onAWorker([&] { return pasteboard.types(); }).empty());
    EXPECT_EQ(onAWorker([&] { return pasteboard.data("text/plain"); }), std::nullopt);
    EXPECT_EQ(pasteboard.string(), "on Qt's clipboard");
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
    auto reader = std::make_shared<StandInReader>();
    InstalledReader installed(reader);
    // The fixture puts its previous pasteboard back when it goes.
    platform::installPasteboard(std::make_shared<QtPasteboard>());
    {
        ClipboardPolicy policy;
        ClipboardMonitor monitor(policy, true, home.path() / "support");
        QGuiApplication::clipboard()->setText("first copy");
        main.advance(ClipboardMonitor::pollInterval);
        EXPECT_TRUE(monitor.history().items().empty()) << "read off the main thread, not yet";
        EXPECT_EQ(reader->reads, 0);
        work.runAll();
        main.runUntilIdle();
        // Read on a worker, so through the reader, which stands for the window system's.
        ASSERT_EQ(monitor.history().items().size(), 1u);
        EXPECT_EQ(monitor.history().items()[0].text, "from the reader");
        EXPECT_GT(reader->reads, 0);

        monitor.copyToPasteboard(monitor.history().items()[0]);
        main.advance(ClipboardMonitor::pollInterval);
        work.runAll();
        main.runUntilIdle();
        EXPECT_EQ(monitor.history().items().size(), 1u);
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "from the reader");
    }
}

}  // namespace
}  // namespace pellory
