#pragma once
// The clipboard on GNOME through the shell extension: the shell tells of every change of hands,
// whatever has the focus, so every copy is counted; types and contents are read from the holder
// by the shell (each read within 2 seconds and 1 MiB), with the markers among the types where the
// holder offers them; writes go through the shell too, offered as text only (the shell lets a
// script offer one type): the markers of a concealed write are told to this program alone, so
// another clipboard history may keep it. A write counts as a change as soon as it is asked for,
// so the count read right after it stands for it. The
// program that made a copy is the workspace's to say (the window focused at the change). While
// the extension is not running nothing is counted and reads give nothing.
//
// While the history watches (readEachCopy), each copy is read as the shell announces it, one read
// per announcement, in order, on a queue of its own: its types, then KDE's hint where listed, then
// its text (a marked copy's only for its digest). The shell answers with what the clipboard holds
// when it is asked, so a read the next announcement overtook is marked replaced rather than put
// down to the wrong copy. Our own writes are known as written.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/pasteboard/Pasteboard.h"

namespace pellory::platform::gnome {

class ShellExtension;

class GnomePasteboard final : public Pasteboard, public std::enable_shared_from_this<GnomePasteboard> {
public:
    static std::shared_ptr<GnomePasteboard> make(std::shared_ptr<ShellExtension> extension);

    std::int64_t changeCount() override;
    // The number of the change heard last: a read between two equal answers read one copy.
    std::optional<std::uint64_t> owner() override;
    std::vector<std::string> types() override;
    std::optional<std::string> data(std::string_view type) override;
    std::optional<std::string> string() override;
    TextReading readString() override;
    void writeString(std::string_view text, bool concealed, Written written) override;
    // GNOME's own clipboard keeps a copy whose program quit and offers it again without its marks;
    // what the extension reads reaches no one else on its way.
    bool digestsMarkedCopies() override { return true; }
    bool readEachCopy(bool on) override;
    std::optional<AnnouncedCopy> announcedCopy(std::int64_t changeCount) override;

    struct State;

private:
    explicit GnomePasteboard(std::shared_ptr<ShellExtension> extension);
    std::shared_ptr<ShellExtension> extension_;
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform::gnome
