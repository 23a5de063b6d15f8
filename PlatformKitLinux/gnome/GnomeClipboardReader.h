#pragma once
// The clipboard on GNOME read through the shell extension, which reads it from whoever holds it
// as the shell itself would: the program needs no window and no focus, which a Wayland client
// reading the clipboard would. Each read is one call, bounded by the call's time-out.
#include <memory>

#include "PlatformKit/pasteboard/ClipboardReader.h"

namespace pellory::platform::gnome {

class ShellExtension;

class GnomeClipboardReader final : public ClipboardReader {
public:
    explicit GnomeClipboardReader(std::shared_ptr<ShellExtension> extension);

    // The first of the text types the holder offers, read as UTF-8.
    std::optional<std::string> text() override;
    std::vector<std::string> types() override;
    std::optional<std::string> data(std::string_view type) override;

private:
    std::shared_ptr<ShellExtension> extension_;
};

}  // namespace pellory::platform::gnome
