#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr std::size_t stampAndFrame = 23 + 2 + 2 + 1;  // stamp, " [", "] ", line feed

using platform::testing::readFixtureFile;
using platform::testing::writeFixtureFile;

// Stamps come from the manual clock, in a fixed zone of +05:30 set before the log is made.
class DiagnosticLogTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) previousTZ_ = tz;
        ::setenv("TZ", "XYZ-5:30", 1);
        ::tzset();
        loop_.clock().setNow(sys_days{2026y / 3 / 4} + 9h + 5min + 9s + 7ms);
        log_ = std::make_unique<DiagnosticLog>(folder_);
    }
    void TearDown() override {
        log_.reset();
        if (previousTZ_)
            ::setenv("TZ", previousTZ_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    platform::testing::TemporaryHome home_;
    platform::ManualMainLoop loop_;
    fs::path folder_ = home_.path() / "support" / "nested";
    std::unique_ptr<DiagnosticLog> log_;
    std::optional<std::string> previousTZ_;
};

TEST_F(DiagnosticLogTests, FirstNoteCreatesTheFolderAndWritesOneStampedLine) {
    EXPECT_FALSE(fs::exists(folder_)) << "creating the log creates nothing";
    log_->note("mappings", "kept 1 this build cannot read");
    log_->flush();

    const std::string line = "2026-03-04 14:35:09.007 [mappings] kept 1 this build cannot read\n";
    EXPECT_EQ(readFixtureFile(folder_ / "pellory.log"), line);
    EXPECT_EQ(log_->contents(), line);
    EXPECT_EQ(log_->sizeInBytes(), line.size());
    EXPECT_EQ(log_->fileURL(), folder_ / "pellory.log");
    EXPECT_EQ(log_->previousFileURL(), folder_ / "pellory-previous.log");
}

TEST_F(DiagnosticLogTests, CategoryAndMessageAreWrittenUnchangedInLocalTime) {
    loop_.clock().setNow(sys_days{2025y / 12 / 31} + 23h + 59min + 59s + 999ms);
    log_->note("gesture [x]", "first\nsecond ✓");
    EXPECT_EQ(log_->contents(), "2026-01-01 05:29:59.999 [gesture [x]] first\nsecond ✓\n");
}

TEST_F(DiagnosticLogTests, RotatesAfterTheWriteThatReachesTheLimit) {
    struct Case {
        std::size_t before, after;
        bool rotates;
    };
    for (const auto& c : {Case{524000, 524287, false}, Case{524000, 524288, true}, Case{524000, 524400, true}}) {
        SCOPED_TRACE(c.after);
        log_->clear();
        const std::string earlier(c.before, 'x');
        writeFixtureFile(folder_ / "pellory.log", earlier);
        writeFixtureFile(folder_ / "pellory-previous.log", "older generation\n");

        const std::string message(c.after - c.before - stampAndFrame - 1, 'm');
        log_->note("t", message);
        log_->flush();
        const std::string line = "2026-03-04 14:35:09.007 [t] " + message + "\n";
        ASSERT_EQ(line.size(), c.after - c.before);

        if (c.rotates) {
            EXPECT_EQ(readFixtureFile(folder_ / "pellory-previous.log"), earlier + line);
            EXPECT_FALSE(fs::exists(folder_ / "pellory.log"));
            log_->note("t", "next");
            log_->flush();
            EXPECT_EQ(readFixtureFile(folder_ / "pellory.log"), "2026-03-04 14:35:09.007 [t] next\n");
        } else {
            EXPECT_EQ(readFixtureFile(folder_ / "pellory.log"), earlier + line);
            EXPECT_EQ(readFixtureFile(folder_ / "pellory-previous.log"), "older generation\n");
        }
    }
}

TEST_F(DiagnosticLogTests, ContentsAndSizeCountMissingFilesAsEmpty) {
    EXPECT_EQ(log_->contents(), "");
    EXPECT_EQ(log_->sizeInBytes(), 0u);

    writeFixtureFile(folder_ / "pellory-previous.log", "before\n");
    EXPECT_EQ(log_->contents(), "before\n");
    EXPECT_EQ(log_->sizeInBytes(), 7u);

    log_->note("c", "now");
    EXPECT_EQ(log_->contents(), "before\n2026-03-04 14:35:09.007 [c] now\n");
}

// A generation past the bound was not written by the log: it is never read whole, it goes aside
// once, the log says so once, and the lines after it start a fresh file.
TEST_F(DiagnosticLogTests, AGenerationPastTheBoundIsMovedAsideAndSaidOnce) {
    const auto seconds = duration_cast<std::chrono::seconds>(loop_.clock().now().time_since_epoch()).count();
    for (const std::string name : {"pellory-previous.log", "pellory.log"}) {
        SCOPED_TRACE(name);
        log_ = std::make_unique<DiagnosticLog>(folder_);
        fs::remove_all(folder_);
        writeFixtureFile(folder_ / "pellory-previous.log", "older generation\n");
        writeFixtureFile(folder_ / "pellory.log", "current\n");
        fs::resize_file(folder_ / name, DiagnosticLog::largestFile + 1);
        const std::string kept = name == "pellory.log" ? "older generation\n" : "current\n";
        const fs::path aside = folder_ / (name + ".unreadable-" + std::to_string(seconds));

        EXPECT_EQ(log_->contents(), kept);
        EXPECT_EQ(fs::file_size(aside), DiagnosticLog::largestFile + 1);
        const std::string said = "2026-03-04 14:35:09.007 [log] The file \u201C" + (folder_ / name).string() +
                                 "\u201D could not be read: it is larger than 8 MB. It was moved aside as \u201C" +
                                 aside.filename().string() + "\u201D.\n";
        EXPECT_EQ(log_->contents(), kept + said);
        log_->note("c", "next");
        EXPECT_EQ(log_->contents(), kept + said + "2026-03-04 14:35:09.007 [c] next\n");
        EXPECT_EQ(fs::file_size(aside), DiagnosticLog::largestFile + 1) << "nothing is appended to it";
    }
}

// A FIFO in the log's place would hold the writer's thread in open() for good, and quit with it;
// a link would write elsewhere. Each goes aside untouched, and a new file says so.
TEST_F(DiagnosticLogTests, AnythingButAFileInTheLogsPlaceGoesAsideAndANewFileSaysSo) {
    const auto seconds = duration_cast<std::chrono::seconds>(loop_.clock().now().time_since_epoch()).count();
    const fs::path elsewhere = home_.path() / "elsewhere.txt";
    struct Place {
        std::string what;
        std::function<void(const fs::path&)> make;
        fs::file_type type;
    };
    const std::vector<Place> places{
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"a link", [&](const fs::path& at) { fs::create_symlink(elsewhere, at); }, fs::file_type::symlink},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }, fs::file_type::directory},
    };
    for (const auto& [what, make, type] : places) {
        SCOPED_TRACE(what);
        log_ = std::make_unique<DiagnosticLog>(folder_);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        writeFixtureFile(elsewhere, "someone else's\n");
        const fs::path log = folder_ / "pellory.log";
        make(log);
        if (HasFatalFailure()) return;
        log_->note("c", "next");
        log_->flush();
        const fs::path aside = folder_ / ("pellory.log.unreadable-" + std::to_string(seconds));
        EXPECT_EQ(fs::symlink_status(aside).type(), type);
        EXPECT_EQ(readFixtureFile(elsewhere), "someone else's\n");
        EXPECT_EQ(readFixtureFile(log), "2026-03-04 14:35:09.007 [log] The file \u201C" + log.string() +
                                            "\u201D could not be written: it is not a regular file. It was moved "
                                            "aside as \u201C" +
                                            aside.filename().string() + "\u201D.\n2026-03-04 14:35:09.007 [c] next\n");
    }
}

