#pragma once
// The clipboard on GNOME read through the shell extension, which reads it from whoever holds it
// as the shell itself would: the program needs no window and no focus, which a Wayland client
// reading the clipboard would. Each read is one call, bounded by the call's time-out. While the
// extension is not running, reads go to `fallback` (Xwayland's X server, which mirrors the
// clipboard for X11 programs), where there is one.
#include <memory>

#include "PlatformKit/pasteboard/ClipboardReader.h"

namespace pellory::platform::gnome {

class ShellExtension;

class GnomeClipboardReader final : public ClipboardReader {
public:
    explicit GnomeClipboardReader(std::shared_ptr<ShellExtension> extension,
                                  std::shared_ptr<ClipboardReader> fallback = nullptr);

    // The first of the text types the holder offers, read as UTF-8.
    std::optional<std::string> text() override;
    std::vector<std::string> types() override;
    std::optional<std::string> data(std::string_view type) override;

private:
    // The reader to ask now: the fallback while the extension is not running.
    ClipboardReader* fallback() const;

    std::shared_ptr<ShellExtension> extension_;
    std::shared_ptr<ClipboardReader> fallback_;
};

}  // namespace pellory::platform::gnome
