#pragma once
// The first line of an HTTP request, as this server reads it: the method and the raw path
// (percent escapes and any query kept), and the one header it looks at.
#include <optional>
#include <string>
#include <string_view>

namespace pellory {

struct HTTPRequestLine {
    std::string method;
    std::string path;

    // The line before the first CR LF (a bare LF does not end it), split at runs of spaces:
    // at least three words, the third beginning with "HTTP/", the path beginning with "/", and
    // an upper-case method. Anything else gives nothing.
    static std::optional<HTTPRequestLine> parse(std::string_view request);

    friend bool operator==(const HTTPRequestLine&, const HTTPRequestLine&) = default;
};

namespace HTTPHead {

// The value of the first header line named `name` (any case) after the request line, trimmed;
// nothing when there is none. Lines end in CR LF or a bare LF.
std::optional<std::string_view> header(std::string_view request, std::string_view name);

// True when the request's head is complete: an empty line ends it.
bool isComplete(std::string_view request);

}  // namespace HTTPHead

}  // namespace pellory