TEST_F(DiagnosticLogTests, SessionMarkerTellsWhetherTheLastRunEndedCleanly) {
    EXPECT_TRUE(log_->beginSession());
    log_->flush();  // the marker is written on the log's queue
    EXPECT_TRUE(fs::exists(folder_ / "running.marker"));
    EXPECT_FALSE(log_->beginSession()) << "the run before never ended";
    log_->flush();
    log_->endSession();
    EXPECT_FALSE(fs::exists(folder_ / "running.marker"));
    EXPECT_TRUE(log_->beginSession());
}

TEST_F(DiagnosticLogTests, ClearDeletesBothGenerationsAndTheNextNoteStartsAFreshFile) {
    writeFixtureFile(folder_ / "pellory-previous.log", "before\n");
    log_->note("c", "old");
    EXPECT_TRUE(log_->beginSession());
    log_->flush();  // the marker too

    log_->clear();
    EXPECT_FALSE(fs::exists(folder_ / "pellory.log"));
    EXPECT_FALSE(fs::exists(folder_ / "pellory-previous.log"));
    EXPECT_TRUE(fs::exists(folder_ / "running.marker")) << "clearing leaves the run open";

    log_->note("c", "new");
    EXPECT_EQ(log_->contents(), "2026-03-04 14:35:09.007 [c] new\n");
}

TEST_F(DiagnosticLogTests, NotesFromManyThreadsAreEachWrittenWhole) {
    constexpr int threads = 4, perThread = 250;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) log_->note("thread" + std::to_string(t), std::string(100, 'a' + t));
        });
    for (auto& writer : writers) writer.join();

    const std::string text = log_->contents();
    std::size_t lines = 0, start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
        const std::string line = text.substr(start, end - start);
        ASSERT_EQ(line.size(), 23 + 2 + 7 + 2 + 100u) << line;
        EXPECT_EQ(line.substr(0, 25), "2026-03-04 14:35:09.007 [");
    }
    EXPECT_EQ(start, text.size());
    EXPECT_EQ(lines, std::size_t{threads * perThread});
}

