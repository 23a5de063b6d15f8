#pragma once
// The folder (or saved search) the file manager opens for a new window.
#include <optional>
#include <string>

#include "PlatformKit/net/URL.h"

namespace pellory::FinderTarget {

// The saved search the file manager shows as Recents.
inline constexpr const char* recentsPath =
    "/System/Library/CoreServices/Finder.app/Contents/Resources/MyLibraries/myDocuments.cannedSearch";

// The home folder: where Linux file managers open a new window.
platform::URL current();
// The folder for a stored "NewWindowTarget" code and "NewWindowTargetPath". `code` is compared exactly; `customPath`
// counts only for "PfLo", as a file URL text or a plain path that may start with "~".
platform::URL url(const std::optional<std::string>& code, const std::optional<std::string>& customPath,
                  const platform::URL& home);

}  // namespace pellory::FinderTarget
