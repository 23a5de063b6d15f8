#pragma once
// Forms of outside texts that may go to a log: what the user typed and a URL's credentials
// and query never do.
#include <string>
#include <string_view>

namespace pellory::platform::redact {

// "scheme://host[:port]/path", without user, password, query and fragment; "mailto:<redacted>"
// for a URL without an authority; "<unparsable URL>" when the text is no URL.
std::string url(std::string_view text);
// "<private, N characters>", N counting Unicode scalars (an ill-formed byte counts as one).
std::string text(std::string_view text);

}  // namespace pellory::platform::redact
