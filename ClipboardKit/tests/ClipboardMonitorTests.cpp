#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "ClipboardKit/ClipboardFile.h"
#include "ClipboardKit/ClipboardMonitor.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/foundation/Date.h"
#include "PlatformKit/pasteboard/Pasteboard.h"
#include "PlatformKit/pasteboard/SimPasteboard.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Json = nlohmann::json;
using platform::testing::readFixtureFile;
using platform::testing::writeFixtureFile;

std::vector<std::string> monitoredTexts(const std::vector<ClipboardItem>& items) {
    std::vector<std::string> result;
    for (const auto& i : items) result.push_back(i.text + (i.isPinned ? "*" : ""));
    return result;
}

ClipboardPolicy policy(int maximumItems = 50, bool clearOnQuit = false) {
    return ClipboardPolicy{ClipboardPolicy::defaultExclusions(), 128000, maximumItems, clearOnQuit};
}

// The sim's clipboard, noting which reads of it were made on the main thread; a type may be given
// an answer of its own (nothing: its holder did not answer, or answered with an error).
class WatchedPasteboard final : public platform::Pasteboard {
public:
    explicit WatchedPasteboard(platform::SimPasteboard& sim)
        : sim_(sim), forwarded_(sim.changed.connect([this] { changed(); })) {}

    std::int64_t changeCount() override { return sim_.changeCount(); }
    std::optional<std::uint64_t> owner() override {
        note("owner");
        return sim_.owner();
    }
    std::vector<std::string> types() override {
        note("types");
        return sim_.types();
    }
    std::optional<std::string> data(std::string_view type) override {
        note("data");
        {
            std::lock_guard lock(mutex_);
            if (const auto scripted = answers_.find(type); scripted != answers_.end()) return scripted->second;
        }
        return sim_.data(type);
    }
    std::optional<std::string> string() override {
        note("string");
        std::lock_guard lock(mutex_);
        ++textReads_;
        return sim_.string();
    }
    void writeString(std::string_view text, bool concealed, Written written) override {
        sim_.writeString(text, concealed, std::move(written));
    }

    std::vector<std::string> mainThreadReads() const {
        std::lock_guard lock(mutex_);
        return mainThreadReads_;
    }
    int workerReads() const {
        std::lock_guard lock(mutex_);
        return workerReads_;
    }
    void answer(std::string_view type, std::optional<std::string> bytes) {
        std::lock_guard lock(mutex_);
        answers_.insert_or_assign(std::string(type), std::move(bytes));
    }
    int textReads() const {
        std::lock_guard lock(mutex_);
        return textReads_;
    }

private:
    void note(const char* read) {
        const bool onMain = platform::mainQueue().isMainThread();
        std::lock_guard lock(mutex_);
        if (onMain)
            mainThreadReads_.emplace_back(read);
        else
            ++workerReads_;
    }

    platform::SimPasteboard& sim_;
    platform::ScopedConnection forwarded_;
    mutable std::mutex mutex_;
    std::vector<std::string> mainThreadReads_;
    int workerReads_ = 0;
    int textReads_ = 0;
    std::map<std::string, std::optional<std::string>, std::less<>> answers_;
};

class ClipboardMonitorTests : public ::testing::Test {
protected:
    void SetUp() override {
        loop_.clock().setNow(sys_days{2026y / 3 / 4} + 5h);
        editor_ = sim_.world().addApp("org.example.editor", "Editor").pid();
        vault_ = sim_.world().addApp("1password", "1Password").pid();
        sim_.world().setFrontmost(editor_);
    }
    void TearDown() override { platform::files::testing::clearWriteFault(); }

    fs::path folder() const { return home_.path() / "support"; }
    fs::path file() const { return folder() / "clipboard.json"; }

    std::unique_ptr<ClipboardMonitor> make(ClipboardPolicy p = policy(), bool enabled = true) {
        auto monitor = std::make_unique<ClipboardMonitor>(std::move(p), enabled, folder());
        monitor->onChange = [this] { ++onChangeCalls_; };
        current_ = monitor.get();
        return monitor;
    }
    // The file as the latest monitor left it, once its writes are done.
    bool exists() const {
        current_->waitUntilStored();
        return fs::exists(file());
    }
    std::string bytes() const {
        current_->waitUntilStored();
        return readFixtureFile(file());
    }
    // The owner lookups asked so far answer.
    void lookUp() {
        work_.runAll();
        loop_.runUntilIdle();
    }
    void poll() {
        lookUp();
        loop_.advance(ClipboardMonitor::pollInterval);
        lookUp();
    }
    // What the file holds, or nothing when it is missing.
    std::optional<std::vector<std::string>> stored() const {
        if (!exists()) return std::nullopt;
        auto decoded = ClipboardFile::decode(readFixtureFile(file()));
        if (!decoded) return std::vector<std::string>{"<unreadable>"};
        return monitoredTexts(decoded->items);
    }
    std::string fileLine(const std::string& text, double copiedAt = 1, bool pinned = false) const {
        return Json{
            {"id", platform::UUID::random().uuidString()}, {"text", text}, {"copiedAt", copiedAt}, {"isPinned", pinned}}
            .dump();
    }

    platform::testing::TemporaryHome home_;
    platform::ManualMainLoop loop_;
    platform::testing::SimPlatform sim_;
    platform::testing::CapturedLog log_;
    platform::testing::ManualWork work_;
    platform::ProcessID editor_ = 0;
    platform::ProcessID vault_ = 0;
    int onChangeCalls_ = 0;
    ClipboardMonitor* current_ = nullptr;
};

