#pragma once
// Watches the clipboard while capture is on and records each new plain-text copy that the
// policy allows into the live history, which it keeps in step with "clipboard.json" in the
// folder it is given. Main thread only.
//
// While capture is on, each change the clipboard reports books one poll of its change count
// 0.4 s later (changes meanwhile share it), so an idle clipboard costs no wake-up. The poll reads
// the copy off the main thread, as a read waits on whoever holds the clipboard: its source, the
// program that owns the clipboard, is looked up in the same read, so a copy is never put down to
// another holder. Only where the window system cannot name the owner is the source the program in
// front, as looked up (off the main thread too) when the clipboard reported the change, so a copy
// made in a password manager is still known as such when the user moved on before the poll.
// Readings are answered in the order asked, so no copy of a quick succession is lost.
//
// Each read of the clipboard is answered by whoever holds it then: a copy whose holder changed
// while it was read is dropped, as is the newer holder's copy reported and read on its own.
// Where the clipboard reads each copy itself as it is announced (data control), no poll waits:
// every change is taken from its own reading, in order, so no copy of a quick succession is
// lost; one replaced before it could be read is counted in the skip reason.
//
// The file is encoded and written on the monitor's own queue, in order, so a capture never waits
// for the encoding or the disk; a write that a newer one replaces is skipped.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "ClipboardKit/ClipboardHistory.h"
#include "ClipboardKit/ClipboardPolicy.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/pasteboard/Pasteboard.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

namespace platform {
class Pasteboard;
class SerialQueue;
}  // namespace platform

class ClipboardMonitor {
public:
    static constexpr auto pollInterval = std::chrono::milliseconds(400);
    // A line about one copy is logged at most this often: a program that copies in a loop would
    // otherwise write one per copy. The next line says how many were left out.
    static constexpr auto copyLineInterval = std::chrono::seconds(10);

    // Reads the history from the folder's file (unless it is forgotten at quit) and starts
    // polling when enabled. Uses the installed pasteboard and workspace.
    ClipboardMonitor(ClipboardPolicy policy, bool isEnabled, std::filesystem::path directory);
    ~ClipboardMonitor();
    ClipboardMonitor(const ClipboardMonitor&) = delete;
    ClipboardMonitor& operator=(const ClipboardMonitor&) = delete;

    const ClipboardHistory& history() const { return history_; }
    // The footer's line: every copy not kept since the last one kept, and why (the latest copy's
    // own sentence while it is the only one; else how many, by reason); nothing after a kept one.
    // Copies replaced before they could be read come in bursts that end with a kept copy, so they
    // stay counted past it, until capture stops or the history is cleared.
    const std::optional<std::string>& lastSkipReason() const { return lastSkipReason_; }
    const ClipboardPolicy& policy() const { return policy_; }
    // A different policy trims the history to its maximum, deletes the file when the history
    // becomes one that is forgotten at quit, saves, and calls onChange.
    void setPolicy(ClipboardPolicy policy);
    bool isEnabled() const { return isEnabled_; }
    // Starts or stops watching and calls onChange; copies made while off are never recorded.
    void setEnabled(bool enabled);
    bool isWatching() const { return watching_; }
    const std::filesystem::path& storeURL() const { return storeURL_; }

    // Called after isEnabled or the policy took a new value; never for the history.
    std::function<void()> onChange;
    // Emitted after the history, the skip reason, the policy or isEnabled changed.
    platform::Signal<> changed;

    void start();
    void stop();

