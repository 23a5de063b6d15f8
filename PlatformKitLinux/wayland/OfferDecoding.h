#pragma once
// What a clipboard offer tells and sends, taken apart without the compositor: the MIME types it
// lists, the form its text is read in, whether a password manager marked it, and its bytes read
// from a pipe in pieces, never beyond a limit.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellory::platform::wayland {

// The types an offer lists, each once and in the order first listed. A type that is empty, longer
// than `maximumTypeLength` or holds control characters is no MIME type and is left out, as is
// every type past `maximumTypes`: an offer's list is the other client's to write.
class OfferedTypes {
public:
    static constexpr std::size_t maximumTypes = 128;
    static constexpr std::size_t maximumTypeLength = 255;

    // True when the type was kept.
    bool add(std::string_view type);
    bool contains(std::string_view type) const;
    const std::vector<std::string>& list() const { return types_; }

private:
    std::vector<std::string> types_;
};

// The type to read the offer's text through, the UTF-8 forms first; nothing when it has no text.
std::optional<std::string> textType(const std::vector<std::string>& types);

// Whether a copy is marked as one no history keeps: the concealed type, or KDE's hint listed
// unless its value (`hintValue`, nothing when it could not be read) plainly says another word than
// "secret".
bool isConcealed(const std::vector<std::string>& types, std::optional<std::string_view> hintValue);

// The bytes of one transfer, read in pieces until the writer closes its end. A transfer longer
// than its limit is refused whole, never cut.
class BoundedRead {
public:
    enum class Step { more, done, tooLarge };

    explicit BoundedRead(std::size_t limit) : limit_(limit) {}
    // An empty piece is the end of the transfer.
    Step add(std::string_view piece);
    const std::string& bytes() const { return bytes_; }
    std::string take() { return std::move(bytes_); }

private:
    std::size_t limit_;
    std::string bytes_;
    bool finished_ = false;
    bool refused_ = false;
};

}  // namespace pellory::platform::wayland