TEST_F(ClipboardMonitorTests, RecordsACopyWithItsSourceAndSavesIt) {
    auto monitor = make();
    sim_.pasteboard().copyText("hello");
    EXPECT_TRUE(monitor->history().items().empty()) << "seen only at the next poll";
    poll();
    ASSERT_EQ(monitor->history().items().size(), 1u);
    const auto& item = monitor->history().items()[0];
    EXPECT_EQ(item.text, "hello");
    EXPECT_EQ(item.sourceBundleID, "org.example.editor");
    EXPECT_EQ(item.sourceAppName, "Editor");
    EXPECT_EQ(item.copiedAt, loop_.clock().now());
    EXPECT_FALSE(item.isPinned);
    EXPECT_EQ(stored(), std::vector<std::string>{"hello"});
    EXPECT_EQ(onChangeCalls_, 0) << "history changes are not settings changes";
}

TEST_F(ClipboardMonitorTests, CapturePolicy) {
    const std::string longest(128000, 'x');
    struct Case {
        const char* name;
        platform::SimPasteboard::Contents contents;
        bool vaultInFront;
        std::optional<std::string> reason;
        bool recorded;
    };
    const std::string text(platform::PasteboardType::plainText);
    const Case cases[] = {
        {"plain text", {{text, "abc"}}, false, std::nullopt, true},
        {"exactly the longest text", {{text, longest}}, false, std::nullopt, true},
        {"one character longer",
         {{text, longest + "y"}},
         false,
         "A copy of 128,001 characters was not kept: the history keeps copies up to 128,000.",
         false},
        {"a long text, counted in characters",
         {{text, std::string(150'000, 'x') + "\u00e9\u4e2d"}},
         false,
         "A copy of 150,002 characters was not kept: the history keeps copies up to 128,000.",
         false},
        {"a text offered but never sent",
         {{"text/plain", ""}},
         false,
         "A copy was not kept: its program offered text but did not send it.",
         false},
        {"concealed",
         {{text, "pw"}, {"org.nspasteboard.ConcealedType", ""}},
         false,
         "Skipped a concealed copy (a password manager marked it private)",
         false},
        {"transient, even from a password manager",
         {{text, "pw"}, {"org.nspasteboard.TransientType", ""}},
         true,
         "Skipped a concealed copy (a password manager marked it private)",
         false},
        {"auto-generated",
         {{text, "pw"}, {"org.nspasteboard.AutoGeneratedType", ""}},
         false,
         "Skipped a concealed copy (a password manager marked it private)",
         false},
        {"no-index",
         {{text, "pw"}, {"com.apple.finder.noindex", ""}},
         false,
         "Skipped a concealed copy (a password manager marked it private)",
         false},
        {"KDE's secret hint",
         {{text, "pw"}, {"x-kde-passwordManagerHint", "secret"}},
         false,
         "Skipped a concealed copy (a password manager marked it private)",
         false},
        {"KDE's hint of another value",
         {{text, "pw"}, {"x-kde-passwordManagerHint", "public"}},
         false,
         std::nullopt,
         true},
        {"password manager in front", {{text, "pw"}}, true, "Skipped a copy from 1Password", false},
        {"an image only says nothing", {{"image/png", "\x89PNG"}}, false, std::nullopt, false},
        {"an empty text says nothing", {{text, ""}}, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder());
        auto monitor = make();
        sim_.world().setFrontmost(c.vaultInFront ? vault_ : editor_);
        sim_.pasteboard().copy(c.contents);
        poll();
        EXPECT_EQ(monitor->lastSkipReason(), c.reason) << c.name;
        EXPECT_EQ(monitor->history().items().size(), c.recorded ? 1u : 0u) << c.name;
        EXPECT_EQ(exists(), c.recorded) << c.name << ": a skipped copy is never written";
    }
    EXPECT_TRUE(log_.contains("core", "Clipboard: skipped concealed content"));
    for (const auto& record : log_.records()) EXPECT_EQ(record.message.find("pw"), std::string::npos);
}

// The footer counts every copy not kept since the last one kept, by reason, and an image says
// nothing; a kept copy starts the count again.
TEST_F(ClipboardMonitorTests, TheFooterCountsEveryCopyNotKeptAndSaysWhy) {
    const std::string text(platform::PasteboardType::plainText);
    auto monitor = make();
    struct Step {
        const char* name;
        bool vaultInFront;
        platform::SimPasteboard::Contents contents;
        std::optional<std::string> line;
    };
    const Step steps[] = {
        {"from a password manager", true, {{text, "pw"}}, "Skipped a copy from 1Password"},
        {"an image", false, {{"image/png", "\x89PNG"}}, "Skipped a copy from 1Password"},
        {"too long", false, {{text, std::string(128'001, 'x')}},
         "2 copies were not kept: 1 from 1Password, 1 longer than the 128,000 characters the history keeps."},
        {"never sent", false, {{"text/plain", ""}},
         "3 copies were not kept: 1 from 1Password, 1 longer than the 128,000 characters the history keeps, 1 "
         "offered as text by its program but never sent."},
        {"from the password manager again", true, {{text, "pw 2"}},
         "4 copies were not kept: 2 from 1Password, 1 longer than the 128,000 characters the history keeps, 1 "
         "offered as text by its program but never sent."},
        {"kept", false, {{text, "kept"}}, std::nullopt},
        {"concealed", false, {{text, "pw 3"}, {"org.nspasteboard.ConcealedType", ""}},
         "Skipped a concealed copy (a password manager marked it private)"},
    };
    for (const auto& step : steps) {
        sim_.world().setFrontmost(step.vaultInFront ? vault_ : editor_);
        sim_.pasteboard().copy(step.contents);
        poll();
        EXPECT_EQ(monitor->lastSkipReason(), step.line) << step.name;
    }
    EXPECT_EQ(monitoredTexts(monitor->history().items()), std::vector<std::string>{"kept"});
    monitor->setEnabled(false);
    EXPECT_EQ(monitor->lastSkipReason(), std::nullopt) << "a new count with the next capture";
}

TEST_F(ClipboardMonitorTests, TheProgramInFrontIsTheOneAtTheChange) {
    auto monitor = make();
    // Copied in the password manager, then the user moved on before the poll.
    sim_.world().setFrontmost(vault_);
    sim_.pasteboard().copyText("secret");
    lookUp();
    sim_.world().setFrontmost(editor_);
    poll();
    EXPECT_TRUE(monitor->history().items().empty());
    EXPECT_EQ(monitor->lastSkipReason(), "Skipped a copy from 1Password");

    // And the other way round: a copy in the editor is kept, under the editor's name.
    sim_.pasteboard().copyText("notes");
    lookUp();
    sim_.world().setFrontmost(vault_);
    poll();
    ASSERT_EQ(monitor->history().items().size(), 1u);
    EXPECT_EQ(monitor->history().items()[0].sourceBundleID, "org.example.editor");
    EXPECT_EQ(monitor->lastSkipReason(), std::nullopt);
}

// The source is the program that holds the clipboard, whichever has the focus: a password
// manager's copy is skipped with the editor in front, and a copy made by a command in a
// terminal is not put down to the program that had the focus.
TEST_F(ClipboardMonitorTests, TheSourceIsTheClipboardsOwnerNotTheProgramInFront) {
    const auto keepass = sim_.world().addApp("org.keepassxc.KeePassXC", "KeePassXC").pid();
    const auto xclip = sim_.world().addApp(std::nullopt, "xclip").pid();
    auto monitor = make();
    sim_.world().setFrontmost(editor_);
    sim_.world().setClipboardOwner(keepass);
    sim_.pasteboard().copyText("secret");
    poll();
    EXPECT_TRUE(monitor->history().items().empty());
    EXPECT_EQ(monitor->lastSkipReason(), "Skipped a copy from KeePassXC");
    EXPECT_FALSE(exists()) << "the password never reaches the file";

    sim_.world().setClipboardOwner(xclip);
    sim_.pasteboard().copyText("from a pipe");
    poll();
    ASSERT_EQ(monitor->history().items().size(), 1u);
    EXPECT_EQ(monitor->history().items()[0].sourceAppName, "xclip");
    EXPECT_EQ(monitor->history().items()[0].sourceBundleID, std::nullopt);
    EXPECT_EQ(stored(), std::vector<std::string>{"from a pipe"});
}

// Each read of the clipboard is answered by whoever holds it then. A password manager's copy
// that replaces a slow holder's between the read of the types and of the text never reaches the
// history, marked or not; it is judged on its own change, under its own source.
TEST_F(ClipboardMonitorTests, ACopyThatChangesHandsWhileItIsReadIsNotRecorded) {
    const auto keepass = sim_.world().addApp("org.keepassxc.KeePassXC", "KeePassXC").pid();
    const std::string text(platform::PasteboardType::plainText);
    using Contents = platform::SimPasteboard::Contents;
    struct Case {
        const char* name;
        std::optional<Contents> replacement;  // copied by the password manager between the reads
        std::vector<std::string> recorded;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"one holder throughout", std::nullopt, {"notes"}, std::nullopt},
        {"a concealed copy",
         Contents{{text, "pw"}, {std::string(platform::PasteboardType::concealed), ""}},
         {},
         "Skipped a concealed copy (a password manager marked it private)"},
        {"a plain copy", Contents{{text, "pw"}}, {}, "Skipped a copy from KeePassXC"},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder());
        auto monitor = make();
        sim_.world().setClipboardOwner(editor_);
        sim_.pasteboard().setOwner(1);
        sim_.pasteboard().copyText("notes");
        if (c.replacement)
            sim_.pasteboard().afterNextTypesRead([&] {
                sim_.world().setClipboardOwner(keepass);
                sim_.pasteboard().setOwner(2);
                sim_.pasteboard().copy(*c.replacement);
            });
        poll();
        poll();
        EXPECT_EQ(monitoredTexts(monitor->history().items()), c.recorded) << c.name;
        EXPECT_EQ(monitor->lastSkipReason(), c.reason) << c.name;
        EXPECT_EQ(stored(), c.recorded.empty() ? std::nullopt : std::optional(c.recorded)) << c.name;
    }
    for (const auto& record : log_.records()) EXPECT_EQ(record.message.find("pw"), std::string::npos);
}

// A copy is judged by the source of its own change, never by an answer about another: the
// clipboard's owner as the copy is read, else the program in front when the change was reported.
TEST_F(ClipboardMonitorTests, ACopyReadBeforeItsSourceIsKnownWaitsForItsOwnAnswer) {
    for (const bool ownerKnown : {true, false}) {
        SCOPED_TRACE(ownerKnown ? "the owner named" : "only the program in front known");
        fs::remove_all(folder());
        sim_.world().setClipboardOwner(std::nullopt);
        auto monitor = make();
        sim_.world().setFrontmost(vault_);
        if (ownerKnown) sim_.world().setClipboardOwner(vault_);
        sim_.pasteboard().copyText("pw");
        ASSERT_TRUE(work_.runNext()) << "the password manager is named, its answer on its way";
        sim_.world().setFrontmost(editor_);
        if (ownerKnown) sim_.world().setClipboardOwner(editor_);
        sim_.pasteboard().copyText("notes");
        loop_.advance(ClipboardMonitor::pollInterval);
        EXPECT_TRUE(monitor->history().items().empty()) << "not read yet";
        EXPECT_EQ(monitor->lastSkipReason(), std::nullopt) << "not put down to the password manager";

        lookUp();
        ASSERT_EQ(monitor->history().items().size(), 1u);
        EXPECT_EQ(monitor->history().items()[0].text, "notes");
        EXPECT_EQ(monitor->history().items()[0].sourceAppName, "Editor");
        EXPECT_EQ(monitor->lastSkipReason(), std::nullopt);
        EXPECT_EQ(stored(), std::vector<std::string>{"notes"});

        // Stopped before the answer: nothing is recorded, then or later.
        sim_.pasteboard().copyText("late");
        loop_.advance(ClipboardMonitor::pollInterval);
        monitor->stop();
        lookUp();
        EXPECT_EQ(monitoredTexts(monitor->history().items()), std::vector<std::string>{"notes"});
    }
}

// Copies in quick succession, each read as soon as it is polled and answered only after the next
// poll asked: every one is kept.
TEST_F(ClipboardMonitorTests, QuickCopiesReadBeforeTheirSourcesAreKnownAreEachKept) {
    auto monitor = make();
    sim_.world().setClipboardOwner(editor_);
    for (const char* text : {"first", "second", "third"}) {
        sim_.pasteboard().copyText(text);
        // The poll asks before the previous reading's answer lands.
        loop_.advance(ClipboardMonitor::pollInterval);
        work_.runAll();
    }
    EXPECT_EQ(monitoredTexts(monitor->history().items()), (std::vector<std::string>{"second", "first"}))
        << "the last reading still on its way";
    lookUp();
    EXPECT_EQ(monitoredTexts(monitor->history().items()), (std::vector<std::string>{"third", "second", "first"}));
    for (const auto& item : monitor->history().items()) EXPECT_EQ(item.sourceAppName, "Editor") << item.text;
}

// The clipboard is read off the main thread: a holder that is slow to answer never stalls it.
TEST_F(ClipboardMonitorTests, TheMainThreadNeverReadsTheClipboard) {
    const auto simPasteboard = platform::installedPasteboard();
    auto watched = std::make_shared<WatchedPasteboard>(sim_.pasteboard());
    platform::installPasteboard(watched);
    auto monitor = make();
    sim_.world().setClipboardOwner(editor_);
    sim_.pasteboard().setOwner(1);
    sim_.pasteboard().copy({{std::string(platform::PasteboardType::plainText), "notes"},
                            {std::string(platform::PasteboardType::passwordManagerHint), "public"}});
    loop_.advance(ClipboardMonitor::pollInterval);
    EXPECT_TRUE(monitor->history().items().empty());
    EXPECT_GT(work_.pending(), 0u) << "the poll's reading waits for a worker";
    lookUp();
    EXPECT_EQ(monitoredTexts(monitor->history().items()), std::vector<std::string>{"notes"});
    EXPECT_EQ(watched->mainThreadReads(), std::vector<std::string>{});
    EXPECT_GE(watched->workerReads(), 6) << "the owner twice, the types twice, the text and the hint";
    monitor.reset();
    platform::installPasteboard(simPasteboard);
}

// Both marks a password manager puts on its copy, with every answer its holder may give: the copy
// is kept only when KDE's hint plainly says another word than "secret"; any other is skipped
// without its text being read, and the footer says when it was for a mark that could not be read.
TEST_F(ClipboardMonitorTests, AMarkedCopyIsKeptOnlyWhenItsMarkPlainlySaysItIsNotSecret) {
    const auto simPasteboard = platform::installedPasteboard();
    auto watched = std::make_shared<WatchedPasteboard>(sim_.pasteboard());
    platform::installPasteboard(watched);
    const std::string hint(platform::PasteboardType::passwordManagerHint);
    const std::string concealed(platform::PasteboardType::concealed);
    const std::string unreadable =
        "Skipped a copy: its password-manager mark could not be read, so it was taken as private.";
    const std::string marked = "Skipped a concealed copy (a password manager marked it private)";
    struct Answer {
        const char* name;
        std::optional<std::string> bytes;
        // For KDE's hint; the concealed type is marked whatever it answers.
        std::optional<std::string> hintReason;
    };
    const Answer answers[] = {
        {"secret", "secret\n", marked},
        {"another value", "public", std::nullopt},
        {"no answer or an error", std::nullopt, unreadable},
        {"an empty answer", "", unreadable},
        {"too large", std::string(platform::PasteboardType::passwordManagerHintLimit + 1, 'p'), unreadable},
        {"numbers, not words", std::string("\x2a\0\0\0", 4), unreadable},
    };
    for (const auto& mark : {hint, concealed}) {
        for (const auto& answer : answers) {
            SCOPED_TRACE(mark + ", " + answer.name);
            fs::remove_all(folder());
            auto monitor = make();
            const std::string text = fmt::format("copy {} {}", mark, answer.name);
            watched->answer(mark, answer.bytes);
            const int textReads = watched->textReads();
            sim_.pasteboard().copy({{std::string(platform::PasteboardType::plainText), text}, {mark, "secret"}});
            poll();
            const bool kept = mark == hint && !answer.hintReason;
            EXPECT_EQ(monitoredTexts(monitor->history().items()),
                      kept ? std::vector<std::string>{text} : std::vector<std::string>{});
            EXPECT_EQ(stored(), kept ? std::optional(std::vector<std::string>{text}) : std::nullopt);
            EXPECT_EQ(monitor->lastSkipReason(), kept ? std::nullopt : mark == hint ? answer.hintReason : marked);
            EXPECT_EQ(watched->textReads() - textReads, kept ? 1 : 0) << "the mark is read before the text";
            watched->answer(mark, "secret");
        }
    }
    platform::installPasteboard(simPasteboard);
}

// A clipboard that reads each copy as it is announced, as data control does: every copy is taken
// from its own reading, in order, with no poll; one the next replaced before it was read is
// counted in the skip reason until another reason takes its place.
TEST_F(ClipboardMonitorTests, EachAnnouncedCopyIsKeptInOrderAndOneReplacedUnreadIsCounted) {
    class Announcing final : public platform::Pasteboard {
    public:
        explicit Announcing(platform::SimPasteboard& sim)
            : sim_(sim), forwarded_(sim.changed.connect([this] { changed(); })) {}
        std::int64_t changeCount() override { return sim_.changeCount(); }
        std::vector<std::string> types() override { return sim_.types(); }
        std::optional<std::string> data(std::string_view type) override { return sim_.data(type); }
        std::optional<std::string> string() override { return sim_.string(); }
        void writeString(std::string_view text, bool concealed, Written written) override {
            sim_.writeString(text, concealed, std::move(written));
        }
        bool readEachCopy(bool on) override {
            reading_ = on;
            return true;
        }
        std::optional<AnnouncedCopy> announcedCopy(std::int64_t changeCount) override {
            std::lock_guard lock(mutex_);
            const auto found = copies_.find(changeCount);
            return found != copies_.end() ? std::optional(found->second) : std::nullopt;
        }
        void copy(platform::SimPasteboard::Contents contents, bool replaced = false,
                  std::optional<platform::TextUnread> unread = std::nullopt) {
            AnnouncedCopy read;
            for (const auto& [type, bytes] : contents) read.types.push_back(type);
            if (contents.contains(std::string(platform::PasteboardType::passwordManagerHint)))
                read.hint = contents.at(std::string(platform::PasteboardType::passwordManagerHint));
            if (!replaced && !unread) read.text = contents.at(std::string(platform::PasteboardType::plainText));
            read.textUnread = unread.value_or(platform::TextUnread::notSent);
            read.replaced = replaced;
            {
                std::lock_guard lock(mutex_);
                copies_[sim_.changeCount() + 1] = read;
            }
            sim_.copy(std::move(contents));
        }
        bool reading_ = false;

    private:
        platform::SimPasteboard& sim_;
        platform::ScopedConnection forwarded_;
        std::mutex mutex_;
        std::map<std::int64_t, AnnouncedCopy> copies_;
    };
    const auto simPasteboard = platform::installedPasteboard();
    auto board = std::make_shared<Announcing>(sim_.pasteboard());
    platform::installPasteboard(board);
    const std::string text(platform::PasteboardType::plainText);
    const std::string hint(platform::PasteboardType::passwordManagerHint);
    {
        auto monitor = make();
        EXPECT_TRUE(board->reading_);
        board->copy({{text, "one"}});
        board->copy({{text, "two"}}, true);
        board->copy({{text, "three"}, {hint, "public"}});
        board->copy({{text, "four"}}, true);
        board->copy({{text, "five"}});
        lookUp();
        EXPECT_EQ(monitoredTexts(monitor->history().items()), (std::vector<std::string>{"five", "three", "one"}))
            << "no poll needed";
        EXPECT_EQ(monitor->lastSkipReason(),
                  "2 copies were replaced by the next ones before they could be read, so they were not kept.");
        board->copy({{text, "pw"}, {hint, "secret"}});
        lookUp();
        EXPECT_EQ(monitor->lastSkipReason(),
                  "3 copies were not kept: 2 replaced by the next copies before they could be read, 1 marked "
                  "private by a password manager.");
        // One line about the copies of a burst in the log, and the next says how many it left out.
        const auto copyLines = [&] {
            std::vector<std::string> lines;
            for (const auto& record : log_.records())
                if (record.message.starts_with("Clipboard: ")) lines.push_back(record.message);
            return lines;
        };
        EXPECT_EQ(copyLines(), std::vector<std::string>{"Clipboard: a copy was replaced before it could be read"});
        loop_.advance(ClipboardMonitor::copyLineInterval);
        board->copy({{text, "six"}}, true);
        lookUp();
        EXPECT_EQ(monitor->lastSkipReason(),
                  "4 copies were not kept: 3 replaced by the next copies before they could be read, 1 marked "
                  "private by a password manager.");
        EXPECT_EQ(copyLines(), (std::vector<std::string>{
                                   "Clipboard: a copy was replaced before it could be read",
                                   "Clipboard: a copy was replaced before it could be read (2 more lines about "
                                   "copies left out before it)"}));
        EXPECT_EQ(stored(), (std::vector<std::string>{"five", "three", "one"}));
        // A kept copy ends the count but for the copies lost unread; a text too large to read and
        // one never sent are counted with them.
        board->copy({{text, "seven"}});
        lookUp();
        EXPECT_EQ(monitor->lastSkipReason(),
                  "3 copies were replaced by the next ones before they could be read, so they were not kept.");
        board->copy({{text, ""}}, false, platform::TextUnread::tooLarge);
        board->copy({{text, ""}}, false, platform::TextUnread::notSent);
        lookUp();
        EXPECT_EQ(monitor->lastSkipReason(),
                  "5 copies were not kept: 3 replaced by the next copies before they could be read, 1 larger than "
                  "the 1 MiB the clipboard reads, 1 offered as text by its program but never sent.");
        monitor->clear();
        EXPECT_EQ(monitor->lastSkipReason(), std::nullopt) << "cleared with the history";
        board->copy({{text, ""}}, false, platform::TextUnread::tooLarge);
        lookUp();
        EXPECT_EQ(monitor->lastSkipReason(),
                  "A copy was not kept: its text was larger than 1 MiB, more than the clipboard reads.");
        monitor->setEnabled(false);
        EXPECT_FALSE(board->reading_);
    }
    platform::installPasteboard(simPasteboard);
}

// Every packaging of every known password manager: the distribution's, Flathub's and the Snap
// Store's desktop entries.
TEST_F(ClipboardMonitorTests, EveryKnownPasswordManagerIsSkippedUnderEachOfItsIds) {
    std::size_t ids = 0;
    for (const auto& manager : ClipboardPolicy::passwordManagers()) {
        for (const auto& id : manager.desktopEntryIDs) {
            ++ids;
            fs::remove_all(folder());
            const auto app = sim_.world().addApp(id, manager.name).pid();
            auto monitor = make();
            sim_.world().setClipboardOwner(app);
            sim_.pasteboard().copyText("pw");
            poll();
            EXPECT_EQ(monitor->lastSkipReason(), "Skipped a copy from " + manager.name) << id;
            EXPECT_FALSE(exists()) << id;
        }
    }
    EXPECT_EQ(ids, ClipboardPolicy::defaultExclusions().size()) << "no id is shared by two managers";
    const std::vector<std::string> names = [] {
        std::vector<std::string> result;
        for (const auto& manager : ClipboardPolicy::passwordManagers()) result.push_back(manager.name);
        return result;
    }();
    EXPECT_EQ(names, (std::vector<std::string>{"KeePassXC", "KeePass 2", "Bitwarden", "1Password", "Enpass",
                                               "Proton Pass", "Passwords and Keys", "KWallet Manager"}));
}

// A secret's bytes offered again without the mark (a desktop's clipboard keeper holding them once
// their program quit) stay out of the history while no other copy came between, and for a bounded
// time; the password manager's own copy and the vault's count as secrets too.
TEST_F(ClipboardMonitorTests, ASecretsBytesOfferedAgainUnmarkedStaySkippedUntilAnotherCopyComesBetween) {
    const std::string concealed(platform::PasteboardType::concealed);
    const std::string hint(platform::PasteboardType::passwordManagerHint);
    const std::string text(platform::PasteboardType::plainText);
    const std::string reoffered = "Skipped a secret offered again without its password-manager mark.";
    enum class Between { nothing, anotherCopy, anEmptiedClipboard, theMemorysEnd };
    const struct Case {
        const char* name;
        std::function<void()> secret;
        Between between;
        bool kept;
    } cases[] = {
        {"the concealed type", [&] { sim_.pasteboard().copy({{text, "hunter2"}, {concealed, ""}}); }, Between::nothing,
         false},
        {"KDE's hint", [&] { sim_.pasteboard().copy({{text, "hunter2"}, {hint, "secret"}}); }, Between::nothing, false},
        {"a password manager's own copy",
         [&] {
             sim_.world().setClipboardOwner(vault_);
             sim_.pasteboard().copyText("hunter2");
         },
         Between::nothing, false},
        {"the vault's copy",
         [&] { platform::markedSecrets().remember(platform::MarkedSecrets::digestOf("hunter2")); },
         Between::nothing, false},
        {"a clipboard emptied between", [&] { sim_.pasteboard().copy({{text, "hunter2"}, {concealed, ""}}); },
         Between::anEmptiedClipboard, false},
        {"another copy between", [&] { sim_.pasteboard().copy({{text, "hunter2"}, {concealed, ""}}); },
         Between::anotherCopy, true},
        {"past the memory's end", [&] { sim_.pasteboard().copy({{text, "hunter2"}, {concealed, ""}}); },
         Between::theMemorysEnd, true},
    };
    sim_.pasteboard().setDigestsMarkedCopies(true);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        platform::markedSecrets().forget();
        fs::remove_all(folder());
        auto monitor = make();
        each.secret();
        poll();
        sim_.world().setClipboardOwner(std::nullopt);
        std::vector<std::string> kept;
        switch (each.between) {
        case Between::nothing: break;
        case Between::anotherCopy:
            sim_.pasteboard().copyText("something else");
            poll();
            kept.emplace_back("something else");
            break;
        case Between::anEmptiedClipboard:
            sim_.pasteboard().copy({});
            poll();
            break;
        case Between::theMemorysEnd: loop_.advance(platform::MarkedSecrets::shortestMemory); break;
        }
        // The keeper's copy: the same bytes, unmarked, from no program the history excludes.
        sim_.pasteboard().copyText("hunter2");
        poll();
        if (each.kept) kept.insert(kept.begin(), "hunter2");
        EXPECT_EQ(monitoredTexts(monitor->history().items()), kept);
        if (!each.kept) {
            // Said alone, or counted after the secret's own copy.
            const auto line = monitor->lastSkipReason().value_or("");
            EXPECT_TRUE(line == reoffered || line.ends_with(", 1 secret offered again without its mark.")) << line;
            EXPECT_EQ(stored(), std::nullopt);
        }
    }
    // Where the clipboard may not read a marked copy's text, nothing is remembered of it.
    sim_.pasteboard().setDigestsMarkedCopies(false);
    platform::markedSecrets().forget();
    auto monitor = make();
    sim_.pasteboard().copy({{text, "hunter2"}, {concealed, ""}});
    poll();
    EXPECT_FALSE(platform::markedSecrets().holds(platform::MarkedSecrets::digestOf("hunter2")));
}

TEST_F(ClipboardMonitorTests, PollsOnlyAfterAReportedChangeWhileEnabled) {
    auto monitor = make(policy(), false);
    EXPECT_FALSE(monitor->isWatching());
    EXPECT_EQ(loop_.clock().pendingCount(), 0u) << "no timer while capture is off";

    monitor->setEnabled(true);
    EXPECT_EQ(onChangeCalls_, 1);
    EXPECT_TRUE(monitor->isWatching());
    for (int i = 0; i < 5; ++i) poll();
    EXPECT_EQ(sim_.pasteboard().contentReads(), 0);
    EXPECT_EQ(loop_.clock().pendingCount(), 0u) << "an idle clipboard wakes nothing";

    // Several copies within one interval book one poll, which sees the last of them.
    sim_.pasteboard().copyText("one");
    sim_.pasteboard().copyText("two");
    EXPECT_EQ(loop_.clock().pendingCount(), 1u);
    EXPECT_TRUE(monitor->history().items().empty()) << "seen at the poll, not before";
    poll();
    EXPECT_EQ(monitoredTexts(monitor->history().items()), std::vector<std::string>{"two"});
    EXPECT_EQ(loop_.clock().pendingCount(), 0u) << "nothing more is booked until the next change";

    monitor->setEnabled(false);
    EXPECT_EQ(onChangeCalls_, 2);
    EXPECT_EQ(loop_.clock().pendingCount(), 0u);
    sim_.pasteboard().copyText("while off");
    poll();
    monitor->setEnabled(true);
    poll();
    EXPECT_EQ(monitoredTexts(monitor->history().items()), std::vector<std::string>{"two"})
        << "copies made while off are lost";
    monitor->setEnabled(true);
    EXPECT_EQ(onChangeCalls_, 3) << "the same value is no change";

    // start() and stop() leave the switch alone.
    monitor->stop();
    EXPECT_TRUE(monitor->isEnabled());
    EXPECT_FALSE(monitor->isWatching());
    monitor->start();
    monitor->start();
    EXPECT_EQ(loop_.clock().pendingCount(), 0u);
    sim_.pasteboard().copyText("three");
    EXPECT_EQ(loop_.clock().pendingCount(), 1u) << "started twice, still one poll per change";
    monitor.reset();
    loop_.runUntilIdle();
    EXPECT_EQ(loop_.clock().pendingCount(), 0u) << "the poll ends with the monitor";
}

TEST_F(ClipboardMonitorTests, CopyingBackMovesTheEntryWithoutCapturingIt) {
    auto monitor = make();
    sim_.world().setFrontmost(editor_);
    for (const char* text : {"A", "B", "C"}) {
        sim_.pasteboard().copyText(text);
        poll();
    }
    monitor->setPinned(true, monitor->history().items()[2]);  // A
    ASSERT_EQ(monitoredTexts(monitor->history().items()), (std::vector<std::string>{"A*", "C", "B"}));
    sim_.world().setFrontmost(vault_);
    sim_.pasteboard().copyText("pw");
    poll();
    const auto reason = monitor->lastSkipReason();
    loop_.advance(seconds(30));

    const ClipboardItem b = monitor->history().items()[2];
    monitor->copyToPasteboard(b);
    EXPECT_EQ(sim_.pasteboard().string(), "B");
    EXPECT_EQ(monitoredTexts(monitor->history().items()), (std::vector<std::string>{"A*", "B", "C"}));
    const ClipboardItem moved = monitor->history().items()[1];
    EXPECT_NE(moved.id, b.id);
    EXPECT_EQ(moved.copiedAt, loop_.clock().now());
    EXPECT_EQ(moved.sourceBundleID, "org.example.editor");
    EXPECT_EQ(moved.sourceAppName, "Editor");
    EXPECT_EQ(monitor->lastSkipReason(), reason);

    const ClipboardItem a = monitor->history().items()[0];
    monitor->copyToPasteboard(a);
    EXPECT_TRUE(monitor->history().items()[0].isPinned);
    EXPECT_EQ(monitor->history().items()[0].text, "A");
    poll();
    EXPECT_EQ(monitoredTexts(monitor->history().items()), (std::vector<std::string>{"A*", "B", "C"}))
        << "no second entry";
    EXPECT_EQ(stored(), (std::vector<std::string>{"A*", "B", "C"}));
    EXPECT_EQ(onChangeCalls_, 0);
}

TEST_F(ClipboardMonitorTests, ClearOnQuitKeepsTheHistoryOutOfTheFile) {
    auto monitor = make();
    sim_.pasteboard().copyText("kept in memory");
    poll();
    ASSERT_TRUE(exists());

    monitor->setPolicy(policy(50, true));
    EXPECT_EQ(onChangeCalls_, 1);
    EXPECT_FALSE(exists()) << "deleted at once";
    EXPECT_EQ(monitoredTexts(monitor->history().items()), std::vector<std::string>{"kept in memory"});
    sim_.pasteboard().copyText("also in memory");
    poll();
    EXPECT_FALSE(exists());

    monitor->setPolicy(policy(50, false));
    EXPECT_EQ(stored(), (std::vector<std::string>{"also in memory", "kept in memory"})) << "written at once";
    monitor->setPolicy(policy(50, false));
    EXPECT_EQ(onChangeCalls_, 2) << "an equal policy is no change";

    // A launch that forgets at quit neither reads nor writes the file.
    const std::string before = bytes();
    monitor.reset();
    auto forgetting = make(policy(50, true));
    EXPECT_TRUE(forgetting->history().items().empty());
    sim_.pasteboard().copyText("new");
    poll();
    EXPECT_EQ(bytes(), before);
    forgetting->forgetOnQuit();
    EXPECT_TRUE(forgetting->history().items().empty());
    EXPECT_FALSE(exists());
}

TEST_F(ClipboardMonitorTests, ClearRemoveAndForget) {
    auto monitor = make();
    for (const char* text : {"A", "B"}) {
        sim_.pasteboard().copyText(text);
        poll();
    }
    monitor->forgetOnQuit();
    EXPECT_EQ(monitoredTexts(monitor->history().items()), (std::vector<std::string>{"B", "A"}))
        << "not asked to forget";

    monitor->setPinned(true, monitor->history().items()[1]);
    monitor->clear();
    EXPECT_EQ(stored(), std::vector<std::string>{"A*"}) << "a pinned entry left: rewritten";
    monitor->setPinned(false, monitor->history().items()[0]);
    EXPECT_EQ(stored(), std::vector<std::string>{"A"});
    monitor->clear();
    EXPECT_TRUE(monitor->history().items().empty());
    EXPECT_FALSE(exists()) << "nothing left: deleted";
    monitor->clear();  // a missing file is no error

    sim_.pasteboard().copyText("C");
    poll();
    monitor->remove(monitor->history().items()[0]);
    EXPECT_EQ(stored(), std::vector<std::string>{});
    EXPECT_EQ(onChangeCalls_, 0);
}

TEST_F(ClipboardMonitorTests, PolicyChangesTrimTheHistory) {
    auto monitor = make(policy(5));
    for (const char* text : {"A", "B", "C", "D"}) {
        sim_.pasteboard().copyText(text);
        poll();
    }
    auto smaller = policy(2);
    monitor->setPolicy(smaller);
    EXPECT_EQ(monitoredTexts(monitor->history().items()), (std::vector<std::string>{"D", "C"}));
    EXPECT_EQ(stored(), (std::vector<std::string>{"D", "C"}));
    EXPECT_EQ(monitor->history().maximumItems(), 2);
    smaller.maximumItems = 0;
    monitor->setPolicy(smaller);
    EXPECT_EQ(monitor->history().maximumItems(), 1);
    EXPECT_EQ(onChangeCalls_, 2);
}

TEST_F(ClipboardMonitorTests, LoadingRestoresTheStoredOrder) {
    writeFixtureFile(file(), "[" + fileLine("pinned", 5, true) + "," + fileLine("new", 4) + "," + fileLine("old", 3) +
                                 "," + fileLine("new", 2, true) + "," + fileLine("oldest", 1) + "]");
    const std::string before = readFixtureFile(file());
    auto monitor = make(policy(3));
    EXPECT_EQ(monitoredTexts(monitor->history().items()), (std::vector<std::string>{"pinned*", "new*", "old"}));
    EXPECT_EQ(bytes(), before) << "loading writes nothing";
    EXPECT_EQ(onChangeCalls_, 0);
}

TEST_F(ClipboardMonitorTests, ABadElementLosesOnlyItselfAndTheFileIsKeptAside) {
    const std::string original =
        "[" + fileLine("first") + R"(,{"id":"x","text":"lacks a date"},)" + fileLine("third") + "]";
    writeFixtureFile(file(), original);
    auto monitor = make();
    EXPECT_EQ(monitoredTexts(monitor->history().items()), (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(stored(), (std::vector<std::string>{"first", "third"})) << "what was read is saved at once";

    sim_.pasteboard().copyText("new");
    poll();
    EXPECT_EQ(stored(), (std::vector<std::string>{"new", "first", "third"}));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(folder()))
        if (entry.path().filename() != "clipboard.json") aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFixtureFile(aside[0]), original);
}

TEST_F(ClipboardMonitorTests, AnUnreadableFileIsMovedAsideUnderANewNameBeforeAnythingReplacesIt) {
    struct Case {
        const char* name;
        std::string bytes;
        bool throughClear;  // replaced by a delete rather than a write
    };
    const Case cases[] = {
        {"malformed", "[{", false},
        {"not a list", "{}", false},
        {"not UTF-8", "[\"\xff\"]", false},
        {"deleted by clear", "nonsense", true},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder());
        writeFixtureFile(file(), c.bytes);
        // On a whole second, so that the poll below stays within it.
        loop_.clock().setNow(sys_days{2026y / 3 / 4} + 6h);
        // An earlier file kept aside under the first name is never replaced.
        const auto seconds = duration_cast<std::chrono::seconds>(loop_.clock().now().time_since_epoch()).count();
        const fs::path taken = folder() / ("clipboard.json.corrupt-" + std::to_string(seconds));
        writeFixtureFile(taken, "earlier");

        auto monitor = make();
        EXPECT_TRUE(monitor->history().items().empty()) << c.name;
        EXPECT_FALSE(exists()) << c.name << ": loading moves it aside";
        sim_.pasteboard().copyText("new");
        poll();
        if (c.throughClear) monitor->clear();
        monitor->waitUntilStored();
        EXPECT_EQ(readFixtureFile(taken), "earlier") << c.name;
        EXPECT_EQ(readFixtureFile(fs::path(taken.string() + "-2")), c.bytes) << c.name;
        EXPECT_EQ(stored(), c.throughClear ? std::nullopt : std::optional(std::vector<std::string>{"new"})) << c.name;
    }
}

// A damaged history is met at one start only: moved aside there (even with nothing copied) and
// said there; the next start finds no file and says nothing.
TEST_F(ClipboardMonitorTests, ADamagedFileIsMovedAsideOnceAndSaidOnce) {
    const struct {
        const char* name;
        std::string bytes;
        std::uint64_t size;  // 0: as written
    } cases[] = {
        {"malformed", "[{", 0},
        {"past the bound", "[", ClipboardFile::largestFile + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        log_.clear();
        writeFixtureFile(file(), c.bytes);
        if (c.size > 0) fs::resize_file(file(), c.size);
        const auto seconds = duration_cast<std::chrono::seconds>(loop_.clock().now().time_since_epoch()).count();
        const fs::path aside = folder() / ("clipboard.json.corrupt-" + std::to_string(seconds));

        for (int start = 0; start < 3; ++start) {
            auto monitor = make();
            monitor->waitUntilStored();
            EXPECT_TRUE(monitor->history().items().empty());
        }
        EXPECT_FALSE(fs::exists(file()));
        ASSERT_TRUE(fs::exists(aside));
        EXPECT_EQ(fs::file_size(aside), c.size > 0 ? c.size : c.bytes.size());
        std::vector<std::string> said;
        for (const auto& record : log_.records())
            if (record.message.find("clipboard history") != std::string::npos) said.push_back(record.message);
        ASSERT_EQ(said.size(), 2u) << "once, at the first start";
        EXPECT_TRUE(said[0].starts_with("Could not read clipboard history: ")) << said[0];
        EXPECT_EQ(said[1], "Moved the unreadable clipboard history aside to " + aside.filename().string());
    }
}

TEST_F(ClipboardMonitorTests, TheFileIsOwnerOnlyInAnOwnerOnlyFolder) {
    const auto previous = ::umask(0);
    auto monitor = make();
    sim_.pasteboard().copyText("private");
    poll();
    monitor->waitUntilStored();
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ClipboardMonitorTests, AFailedSaveIsLoggedAndRetriedAtTheNextChange) {
    auto monitor = make();
    platform::files::testing::failWritesAfter(3);
    sim_.pasteboard().copyText("A");
    poll();
    monitor->waitUntilStored();
    EXPECT_EQ(monitoredTexts(monitor->history().items()), std::vector<std::string>{"A"});
    EXPECT_TRUE(log_.contains("core", "Could not save clipboard history: The file "));
    EXPECT_FALSE(exists());
    platform::files::testing::clearWriteFault();
    sim_.pasteboard().copyText("B");
    poll();
    EXPECT_EQ(stored(), (std::vector<std::string>{"B", "A"}));
}

}  // namespace
}  // namespace pellory
