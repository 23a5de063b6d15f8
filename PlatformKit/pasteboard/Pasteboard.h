#pragma once
// The desktop's clipboard: a counter of its changes, the types of what it holds, its text, and
// writing text with or without the markers that keep clipboard histories from storing it.
// The program installs its Qt clipboard once the application object exists; tests install a
// SimPasteboard (through testing::SimPlatform).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/pasteboard/MarkedSecrets.h"

namespace pellory::platform {

namespace PasteboardType {
// The plain-text form every writer offers.
inline constexpr std::string_view plainText = "text/plain;charset=utf-8";
// The two markers in use on Linux desktops for a copy that must not be kept: password managers
// set the first as a type, KDE's the second with the value "secret".
inline constexpr std::string_view concealed = "org.nspasteboard.ConcealedType";
inline constexpr std::string_view passwordManagerHint = "x-kde-passwordManagerHint";
inline constexpr std::string_view passwordManagerSecret = "secret";
// The longest hint value read as one: "secret" and the few words programs put there instead.
inline constexpr std::size_t passwordManagerHintLimit = 64;
}  // namespace PasteboardType

// What KDE's hint says by its value, read only where the copy lists the hint. Fails closed: a
// value that did not come (no answer, an error, too large for its read) or is not plainly a word
// (empty, longer than the hint's limit, control bytes) is unreadable, and an unreadable hint
// counts as a concealed copy.
enum class PasswordManagerHint { secret, notSecret, unreadable };
PasswordManagerHint readPasswordManagerHint(std::optional<std::string_view> value);

// Why a copy that offered a text form gave no text: it was larger than a read takes, or its holder
// did not send it (refused it, never answered, or sent it too slowly).
enum class TextUnread { tooLarge, notSent };

// The contents as plain text, or nothing and why, where a text form was offered.
struct TextReading {
    std::optional<std::string> text;
    TextUnread unread = TextUnread::notSent;
};

class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Grows by at least one with every change of the contents, whoever made it; never shrinks.
    virtual std::int64_t changeCount() = 0;
    // Who holds the contents now, as the window system names the holder (on X11 the CLIPBOARD
    // selection's window); nothing where it cannot say. Each read of the contents is answered by
    // whoever holds them at that moment, so reads with the same owner before and after are of
    // one program's copy.
    virtual std::optional<std::uint64_t> owner() { return std::nullopt; }
    // The types (MIME types) of the current contents; empty when it holds nothing.
    virtual std::vector<std::string> types() = 0;
    // The bytes of one type; nothing when the contents have no such type.
    virtual std::optional<std::string> data(std::string_view type) = 0;
    // The contents as plain text; nothing when they have no text form (an image, say).
    virtual std::optional<std::string> string() = 0;
    // string() with the reason it gave nothing; where the clipboard cannot tell, "not sent".
    virtual TextReading readString() { return {string()}; }
    // Told on the main thread the change count of a write's own copy once the clipboard holds it,
    // or nothing when the clipboard did not take it within a few seconds.
    using Written = std::function<void(std::optional<std::int64_t>)>;
    // Replaces the contents with `text` as plain text. A concealed copy carries both markers,
    // so that no clipboard history keeps it. Returns at once: where the desktop takes the copy
    // later (a compositor's echo), changeCount() read right after is not this copy's; a caller
    // that must know which change is its own waits for `written`.
    virtual void writeString(std::string_view text, bool concealed, Written written) = 0;
    void setString(std::string_view text, bool concealed) { writeString(text, concealed, nullptr); }

    // One copy as the clipboard read it when it was announced.
    struct AnnouncedCopy {
        std::vector<std::string> types;
        // KDE's hint's value, where listed and read; nothing where it could not be.
        std::optional<std::string> hint;
        // The text, where offered and read; never read where a marker keeps the copy out.
        std::optional<std::string> text;
        // Why an offered text is missing.
        TextUnread textUnread = TextUnread::notSent;
        // The next copy replaced it before what it offered could be read.
        bool replaced = false;
        // A copy marked secret: the keyed digest of its text, where this clipboard reads marked
        // texts for it (digestsMarkedCopies); the text itself is never kept.
        std::optional<MarkedSecrets::Digest> markedDigest;
    };
    // Starts or stops reading each copy as it is announced, its markers first and its text only
    // where none keeps it out, so that a copy replaced soon after is still known; false where the
    // clipboard cannot (its reads are of what it holds now).
    virtual bool readEachCopy(bool) { return false; }
    // The copy counted as `changeCount`, once its reading ended (each bounded in time); nothing
    // when it is not among the latest copies read. Waits: off the main thread.
    virtual std::optional<AnnouncedCopy> announcedCopy(std::int64_t) { return std::nullopt; }

    // Whether a copy marked secret may be read for the keyed digest that keeps its bytes out of the
    // history when they come back unmarked: only where the text reaches no one else on its way
    // here, and where something on the desktop may offer it again without the mark.
    virtual bool digestsMarkedCopies() { return false; }

    // Emitted on the main thread after the change count moved, as soon as the change is seen.
    Signal<> changed;
};

// The installed pasteboard; none installed is a programming error that names itself.
std::shared_ptr<Pasteboard> pasteboard();
void installPasteboard(std::shared_ptr<Pasteboard> pasteboard);
// The installed one, or nothing; what a fixture puts back.
std::shared_ptr<Pasteboard> installedPasteboard();

}  // namespace pellory::platform
