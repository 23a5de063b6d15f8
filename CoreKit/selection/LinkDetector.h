#pragma once
// Finds the first link-like token in a text: a URL with a scheme ("https://...", "mailto:...",
// "tel:..."), an e-mail address (as mailto:), a host starting with "www." or a bare domain with a
// common top-level domain (both as http://). Deliberately small: it covers the obvious cases
// the selection bar meets, not every form a full link detector knows.
#include <optional>
#include <string_view>

#include "PlatformKit/net/URL.h"

namespace pellory::LinkDetector {

std::optional<platform::URL> firstLink(std::string_view text);

}  // namespace pellory::LinkDetector
