#include "NetKit/SeenFile.h"

#include <system_error>

#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/files/FileWriter.h"
#include "PlatformKit/files/Files.h"

namespace pellory::net {

namespace {

// Hard-linking fails when the new name exists, so nothing is ever replaced.
bool moveAsideWithoutReplacing(const std::filesystem::path& path, const std::string& base) {
    for (int number = 1; number <= 1000; ++number) {
        const auto candidate = path.parent_path() / (number == 1 ? base : base + "-" + std::to_string(number));
        std::error_code error;
        std::filesystem::create_hard_link(path, candidate, error);
        if (error == std::errc::file_exists) continue;
        if (error) return false;
        std::filesystem::remove(path, error);
        return !error;
    }
    return false;
}

}  // namespace

SeenFile::SeenFile(std::filesystem::path url, DiagnosticLog* log) : url_(std::move(url)), log_(log) {}

SeenStore SeenFile::load() const {
    auto bytes = platform::files::readFile(url_, largestFile);
    if (!bytes && bytes.error().kind == platform::FileError::Kind::notFound) return SeenStore{};
    std::string why;
    if (bytes) {
        auto store = decodeSeenStore(*bytes);
        if (store) return std::move(*store);
        why = store.error().description();
    } else {
        // Too large, not a file, or not readable: the next save would replace it, so it goes aside too.
        why = bytes.error().description();
    }
    keepsUnreadable_ = !moveUnreadableAside();
    if (log_)
        log_->note("network", (keepsUnreadable_ ? "seen file unreadable, not moved aside: "
                                                : "seen file unreadable, moved aside: ") +
                                  why);
    return SeenStore{};
}

bool SeenFile::moveUnreadableAside() const {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(platform::clock()->now().time_since_epoch()).count();
    return moveAsideWithoutReplacing(url_, url_.stem().string() + ".corrupt-" + std::to_string(seconds));
}

void SeenFile::save(const SeenStore& store) const {
    // An unreadable file that could not be moved aside is never replaced: the move is tried again first.
    if (keepsUnreadable_) {
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(url_, error)) && !moveUnreadableAside()) {
            if (log_) log_->note("network", "could not save: the unreadable seen file could not be moved aside");
            return;
        }
        keepsUnreadable_ = false;
    }
    // The note is taken on the main thread, while this file still is.
    platform::files::writeSoon(
        url_, encodeSeenStore(store),
        saves_.reply<std::expected<void, platform::FileError>>([log = log_](const auto& written) {
            if (!written && log) log->note("network", "could not save: " + written.error().description());
        }));
}

SeenSaveThrottle::SeenSaveThrottle(std::function<void()> save, platform::Duration interval)
    : save_(std::move(save)), interval_(interval) {}

SeenSaveThrottle::~SeenSaveThrottle() {
    if (pending_) pending_->cancel();
}

void SeenSaveThrottle::changed() {
    if (pending_) return;
    pending_ = platform::mainQueue().asyncAfter(interval_, [this] {
        pending_.reset();
        save_();
    });
}

void SeenSaveThrottle::flush() {
    if (!pending_) return;
    pending_->cancel();
    pending_.reset();
    save_();
}

}  // namespace pellory::net
