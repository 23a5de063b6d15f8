#include "PlatformKit/session/LocalSessions.h"

#include <string>
#include <string_view>
#include <system_error>

#include "PlatformKit/files/Files.h"

namespace pellory::platform {

namespace {

// A machine has a few sessions at once; a folder holding more was not made by logind.
constexpr std::size_t mostSessionFiles = 1024;
constexpr std::uint64_t largestSessionFile = 64 * 1024;
// Remembered users at most; the map is emptied when it would hold more.
constexpr std::size_t mostUsersKept = 256;

bool isPersonAtTheDesktop(std::string_view record, uid_t uid) {
    std::string_view user, type, seat, state, kind, remote;
    while (!record.empty()) {
        const auto end = record.find('\n');
        const std::string_view line = record.substr(0, end);
        record = end == std::string_view::npos ? std::string_view() : record.substr(end + 1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const auto key = line.substr(0, equals);
        const auto value = line.substr(equals + 1);
        if (key == "UID") user = value;
        else if (key == "TYPE") type = value;
        else if (key == "SEAT") seat = value;
        else if (key == "STATE") state = value;
        else if (key == "CLASS") kind = value;
        else if (key == "REMOTE") remote = value;
    }
    return user == std::to_string(uid) && (type == "x11" || type == "wayland" || type == "mir") && !seat.empty() &&
           (state == "active" || state == "online") && kind.starts_with("user") && remote != "1";
}

}  // namespace

bool hasLocalGraphicalSession(const std::filesystem::path& run, uid_t uid) {
    std::error_code error;
    std::filesystem::directory_iterator sessions(run / "systemd" / "sessions", error);
    if (error) return false;
    std::size_t seen = 0;
    for (const auto& entry : sessions) {
        if (++seen > mostSessionFiles) break;
        // Only regular files are read: logind keeps a FIFO of each session beside its record.
        const auto record = files::readFile(entry.path(), largestSessionFile);
        if (record && isPersonAtTheDesktop(*record, uid)) return true;
    }
    return false;
}

bool LocalGraphicalSessions::has(uid_t uid) {
    const auto now = clock()->uptime();
    {
        std::lock_guard lock(mutex_);
        const auto found = answers_.find(uid);
        if (found != answers_.end() && now - found->second.first < kept) return found->second.second;
    }
    const bool answer = hasLocalGraphicalSession(run_, uid);
    std::lock_guard lock(mutex_);
    if (answers_.size() >= mostUsersKept) answers_.clear();
    answers_.insert_or_assign(uid, std::pair{now, answer});
    return answer;
}

}  // namespace pellory::platform