    // Puts the item's text on the clipboard, without recording that copy, and moves the item to
    // the top of its group under a new id and time. `taken` is told on the main thread whether the
    // clipboard took the copy, while the monitor lives.
    void copyToPasteboard(const ClipboardItem& item, std::function<void(bool)> taken = {});
    void remove(const ClipboardItem& item);
    void setPinned(bool pinned, const ClipboardItem& item);
    // Removes every unpinned item; deletes the file when nothing is left.
    void clear();
    // When the policy forgets the history at quit: empties it, pinned items too, and deletes
    // the file.
    void forgetOnQuit();
    // Returns once every save and delete asked for so far has reached the disk. The monitor's
    // destruction waits for them too.
    void waitUntilStored();

private:
    // The program in front when the clipboard reported one change.
    struct Sighting {
        std::int64_t changeCount = 0;
        std::optional<platform::RunningApplication> frontmost;
    };
    // One copy as read from one holder, the markers of its text among its types.
    struct Reading {
        std::int64_t changeCount = 0;
        std::vector<std::string> types;
        std::string text;
        // The clipboard's owner throughout the read; nothing where the window system cannot say.
        std::optional<platform::RunningApplication> owner;
        // Its characters, counted off the main thread.
        std::size_t characters = 0;
        // A text form was offered but none came, and why.
        std::optional<platform::TextUnread> textUnread;
        // KDE's hint was listed but its value could not be read: taken as concealed.
        bool markUnreadable = false;
        // The next copy replaced it before it could be read.
        bool replaced = false;
        // The keyed digest of the text: of an unmarked copy's, or of a copy marked secret where
        // the clipboard reads those for it.
        std::optional<platform::MarkedSecrets::Digest> digest;
    };

    void noteChange();
    void tick();
    void schedulePoll();
    void capture(std::int64_t changeCount);
    // Off the main thread: waits on the clipboard's holder and the window system. Nothing when
    // the clipboard changed hands while it was read.
    static std::optional<Reading> read(platform::Pasteboard& pasteboard, platform::Workspace& workspace,
                                       std::int64_t changeCount);
    // Off the main thread: the copy as the clipboard read it when it was announced.
    static Reading readAnnounced(platform::Pasteboard& pasteboard, platform::Workspace& workspace,
                                 std::int64_t changeCount);
    void takeAnnounced(std::int64_t changeCount);
    void decide(Reading reading);
    void noteCopy(std::string_view line);
    void load();
    void persist();
    void removeStore();
    // Why a copy was not kept, as the footer counts it.
    enum class Unkept { replaced, tooLargeToRead, notSent, tooLong, concealed, markUnreadable, excluded, reoffered };
    // Counts one more copy not kept; `sentence` says it alone, `detail` names what tells copies of
    // one reason apart (the excluded program).
    void notKept(Unkept why, std::string sentence, std::string detail = {});
    // A copy was kept: the count starts again, but for the copies replaced unread.
    void kept();
    // Whether the line changed; the callers tell.
    bool restartCount();
    bool tell();

    std::shared_ptr<platform::Pasteboard> pasteboard_;
    ClipboardPolicy policy_;
    bool isEnabled_ = false;
    ClipboardHistory history_;
    std::optional<std::string> lastSkipReason_;
    std::int64_t lastChangeCount_ = 0;
    std::filesystem::path storeURL_;
    struct Store;
    // Touched only on fileQueue_, which is declared after it so it is joined first.
    std::shared_ptr<Store> store_;
    std::unique_ptr<platform::SerialQueue> fileQueue_;
    bool watching_ = false;
    // The clipboard reads each copy as it is announced.
    bool readsEachCopy_ = false;
    // The copies not kept since the count last started, by reason in the order first met, and
    // the latest one's own sentence.
    struct UnkeptCount {
        Unkept why;
        std::string detail;
        int copies = 0;
    };
    std::vector<UnkeptCount> unkept_;
    std::string latestUnkept_;
    // When a line about one copy was last logged, and how many were left out since.
    std::optional<platform::Uptime> lastCopyLine_;
    int copyLinesLeftOut_ = 0;
    // The poll a reported change booked; none while nothing changed.
    std::shared_ptr<platform::Cancellable> poll_;
    platform::ScopedConnection pasteboardChanges_;
    // The latest change's program in front, once looked up.
    std::optional<Sighting> sighting_;
    // The change count of the latest copy put back on the clipboard, once the clipboard holds it.
    std::optional<std::int64_t> ownWrite_;
    platform::Answers ownWrites_;
    // Last, so that no answer is applied while the rest is being destroyed. The program in front
    // at each change and each poll's reading, on one queue: a change's answer comes before the
    // reading of its copy, and every reading is applied, in order.
    platform::Answers readings_{"com.veskor.pellory.clipboard-read", platform::Qos::utility};
};

}  // namespace pellory
