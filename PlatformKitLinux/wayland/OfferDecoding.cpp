#include "PlatformKitLinux/wayland/OfferDecoding.h"

#include <algorithm>
#include <array>

#include "PlatformKit/pasteboard/Pasteboard.h"

namespace pellory::platform::wayland {

bool OfferedTypes::add(std::string_view type) {
    if (type.empty() || type.size() > maximumTypeLength || types_.size() >= maximumTypes) return false;
    const bool printable = std::ranges::all_of(type, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte != 0x7F;
    });
    if (!printable || contains(type)) return false;
    types_.emplace_back(type);
    return true;
}

bool OfferedTypes::contains(std::string_view type) const { return std::ranges::find(types_, type) != types_.end(); }

std::optional<std::string> textType(const std::vector<std::string>& types) {
    // X11 programs behind Xwayland list the atoms' names beside the MIME types.
    static constexpr std::array<std::string_view, 6> preferred{
        PasteboardType::plainText, "text/plain;charset=UTF-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"};
    for (const auto candidate : preferred)
        if (std::ranges::find(types, candidate) != types.end()) return std::string(candidate);
    return std::nullopt;
}

bool isConcealed(const std::vector<std::string>& types, std::optional<std::string_view> hintValue) {
    if (std::ranges::find(types, PasteboardType::concealed) != types.end()) return true;
    if (std::ranges::find(types, PasteboardType::passwordManagerHint) == types.end()) return false;
    return readPasswordManagerHint(hintValue) != PasswordManagerHint::notSecret;
}

BoundedRead::Step BoundedRead::add(std::string_view piece) {
    if (refused_) return Step::tooLarge;
    if (finished_) return Step::done;
    if (piece.empty()) {
        finished_ = true;
        return Step::done;
    }
    if (piece.size() > limit_ - bytes_.size()) {
        refused_ = true;
        bytes_.clear();
        bytes_.shrink_to_fit();
        return Step::tooLarge;
    }
    bytes_.append(piece);
    return Step::more;
}

}  // namespace pellory::platform::wayland
