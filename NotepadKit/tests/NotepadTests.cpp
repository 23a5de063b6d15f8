#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "CoreKit/logs/DiagnosticLog.h"
#include "NotepadKit/Notepad.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/files/FileWriter.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using platform::testing::readFixtureFile;
using platform::testing::writeFixtureFile;

class NotepadTests : public ::testing::Test {
protected:
    void TearDown() override { platform::files::testing::clearWriteFault(); }

    fs::path file() const { return home_.path() / "support" / "nested" / "Notepad.txt"; }
    std::unique_ptr<Notepad> make() {
        auto note = std::make_unique<Notepad>(file(), milliseconds(500), diagnostics_);
        note->onSaveFailure = [this](const fs::path& path) { failures_.push_back(path); };
        return note;
    }
    // Saves go to the file writer; a failure comes back on the main queue.
    void settleWrites() {
        platform::files::flushWrites();
        loop_.runUntilIdle();
    }
    // The file's modification count, by content: each save of a different text shows.
    std::string contents() {
        settleWrites();
        return readFixtureFile(file());
    }
    std::string logged() {
        settleWrites();
        diagnostics_.flush();
        return diagnostics_.contents();
    }

    platform::testing::TemporaryHome home_;
    platform::ManualMainLoop loop_;
    platform::testing::SimPlatform sim_;
    DiagnosticLog diagnostics_{home_.path() / "log"};
    std::vector<fs::path> failures_;
};

TEST_F(NotepadTests, StartsEmptyWithoutAFileAndTheFirstChangeMakesBoth) {
    auto note = make();
    EXPECT_EQ(note->text(), "");
    EXPECT_FALSE(fs::exists(file().parent_path()));
    note->setText("first");
    loop_.advance(milliseconds(500));
    EXPECT_EQ(contents(), "first");
}

TEST_F(NotepadTests, TypingIsSavedOnceHalfASecondAfterTheLastChange) {
    auto note = make();
    int announced = 0;
    auto connection = note->changed.connect([&] { ++announced; });
    note->setText("a");
    loop_.advance(milliseconds(200));
    note->setText("ab");
    loop_.advance(milliseconds(200));
    note->setText("abc");
    loop_.advance(milliseconds(499));
    EXPECT_FALSE(fs::exists(file())) << "nothing before the pause";
    loop_.advance(milliseconds(1));
    EXPECT_EQ(contents(), "abc");
    EXPECT_EQ(announced, 3);

    // The same text is no change: no announcement and no save.
    fs::remove(file());
    note->setText("abc");
    loop_.advance(seconds(5));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(announced, 3);
    EXPECT_FALSE(note->hasPendingSave());
}

TEST_F(NotepadTests, FlushWritesNowAndDropsThePendingSave) {
    auto note = make();
    note->flush();
    EXPECT_EQ(contents(), "") << "a flush writes even without a change";
    note->setText("draft");
    note->flush();
    EXPECT_EQ(contents(), "draft");
    EXPECT_FALSE(note->hasPendingSave());
    // The dropped save never runs: a file changed behind the note's back stays changed.
    writeFixtureFile(file(), "outside");
    loop_.advance(seconds(1));
    EXPECT_EQ(contents(), "outside");
}

