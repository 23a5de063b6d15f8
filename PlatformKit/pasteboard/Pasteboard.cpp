#include "PlatformKit/pasteboard/Pasteboard.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace pellory::platform {
namespace {

// Outside the start-up slots: the clipboard's backend needs the Qt application object, so the
// program installs it after the others.
struct Slot {
    std::mutex mutex;
    std::shared_ptr<Pasteboard> pasteboard;
};

Slot& pasteboardSlot() {
    static auto* instance = new Slot;
    return *instance;
}

}  // namespace

PasswordManagerHint readPasswordManagerHint(std::optional<std::string_view> value) {
    if (!value || value->size() > PasteboardType::passwordManagerHintLimit) return PasswordManagerHint::unreadable;
    auto word = *value;
    constexpr std::string_view blanks = " \t\r\n";
    while (!word.empty() && blanks.find(word.front()) != std::string_view::npos) word.remove_prefix(1);
    while (!word.empty() && blanks.find(word.back()) != std::string_view::npos) word.remove_suffix(1);
    const bool plain = !word.empty() && std::ranges::all_of(word, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte != 0x7F;
    });
    if (!plain) return PasswordManagerHint::unreadable;
    return word == PasteboardType::passwordManagerSecret ? PasswordManagerHint::secret : PasswordManagerHint::notSecret;
}

std::shared_ptr<Pasteboard> pasteboard() {
    auto installed = installedPasteboard();
    if (!installed)
        throw std::logic_error(
            "No Pasteboard backend is installed; the program installs its clipboard once the application object "
            "exists and tests install testing::SimPlatform.");
    return installed;
}

void installPasteboard(std::shared_ptr<Pasteboard> pasteboard) {
    std::shared_ptr<Pasteboard> previous;
    {
        std::lock_guard lock(pasteboardSlot().mutex);
        previous = std::exchange(pasteboardSlot().pasteboard, std::move(pasteboard));
    }
}

std::shared_ptr<Pasteboard> installedPasteboard() {
    std::lock_guard lock(pasteboardSlot().mutex);
    return pasteboardSlot().pasteboard;
}

}  // namespace pellory::platform
