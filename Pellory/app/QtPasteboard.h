#pragma once
// The desktop's clipboard through Qt: the change counter counts QClipboard's dataChanged, the
// types are the contents' MIME types, and a concealed copy carries both markers that clipboard
// histories honour. Made once the application object exists. Qt serves its clipboard only on its
// own thread, so reads from any other thread go to the installed clipboard reader (nothing where
// none is installed); writes and the change count's signal stay on the main thread.
#include <atomic>
#include <cstdint>

#include "PlatformKit/pasteboard/Pasteboard.h"

class QMetaObject;

namespace pellory {

class QtPasteboard final : public platform::Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;
    QtPasteboard(const QtPasteboard&) = delete;
    QtPasteboard& operator=(const QtPasteboard&) = delete;

    std::int64_t changeCount() override;
    // The installed workspace's clipboard holder: Qt does not say who answered its reads. Any
    // thread: the workspace asks the window system on its own connection, never through Qt.
    std::optional<std::uint64_t> owner() override;
    std::vector<std::string> types() override;
    std::optional<std::string> data(std::string_view type) override;
    std::optional<std::string> string() override;
    platform::TextReading readString() override;
    // Qt reports its own write at once: `written` is told that change, or nothing where none came.
    void writeString(std::string_view text, bool concealed, Written written) override;
    // The X server's selection is any client's to read, and a desktop's clipboard keeper may offer
    // a copy again without its mark.
    bool digestsMarkedCopies() override { return true; }

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
    std::atomic<std::int64_t> changeCount_ = 0;
};

}  // namespace pellory
