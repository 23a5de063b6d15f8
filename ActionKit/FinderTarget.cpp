#include "ActionKit/FinderTarget.h"

#include <string_view>

#include "ActionKit/HomeFolder.h"

namespace pellory::FinderTarget {
namespace {

std::string pathOf(const platform::URL& fileURL) {
    const std::string encoded = fileURL.path();
    return platform::percent::decode(encoded).value_or(encoded);
}

platform::URL appending(const platform::URL& home, std::string_view component) {
    std::string path = pathOf(home);
    if (!path.ends_with('/')) path += '/';
    return platform::URL::fileURL(path + std::string(component));
}

platform::URL customFolder(const std::optional<std::string>& customPath, const platform::URL& home) {
    if (!customPath || customPath->empty()) return home;
    // The file manager stores the folder as a file URL text; older entries hold a plain path.
    if (auto parsed = platform::URL::parse(*customPath); parsed && parsed->isFileURL()) return *parsed;
    return platform::URL::fileURL(HomeFolder::expandingTilde(*customPath, pathOf(home)));
}

}  // namespace

// Linux file managers keep no new-window folder that another program could read, and open at
// home; another system's preferences say nothing about this desktop.
platform::URL current() { return HomeFolder::url(); }

platform::URL url(const std::optional<std::string>& code, const std::optional<std::string>& customPath,
                  const platform::URL& home) {
    if (!code || *code == "PfAF") return platform::URL::fileURL(recentsPath);
    if (*code == "PfDe") return appending(home, "Desktop");
    if (*code == "PfDo") return appending(home, "Documents");
    if (*code == "PfHm") return home;
    if (*code == "PfID") return appending(home, "Library/Mobile Documents/com~apple~CloudDocs");
    if (*code == "PfCm" || *code == "PfVo") return platform::URL::fileURL("/");
    if (*code == "PfLo") return customFolder(customPath, home);
    return home;
}

}  // namespace pellory::FinderTarget