TEST_F(NotepadTests, AppendingJoinsTrimmedPassagesWithAnEmptyLine) {
    struct Case {
        const char* existing;
        const char* addition;
        const char* joined;
    };
    const Case cases[] = {
        {"", "  hello  ", "hello"},
        {"notes", "  hello  ", "notes\n\nhello"},
        {"notes\n\n\n", "hello", "notes\n\nhello"},
        {"  \n", "hello\n", "hello"},
        {"  notes  ", " \n\t ", "  notes  "},
        {"", "\u00a0\u2028", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Notepad::appending(c.addition, c.existing), c.joined) << c.addition;

    auto note = make();
    note->setText("notes");
    note->append(" \n ");
    EXPECT_EQ(note->text(), "notes");
    EXPECT_EQ(contents(), "notes") << "an empty passage still writes the note";
    note->append("more");
    EXPECT_EQ(contents(), "notes\n\nmore");
    EXPECT_FALSE(note->hasPendingSave());
}

TEST_F(NotepadTests, WordsEmptinessAndSummary) {
    const std::string fifty(50, 's');
    struct Case {
        std::string text;
        std::size_t words;
        bool empty;
        std::string summary;
    };
    const Case cases[] = {
        {"", 0, true, ""},
        {"   ", 0, true, ""},
        {" \t\n\r\n ", 0, true, ""},
        {"one  two\nthree", 3, false, "one  two"},
        {"\n\n  Title line  \nbody", 3, false, "Title line"},
        {fifty, 1, false, std::string(40, 's') + "\u2026"},
        {std::string(40, 'f'), 1, false, std::string(40, 'f')},
        {"   \nsecond", 1, false, ""},
        {"\tcaf\u00e9\t", 1, false, "caf\u00e9"},
    };
    auto note = make();
    for (const auto& c : cases) {
        note->setText(c.text);
        EXPECT_EQ(note->wordCount(), c.words) << c.text;
        EXPECT_EQ(note->isEmpty(), c.empty) << c.text;
        EXPECT_EQ(note->summary(), c.summary) << c.text;
    }
}

TEST_F(NotepadTests, ReadsTheFileExactlyAndWritesItBackExactly) {
    const std::string text =
        "\xef\xbb\xbf"
        "line\r\nno final newline";
    writeFixtureFile(file(), text);
    auto note = make();
    EXPECT_EQ(note->text(), text);
    note->flush();
    EXPECT_EQ(contents(), text);
}

TEST_F(NotepadTests, TheFileIsOwnerOnlyInAnOwnerOnlyFolder) {
    const auto previous = ::umask(0);
    auto note = make();
    note->flush();
    settleWrites();
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(NotepadTests, AFailedSaveIsReportedAndKeepsTheText) {
    auto note = make();
    platform::files::testing::failWritesAfter(2);
    note->setText("unsaved");
    loop_.advance(milliseconds(500));
    settleWrites();
    EXPECT_EQ(failures_, std::vector<fs::path>{file()});
    EXPECT_EQ(note->text(), "unsaved");
    EXPECT_NE(logged().find("[notepad] could not save: The file "), std::string::npos);
    EXPECT_TRUE(note->append("more")) << "handed to the writer";
    settleWrites();
    EXPECT_EQ(failures_.size(), 2u) << "an added passage that was not saved says so";
    platform::files::testing::clearWriteFault();
    EXPECT_TRUE(note->flush());
    EXPECT_EQ(contents(), "unsaved\n\nmore");
    EXPECT_EQ(failures_.size(), 2u);
}

// The editor shows every line break as "\n"; an edit changes only what it touched, so the
// note's other bytes (CRLF and CR breaks, no-break spaces, a byte-order mark) stay as stored.
TEST_F(NotepadTests, AnEditKeepsTheBytesItDidNotTouch) {
    const std::string nbsp = "\u00a0";
    const std::string bom = "\xef\xbb\xbf";
    struct Case {
        const char* name;
        std::string stored;
        std::string after;  // the editor's text after the edit
        std::string expected;
    };
    const Case cases[] = {
        {"typing at the end", "a\r\nb" + nbsp + "c\rd", "a\nb" + nbsp + "c\nde", "a\r\nb" + nbsp + "c\rde"},
        {"typing in the middle", bom + "one\r\ntwo\r\n", bom + "one\nt-wo\n", bom + "one\r\nt-wo\r\n"},
        {"a new line typed", "x\r\ny", "x\n\ny", "x\r\n\ny"},
        {"deleting a CRLF break", "x\r\ny", "xy", "xy"},
        // A lone CR that would join a typed or kept "\n" is the one byte given up.
        {"a new line after a lone CR", "x\r", "x\n\n", "x\n\n"},
        {"deleting between a lone CR and a LF", "a\rb\n", "a\n\n", "a\n\n"},
        {"replacing one accented letter", "caf\u00e9\r\n", "caf\u00e8\n", "caf\u00e8\r\n"},
        {"replacing a no-break space", "a" + nbsp + "b\r\n", "a b\n", "a b\r\n"},
        {"everything replaced", "a\r\nb", "z", "z"},
        {"nothing changed", "a\r\nb" + nbsp, "a\nb" + nbsp, "a\r\nb" + nbsp},
        {"typing beside a paragraph separator", "a\u2029b\r\nc", "a\nb\nc!", "a\u2029b\r\nc!"},
    };
    for (const auto& c : cases) {
        const std::string before = Notepad::displayed(c.stored);
        const std::string edited = Notepad::applyingEdit(c.stored, before, c.after);
        EXPECT_EQ(edited, c.expected) << c.name;
        EXPECT_EQ(Notepad::displayed(edited), c.after) << c.name << ": the note reads as the editor shows it";
    }
    EXPECT_EQ(Notepad::applyingEdit("a\r\nb", "stale", "new"), "new") << "an editor out of step takes its own text";
}

TEST_F(NotepadTests, TextThatIsNotUTF8KeepsTheOldFile) {
    writeFixtureFile(file(), "old");
    EXPECT_FALSE(platform::testing::offMainThread([&] { return Notepad::write("bad \xff", file(), diagnostics_); }));
    EXPECT_EQ(contents(), "old");
    EXPECT_NE(logged().find("[notepad] could not encode the note \u2014 keeping the old file"), std::string::npos);
}

// A note that cannot be read (not text, larger than the editor's bound, not a file) is moved aside
// as it is read and said once: the next start finds no file and says nothing; a save never
// replaces it.
TEST_F(NotepadTests, AnUnreadableNoteIsMovedAsideOnceAndNeverSavedOver) {
    enum class Kind { notUTF8, overTheBound, pipe };
    const struct {
        Kind kind;
        std::string reason;
    } cases[] = {
        {Kind::notUTF8, "could not be read: it is not UTF-8 text."},
        {Kind::overTheBound, "could not be read: it is larger than 16 MB."},
        {Kind::pipe, "could not be read: it is not a regular file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        fs::remove_all(file().parent_path());
        diagnostics_.clear();
        const std::string unreadable = "not \xff UTF-8";
        if (c.kind == Kind::pipe) {
            fs::create_directories(file().parent_path());
            ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
        } else {
            writeFixtureFile(file(), unreadable);
            if (c.kind == Kind::overTheBound) fs::resize_file(file(), Notepad::largestFile + 1);
        }
        const auto seconds = duration_cast<std::chrono::seconds>(loop_.clock().now().time_since_epoch()).count();
        const fs::path aside = file().parent_path() / ("Notepad.txt.unreadable-" + std::to_string(seconds));

        auto note = make();
        // The note itself says why, where the file went and how to get it back; it is saved.
        const std::string notice = "Pellory could not open your note. The file \u201C" + file().string() + "\u201D " +
                                   c.reason + " Nothing of it was lost: it was kept, unchanged, as \u201C" +
                                   aside.string() +
                                   "\u201D. To get it back, open that file in a text editor. You can delete this "
                                   "message.";
        EXPECT_EQ(note->text(), notice);
        settleWrites();
        EXPECT_EQ(contents(), notice);
        ASSERT_TRUE(fs::exists(fs::symlink_status(aside)));
        if (c.kind == Kind::notUTF8) {
            EXPECT_EQ(readFixtureFile(aside), unreadable);
        } else if (c.kind == Kind::overTheBound) {
            EXPECT_EQ(fs::file_size(aside), Notepad::largestFile + 1);
        }
        note.reset();
        auto again = make();
        const std::string sentence = "[notepad] could not read the note: The file \u201C" + file().string() +
                                     "\u201D " + c.reason + " It was moved aside as \u201C" +
                                     aside.filename().string() + "\u201D. The note says where it went.";
        const std::string log = logged();
        EXPECT_NE(log.find(sentence), std::string::npos) << log;
        EXPECT_EQ(log.find("[notepad]"), log.rfind("[notepad]")) << "said once: " << log;

        EXPECT_EQ(again->text(), notice) << "kept until the user deletes it";
        again->setText("new");
        again->flush();
        EXPECT_EQ(contents(), "new");
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(file().parent_path())) names.push_back(entry.path());
        EXPECT_EQ(names.size(), 2u);
        EXPECT_TRUE(failures_.empty());
    }
}

TEST_F(NotepadTests, WhileTheUnreadableNoteCannotBeMovedAsideNothingIsSaved) {
    // A name long enough that its atomic write fits the folder's limit but no name aside does.
    const fs::path longName = file().parent_path() / (std::string(236, 'n') + ".txt");
    writeFixtureFile(longName, "\xff");
    Notepad note(longName, milliseconds(500), diagnostics_);
    note.onSaveFailure = [this](const fs::path& path) { failures_.push_back(path); };
    note.setText("new");
    note.flush();
    settleWrites();
    EXPECT_EQ(readFixtureFile(longName), "\xff");
    EXPECT_EQ(failures_, std::vector<fs::path>{longName});
    EXPECT_NE(logged().find("could not be moved aside"), std::string::npos);
    EXPECT_TRUE(platform::testing::offMainThread([&] { return Notepad::write("new", longName, diagnostics_); }))
        << "only the move aside fails";
}

// A note closed while a save is on its way: nothing is saved after it went, and a failure that
// comes back afterwards is told to nobody.
TEST_F(NotepadTests, ANoteClosedBeforeItsSaveAnswersHearsNothing) {
    enum class Closed { beforeTheSaveIsDue, whileTheWriterHoldsIt, beforeTheFailureLands };
    struct Case {
        const char* name;
        Closed closed;
    };
    const Case cases[] = {
        {"a save not yet due", Closed::beforeTheSaveIsDue},
        {"the save held by the writer", Closed::whileTheWriterHoldsIt},
        {"the failure on its way to the main queue", Closed::beforeTheFailureLands},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failures_.clear();
        {
            platform::testing::ManualWork work;
            platform::files::testing::ScopedWriteFault fullDisk(0);
            auto note = make();
            note->setText("typed");
            if (c.closed != Closed::beforeTheSaveIsDue) {
                EXPECT_TRUE(note->flush());
            }
            if (c.closed == Closed::beforeTheFailureLands) {
                EXPECT_EQ(work.runAll(), 1u);
            }
            note.reset();
            loop_.advance(seconds(1));
            work.runAll();
            loop_.runUntilIdle();
        }
        EXPECT_TRUE(failures_.empty());
        EXPECT_FALSE(fs::exists(file()));
        EXPECT_EQ(logged().find("could not save"), std::string::npos);
    }
}

TEST_F(NotepadTests, TheDefaultFileSitsBesideTheDiagnosticLog) {
    EXPECT_EQ(Notepad::defaultURL(), DiagnosticLog::defaultDirectory() / "Notepad.txt");
    EXPECT_EQ(Notepad::defaultURL().parent_path(), platform::files::supportDirectory());
}

}  // namespace
}  // namespace pellory
