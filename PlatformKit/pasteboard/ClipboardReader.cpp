#include "PlatformKit/pasteboard/ClipboardReader.h"

#include <mutex>
#include <utility>

namespace pellory::platform {
namespace {

struct ClipboardReaderSlot {
    std::mutex mutex;
    std::shared_ptr<ClipboardReader> reader;
};

// Never destroyed: a worker may still read at exit.
ClipboardReaderSlot& clipboardReaderSlot() {
    static auto* instance = new ClipboardReaderSlot;
    return *instance;
}

}  // namespace

std::shared_ptr<ClipboardReader> installedClipboardReader() {
    std::lock_guard lock(clipboardReaderSlot().mutex);
    return clipboardReaderSlot().reader;
}

void installClipboardReader(std::shared_ptr<ClipboardReader> reader) {
    std::shared_ptr<ClipboardReader> previous;
    {
        std::lock_guard lock(clipboardReaderSlot().mutex);
        previous = std::exchange(clipboardReaderSlot().reader, std::move(reader));
    }
}

}  // namespace pellory::platform
