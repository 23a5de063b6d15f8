#include "PlatformKitLinux/gnome/GnomeClipboardReader.h"

#include <algorithm>
#include <array>

#include "PlatformKitLinux/gnome/ShellExtension.h"

namespace pellory::platform::gnome {

GnomeClipboardReader::GnomeClipboardReader(std::shared_ptr<ShellExtension> extension,
                                           std::shared_ptr<ClipboardReader> fallback)
    : extension_(std::move(extension)), fallback_(std::move(fallback)) {}

ClipboardReader* GnomeClipboardReader::fallback() const {
    return fallback_ && !extension_->isReady() ? fallback_.get() : nullptr;
}

std::optional<std::string> GnomeClipboardReader::text() {
    if (auto* other = fallback()) return other->text();
    const auto offered = types();
    // Every one of these is UTF-8 as Wayland and X11 programs offer text.
    constexpr std::array<std::string_view, 4> textTypes{"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                                        "STRING"};
    for (const auto type : textTypes)
        if (std::ranges::find(offered, type) != offered.end()) return data(type);
    return std::nullopt;
}

std::vector<std::string> GnomeClipboardReader::types() {
    if (auto* other = fallback()) return other->types();
    return extension_->clipboardTypes().value_or(std::vector<std::string>{});
}

std::optional<std::string> GnomeClipboardReader::data(std::string_view type) {
    if (auto* other = fallback()) return other->data(type);
    auto content = extension_->clipboardContent(std::string(type));
    if (!content) return std::nullopt;
    return std::move(*content);
}

}  // namespace pellory::platform::gnome
