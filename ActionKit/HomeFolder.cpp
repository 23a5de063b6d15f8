#include "ActionKit/HomeFolder.h"

#include "PlatformKit/files/Files.h"

namespace pellory::HomeFolder {

std::string path() { return platform::files::homeDirectory().string(); }

platform::URL url() { return platform::URL::fileURL(path()); }

std::string expandingTilde(std::string_view path, std::string_view home) {
    if (path != "~" && !path.starts_with("~/")) return std::string(path);
    while (home.size() > 1 && home.ends_with('/')) home.remove_suffix(1);
    if (path == "~") return std::string(home);
    // Home at the root must not give "//x".
    return std::string(home == "/" ? std::string_view{} : home) + std::string(path.substr(1));
}

}  // namespace pellory::HomeFolder
