#pragma once
// The clipboard on a compositor that offers data control: every new selection is seen as the
// compositor announces it, whatever has the focus, and counted; its types come with it, and its
// data is read from the holder through a pipe on the reading thread (never the main one), each
// read ending within 2 seconds and refusing more than 1 MiB. A write offers the text from the
// connection's thread, its bytes written on a work queue so that a slow reader holds nothing; the
// count moves when the compositor echoes it, and the write's own count is the one of the last
// selection the compositor announced before answering a round trip sent with the write.
// Where the compositor serves version 2, the primary selection (the highlighted text) is followed
// the same way. While asked to, it reads each copy as the compositor announces it: the hint at
// once (the compositor sends nothing of a copy once the next replaced it), then the text only
// where neither the types nor the hint's answer mark the copy, read on a work queue one copy after
// the other; a marked copy's text is asked for only where marked copies are digested, and then
// only digested. The latest 64 readings are kept for announcedCopy().
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/pasteboard/ClipboardReader.h"
#include "PlatformKit/pasteboard/Pasteboard.h"

namespace pellory::platform::wayland {

class Connection;

class DataControlPasteboard final : public Pasteboard, public std::enable_shared_from_this<DataControlPasteboard> {
public:
    static constexpr std::size_t limit = std::size_t{1} << 20;
    static constexpr std::chrono::seconds transferLimit{2};

    // Fails with a sentence where the compositor offers no data control. Blocks for a round trip
    // (which brings the current selection): off the main thread.
    static std::expected<std::shared_ptr<DataControlPasteboard>, std::string> open(
        std::shared_ptr<Connection> connection);
    ~DataControlPasteboard() override;
    DataControlPasteboard(const DataControlPasteboard&) = delete;
    DataControlPasteboard& operator=(const DataControlPasteboard&) = delete;

    std::int64_t changeCount() override;
    // The number of the selection now held: a read between two equal answers read one copy.
    std::optional<std::uint64_t> owner() override;
    std::vector<std::string> types() override;
    std::optional<std::string> data(std::string_view type) override;
    std::optional<std::string> string() override;
    TextReading readString() override;
    // `written` is told within `echoLimit`, nothing when the compositor echoed no selection.
    void writeString(std::string_view text, bool concealed, Written written) override;
    static constexpr std::chrono::seconds echoLimit{5};
    bool readEachCopy(bool on) override;
    // Off at first: where no one offers copies again without their mark (sway), a marked copy's
    // text is never asked for.
    bool digestsMarkedCopies() override;
    void setDigestsMarkedCopies(bool on);
    std::optional<AnnouncedCopy> announcedCopy(std::int64_t changeCount) override;

    // Called on the connection's thread at each new selection, before the count moves (the
    // workspace notes the window that had the focus then); keep it short. Once this returns, the
    // hook it replaced is not running and never runs again; not to be called from a hook.
    void setSelectionChanged(std::function<void()> hook);

    // Whether the current copy carries a password manager's marker. Reads the hint's value: off
    // the main thread.
    bool isConcealed();

    struct PrimarySelection {
        std::string text;
        WallTime changed;
    };
    // Whether the compositor tells of the primary selection at all.
    bool followsPrimarySelection() const;
    // Called on the connection's thread at each new primary selection (none too), once it is
    // held; the same rules as the selection's hook.
    void setPrimaryChanged(std::function<void()> hook);
    // The highlighted text and when it was highlighted; nothing when none is or it has no text.
    // Reads from its holder: off the main thread.
    std::optional<PrimarySelection> primarySelection();

    // Background reads for the toolkit's clipboard user, through this pasteboard.
    std::shared_ptr<ClipboardReader> reader();

    struct State;

private:
    DataControlPasteboard() = default;
    std::shared_ptr<Connection> connection_;
    std::shared_ptr<State> state_;
};

// The pasteboard over the session's compositor connection, made on first use; nothing where there
// is none or the compositor offers no data control (which is logged once).
std::shared_ptr<DataControlPasteboard> sessionPasteboard();

// Reads the whole of what `fd` gives until its writer closes it, within `limit` bytes and before
// `deadline`; otherwise why not (more than `limit`, or not sent whole in time).
std::expected<std::string, TextUnread> readTransfer(int fd, std::size_t limit,
                                                    std::chrono::steady_clock::time_point deadline);

}  // namespace pellory::platform::wayland
