// The clipboard read through xcb from a worker thread, against another X client that owns
// CLIPBOARD on a private server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ClipboardKit/ClipboardMonitor.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/pasteboard/Pasteboard.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/SelectionOwner.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/pasteboard/X11ClipboardReader.h"
#include "PlatformKitLinux/tests/X11ServerTest.h"

namespace pellory::platform::testing {
namespace {

class X11ClipboardReaderTest : public X11ServerTest {};

bool lists(const std::vector<std::string>& types, std::string_view type) {
    return std::ranges::find(types, type) != types.end();
}

TEST_F(X11ClipboardReaderTest, ReadsTheClipboardsTextInEachFormItsOwnerOffers) {
    if (!isReady()) return;
    std::string large(900'000, 'x');
    for (std::size_t i = 0; i < large.size(); i += 1000) large[i] = static_cast<char>('a' + (i / 1000) % 26);
    struct Case {
        const char* name;
        std::map<std::string, SelectionOwner::Form> forms;
        std::size_t piece;
        std::optional<std::string> read;
    };
    const Case cases[] = {
        {"UTF-8", {{"UTF8_STRING", {"  copied ünïcode\n", {}}}}, 0, "  copied ünïcode\n"},
        {"UTF-8 before Latin-1", {{"UTF8_STRING", {"ü", {}}}, {"STRING", {"\xfc", {}}}}, 0, "ü"},
        {"only Latin-1", {{"STRING", {"caf\xe9", {}}}}, 0, "café"},
        {"only TEXT, as plain compound text", {{"TEXT", {"plain words", "COMPOUND_TEXT"}}}, 0, "plain words"},
        {"only TEXT, as compound text with escapes", {{"TEXT", {"\x1b-A\xe9", "COMPOUND_TEXT"}}}, 0, std::nullopt},
        {"no text form", {{"image/png", {"\x89PNG", {}}}}, 0, std::nullopt},
        {"in pieces", {{"UTF8_STRING", {large, {}}}}, 65'536, large},
        {"exactly the limit, in pieces",
         {{"UTF8_STRING", {std::string(X11ClipboardReader::limit, 'l'), {}}}},
         100'000,
         std::string(X11ClipboardReader::limit, 'l')},
        {"beyond the limit, in pieces",
         {{"UTF8_STRING", {std::string(X11ClipboardReader::limit + 1, 'l'), {}}}},
         100'000,
         std::nullopt},
        {"beyond the limit, in one property",
         {{"UTF8_STRING", {std::string(X11ClipboardReader::limit + 100'000, 'l'), {}}}},
         0,
         std::nullopt},
    };
    X11ClipboardReader reader(session_->display());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionOwner owner(session_->display(), "CLIPBOARD", c.forms, {.piece = c.piece});
        ASSERT_TRUE(owner.owns());
        const auto text = offMainThread([&] { return reader.text(); });
        ASSERT_EQ(text.has_value(), c.read.has_value());
        if (text) {
            EXPECT_TRUE(*text == *c.read) << "read " << text->size() << " bytes";
        }
    }
}

// PRIMARY is the highlight, not the copy: it is never what a clipboard read returns.
TEST_F(X11ClipboardReaderTest, ReadsNothingWhenNobodyOwnsTheClipboard) {
    if (!isReady()) return;
    SelectionOwner highlight(session_->display(), "PRIMARY", "only highlighted");
    ASSERT_TRUE(highlight.owns());
    X11ClipboardReader reader(session_->display());
    EXPECT_EQ(offMainThread([&] { return reader.text(); }), std::nullopt);
    EXPECT_TRUE(offMainThread([&] { return reader.types(); }).empty());
}

TEST_F(X11ClipboardReaderTest, GivesTheOwnersTypesAndTheBytesOfEach) {
    if (!isReady()) return;
    SelectionOwner owner(session_->display(), "CLIPBOARD",
                         {{"UTF8_STRING", {"hunter2", {}}},
                          {"STRING", {"hunter2", {}}},
                          {"x-kde-passwordManagerHint", {"secret", {}}},
                          {"text/html", {"<b>hunter2</b>", {}}}});
    ASSERT_TRUE(owner.owns());
    X11ClipboardReader reader(session_->display());
    const auto types = offMainThread([&] { return reader.types(); });
    EXPECT_TRUE(lists(types, "text/plain"));
    EXPECT_TRUE(lists(types, "x-kde-passwordManagerHint"));
    EXPECT_TRUE(lists(types, "text/html"));
    EXPECT_EQ(std::ranges::count(types, std::string("text/plain")), 1) << "both text forms are one type";
    for (const auto* hidden : {"TARGETS", "UTF8_STRING", "STRING"}) EXPECT_FALSE(lists(types, hidden)) << hidden;
    EXPECT_EQ(offMainThread([&] { return reader.data("x-kde-passwordManagerHint"); }), "secret");
    EXPECT_EQ(offMainThread([&] { return reader.data("text/plain"); }), "hunter2");
    EXPECT_EQ(offMainThread([&] { return reader.data("image/png"); }), std::nullopt);
}

// An owner that is hung, or that sends its text a byte at a time, would hold the worker (and every
// read queued behind it) for as long as it likes: the read gives up after 2 seconds, and the next
// one, of a well-behaved owner, goes at once.
TEST_F(X11ClipboardReaderTest, ASlowOwnerHoldsAReadNoLongerThanTwoSeconds) {
    if (!isReady()) return;
    struct Case {
        const char* name;
        SelectionOwner::Options options;
    };
    const Case cases[] = {{"silent", {.silent = true}}, {"trickling", {.piece = 1}}};
    X11ClipboardReader reader(session_->display());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SelectionOwner slow(session_->display(), "CLIPBOARD", std::string(X11ClipboardReader::limit, 't'),
                                c.options);
            ASSERT_TRUE(slow.owns());
            const auto started = std::chrono::steady_clock::now();
            EXPECT_EQ(offMainThread([&] { return reader.text(); }), std::nullopt);
            const auto took = std::chrono::steady_clock::now() - started;
            EXPECT_GE(took, X11ClipboardReader::transferLimit - std::chrono::milliseconds(50));
            EXPECT_LT(took, X11ClipboardReader::transferLimit + std::chrono::seconds(1));
        }
        SelectionOwner owner(session_->display(), "CLIPBOARD", "after the slow one");
        ASSERT_TRUE(owner.owns());
        EXPECT_EQ(offMainThread([&] { return reader.text(); }), "after the slow one");
    }
}

// The clipboard as the program reads it on X11 off the toolkit's thread: through the reader. A
// test announces each copy, as the toolkit would.
class ReaderPasteboard final : public Pasteboard {
public:
    explicit ReaderPasteboard(ClipboardReader& reader) : reader_(reader) {}
    std::int64_t changeCount() override { return count_; }
    std::vector<std::string> types() override { return reader_.types(); }
    std::optional<std::string> data(std::string_view type) override { return reader_.data(type); }
    std::optional<std::string> string() override { return reader_.text(); }
    TextReading readString() override { return reader_.readText(); }
    void writeString(std::string_view, bool, Written) override {}
    void announce() {
        ++count_;
        changed();
    }

private:
    ClipboardReader& reader_;
    std::atomic<std::int64_t> count_ = 0;
};

// A copy that offers a password manager's mark reaches the history only when the mark plainly
// says it is not secret: a mark whose owner answers late, refuses, sends too much or sends numbers
// keeps the copy out, as the concealed type does whatever it answers.
TEST_F(X11ClipboardReaderTest, TheHistoryNeverKeepsACopyWhoseMarkDoesNotPlainlySayItIsNotSecret) {
    if (!isReady()) return;
    using Reply = SelectionOwner::Reply;
    struct Answer {
        const char* name;
        SelectionOwner::Form form;
        bool hintKeeps;
    };
    const Answer answers[] = {
        {"secret", {"secret", {}, Reply::sent}, false},
        {"another value", {"public", {}, Reply::sent}, true},
        {"no answer", {"secret", {}, Reply::unanswered}, false},
        {"an error", {"secret", {}, Reply::refused}, false},
        {"too large", {std::string(X11ClipboardReader::limit + 1, 's'), {}, Reply::sent}, false},
        {"numbers", {std::string("\x2a\0\0\0", 4), "ATOM", Reply::sent}, false},
    };
    TemporaryHome home;
    ManualMainLoop loop;
    SimPlatform sim;
    ManualWork work;
    X11ClipboardReader reader(session_->display());
    const auto simPasteboard = installedPasteboard();
    auto pasteboard = std::make_shared<ReaderPasteboard>(reader);
    installPasteboard(pasteboard);
    const std::string folder = (home.path() / "support").string();
    for (const std::string& mark :
         {std::string(PasteboardType::passwordManagerHint), std::string(PasteboardType::concealed)}) {
        for (const auto& answer : answers) {
            SCOPED_TRACE(mark + ", " + answer.name);
            std::filesystem::remove_all(folder);
            ClipboardMonitor monitor(ClipboardPolicy{}, true, folder);
            const std::string text = mark + " answering " + answer.name;
            SelectionOwner owner(session_->display(), "CLIPBOARD", {{"UTF8_STRING", {text, {}}}, {mark, answer.form}});
            ASSERT_TRUE(owner.owns());
            pasteboard->announce();
            work.runAll();
            loop.advance(ClipboardMonitor::pollInterval);
            work.runAll();
            loop.runUntilIdle();
            monitor.waitUntilStored();
            const bool kept = mark == PasteboardType::passwordManagerHint && answer.hintKeeps;
            ASSERT_EQ(monitor.history().items().size(), kept ? 1u : 0u);
            if (kept) {
                EXPECT_EQ(monitor.history().items()[0].text, text);
            }
            EXPECT_EQ(std::filesystem::exists(monitor.storeURL()), kept);
            EXPECT_EQ(monitor.lastSkipReason().has_value(), !kept);
        }
    }
    installPasteboard(simPasteboard);
}

// A copy that offers text but gives none says truly why in the history's footer line: a text
// larger than the reader takes is not put down to its owner, nor an owner that refused or never
// answered to the size.
TEST_F(X11ClipboardReaderTest, AnUnreadTextSaysWhetherItWasTooLargeOrNotSent) {
    if (!isReady()) return;
    using Reply = SelectionOwner::Reply;
    const std::string tooLarge = "A copy was not kept: its text was larger than 1 MiB, more than the clipboard reads.";
    const std::string notSent = "A copy was not kept: its program offered text but did not send it.";
    struct Case {
        const char* name;
        SelectionOwner::Form form;
        TextUnread unread;
        std::string reason;
    };
    const Case cases[] = {
        {"too large",
         {std::string(X11ClipboardReader::limit + 1, 't'), {}, Reply::sent},
         TextUnread::tooLarge,
         tooLarge},
        {"refused", {"refused", {}, Reply::refused}, TextUnread::notSent, notSent},
        {"never answered", {"silent", {}, Reply::unanswered}, TextUnread::notSent, notSent},
    };
    TemporaryHome home;
    ManualMainLoop loop;
    SimPlatform sim;
    ManualWork work;
    X11ClipboardReader reader(session_->display());
    const auto simPasteboard = installedPasteboard();
    auto pasteboard = std::make_shared<ReaderPasteboard>(reader);
    installPasteboard(pasteboard);
    const std::string folder = (home.path() / "support").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        ClipboardMonitor monitor(ClipboardPolicy{}, true, folder);
        SelectionOwner owner(session_->display(), "CLIPBOARD", {{"UTF8_STRING", c.form}});
        ASSERT_TRUE(owner.owns());
        const auto read = offMainThread([&] { return reader.readText(); });
        EXPECT_EQ(read.text, std::nullopt);
        EXPECT_EQ(read.unread, c.unread);
        pasteboard->announce();
        work.runAll();
        loop.advance(ClipboardMonitor::pollInterval);
        work.runAll();
        loop.runUntilIdle();
        EXPECT_TRUE(monitor.history().items().empty());
        EXPECT_EQ(monitor.lastSkipReason(), c.reason);
    }
    installPasteboard(simPasteboard);
}

TEST(X11ClipboardReader, WithoutAnXServerEveryReadGivesNothingAndTheFirstSaysWhy) {
    CapturedLog log;
    X11ClipboardReader reader(std::nullopt);
    EXPECT_EQ(offMainThread([&] { return reader.text(); }), std::nullopt);
    EXPECT_TRUE(offMainThread([&] { return reader.types(); }).empty());
    EXPECT_EQ(offMainThread([&] { return reader.data("text/html"); }), std::nullopt);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message,
              "The clipboard cannot be read in the background: DISPLAY is not set, so there is no X server to ask.");
}

}  // namespace
}  // namespace pellory::platform::testing
