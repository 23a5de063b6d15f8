#pragma once
// Watches the clipboard while capture is on and records each new plain-text copy that the
// policy allows into the live history, which it keeps in step with "clipboard.json" in the
// folder it is given. Main thread only.
//
// While capture is on, each change the clipboard reports books one poll of its change count
// 0.4 s later (changes meanwhile share it), so an idle clipboard costs no wake-up. A copy's
// source is the program that owns the clipboard, looked up off the main thread as soon as the
// clipboard reports a change (so a copy made in a password manager is still known as such when
// the poll picks it up after the user moved on); only where the window system cannot say is it
// the program in front. A copy read before its source is known waits for it.
//
// Each read of the clipboard is answered by whoever holds it then: a copy whose holder changed
// between the read of its types and of its text is dropped, as is the newer holder's copy
// reported and read on its own.
//
// The file is encoded and written on the monitor's own queue, in order, so a capture never waits
// for the encoding or the disk; a write that a newer one replaces is skipped.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ClipboardKit/ClipboardHistory.h"
#include "ClipboardKit/ClipboardPolicy.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

namespace platform {
class Pasteboard;
class SerialQueue;
}  // namespace platform

class ClipboardMonitor {
public:
    static constexpr auto pollInterval = std::chrono::milliseconds(400);

    // Reads the history from the folder's file (unless it is forgotten at quit) and starts
    // polling when enabled. Uses the installed pasteboard and workspace.
    ClipboardMonitor(ClipboardPolicy policy, bool isEnabled, std::filesystem::path directory);
    ~ClipboardMonitor();
    ClipboardMonitor(const ClipboardMonitor&) = delete;
    ClipboardMonitor& operator=(const ClipboardMonitor&) = delete;

    const ClipboardHistory& history() const { return history_; }
    // Why the latest copy was not recorded; nothing after a recorded one.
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
    // the top of its group under a new id and time.
    void copyToPasteboard(const ClipboardItem& item);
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
    // The source of the copy when the clipboard reported one change.
    struct Sighting {
        std::int64_t changeCount = 0;
        std::optional<platform::RunningApplication> source;
    };
    // One copy as read from one holder, the markers of its text among its types.
    struct Reading {
        std::int64_t changeCount = 0;
        std::vector<std::string> types;
        std::string text;
    };

    // The clipboard's owner, else the program in front. Waits for the window system.
    static std::optional<platform::RunningApplication> copySource(platform::Workspace& workspace);
    void noteChange();
    void tick();
    void schedulePoll();
    void capture(std::int64_t changeCount);
    // Nothing when the clipboard changed hands while it was read.
    std::optional<Reading> read(std::int64_t changeCount);
    void decide(Reading reading, const std::optional<platform::RunningApplication>& source);
    void load();
    void persist();
    void removeStore();
    void setLastSkipReason(std::optional<std::string> reason);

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
    // The poll a reported change booked; none while nothing changed.
    std::shared_ptr<platform::Cancellable> poll_;
    platform::ScopedConnection pasteboardChanges_;
    std::optional<Sighting> sighting_;
    // Copies read before the answers naming their sources came, oldest first.
    static constexpr std::size_t maximumPendingReadings = 8;
    std::deque<Reading> pending_;
    // Last, so that no answer is applied while the rest is being destroyed. Every change's source
    // is asked, so no copy of a quick succession waits for an answer that never comes.
    platform::Answers ownerLookups_{"com.veskor.pellory.clipboard-owner", platform::Qos::utility};
};

}  // namespace pellory