// A line after a quiet spell is handed to the writer with no timer armed; the lines of the next
// tenth of a second wait for one hand-off at its end, so none waits longer than that.
TEST_F(DiagnosticLogTests, ALineAfterAQuietSpellGoesAtOnceAndTheNextTenthOfASecondsGoTogether) {
    auto& clock = loop_.clock();
    const auto noteAfter = [&](milliseconds quiet, const std::string& message, std::size_t timersArmed) {
        clock.advance(quiet);
        log_->note("hotkey", message);
        EXPECT_EQ(clock.pendingCount(), timersArmed) << message;
    };
    // Its size is read on the writer's queue, behind the hand-off: the lines handed are taken.
    const auto writerDone = [&] { (void)log_->sizeInBytes(); };
    noteAfter(0ms, "first after a quiet spell", 0);
    writerDone();
    noteAfter(10ms, "second, 10 ms after it", 1);
    noteAfter(20ms, "third, 30 ms after it", 1);
    // The hand-off 100 ms after the first takes both.
    clock.advance(69ms);
    EXPECT_EQ(clock.pendingCount(), 1u) << "the hand-off came before its tenth of a second was out";
    clock.advance(1ms);
    EXPECT_EQ(clock.pendingCount(), 0u) << "the lines waited longer than a tenth of a second";
    writerDone();
    // Within a tenth of a second of that hand-off, a line waits for the next one.
    noteAfter(50ms, "fourth, 50 ms after the hand-off", 1);
    clock.advance(50ms);
    EXPECT_EQ(clock.pendingCount(), 0u);
    writerDone();
    noteAfter(100ms, "fifth, after a quiet spell", 0);
    writerDone();
    noteAfter(100ms, "sixth, after another", 0);

    std::vector<std::string> messages;
    std::istringstream lines(log_->contents());
    for (std::string line; std::getline(lines, line);) messages.push_back(line.substr(line.find("] ") + 2));
    EXPECT_EQ(messages, (std::vector<std::string>{"first after a quiet spell", "second, 10 ms after it",
                                                  "third, 30 ms after it", "fourth, 50 ms after the hand-off",
                                                  "fifth, after a quiet spell", "sixth, after another"}));
}

// A press notes its binding and then its action: with a batch around them they reach the writer
// in one hand-off at its end, still at once after a quiet spell.
TEST_F(DiagnosticLogTests, ABatchHandsItsThreadsLinesOverTogetherAtItsEnd) {
    auto& clock = loop_.clock();
    const fs::path file = folder_ / "pellory.log";
    {
        const DiagnosticLog::Batch press(*log_);
        {
            const DiagnosticLog::Batch inner(*log_);
            log_->note("hotkey", "Ctrl+Alt+Left fired 'Left Half'");
        }
        std::thread([&] { log_->note("other", "from another thread"); }).join();
        log_->note("action", "running Left Half");
        EXPECT_EQ(clock.pendingCount(), 0u);
        EXPECT_FALSE(fs::exists(file)) << "a line went to the writer before the batch ended";
    }
    EXPECT_EQ(clock.pendingCount(), 0u) << "the batch's lines, after a quiet spell, waited for a timer";
    std::vector<std::string> messages;
    std::istringstream lines(log_->contents());
    for (std::string line; std::getline(lines, line);) messages.push_back(line.substr(line.find("] ") + 2));
    EXPECT_EQ(messages, (std::vector<std::string>{"Ctrl+Alt+Left fired 'Left Half'", "from another thread",
                                                  "running Left Half"}));
}

TEST_F(DiagnosticLogTests, FileSystemFailuresNeverReachTheCaller) {
    writeFixtureFile(home_.path() / "plain-file", "not a folder");
    DiagnosticLog broken(home_.path() / "plain-file" / "logs");
    broken.note("c", "lost");
    EXPECT_TRUE(broken.beginSession());
    broken.endSession();
    EXPECT_EQ(broken.contents(), "");
    EXPECT_EQ(broken.sizeInBytes(), 0u);
    broken.clear();
}

TEST_F(DiagnosticLogTests, LinesStillQueuedWhenTheLogGoesAwayAreDroppedAndWhatWasWrittenIsWhole) {
    for (int i = 0; i < 2000; ++i) log_->note("c", "line");
    log_.reset();
    // The sanitizers catch a write into the destroyed log; the file must hold whole lines only.
    const fs::path file = folder_ / "pellory.log";
    const std::string written = fs::exists(file) ? readFixtureFile(file) : std::string();
    const std::size_t lineSize = stampAndFrame + std::string_view("c").size() + std::string_view("line").size();
    EXPECT_EQ(written.size() % lineSize, 0u) << written;
    EXPECT_LE(written.size(), 2000 * lineSize);
    std::istringstream lines(written);
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.ends_with(" [c] line")) << line;
}

TEST_F(DiagnosticLogTests, TheProgramsLogLivesInTheSupportFolderOfTheBundle) {
    platform::testing::SimPlatform sim;
    sim.bundle().bundleIdentifier = "com.example.renamed";
    EXPECT_EQ(DiagnosticLog::defaultDirectory(), home_.path() / ".local/share/com.example.renamed");
}

}  // namespace
}  // namespace pellory
