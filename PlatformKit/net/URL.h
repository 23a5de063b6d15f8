#pragma once
// A parsed URL. Hierarchical URLs ("scheme://...") are parsed by libcurl's URL API; opaque
// ones ("mailto:a@b") are accepted when the scheme is well formed and the rest holds no
// character a URL may not contain.
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace pellory::platform {

class URL {
public:
    static std::optional<URL> parse(std::string_view text);
    static URL fileURL(std::string_view absolutePath);

    const std::string& absoluteString() const { return absolute_; }
    std::string scheme() const;  // lower case
    std::optional<std::string> host() const;
    std::optional<int> port() const;
    std::string path() const;  // percent-encoded as written
    std::optional<std::string> query() const;
    std::optional<std::string> fragment() const;
    std::optional<std::string> user() const;
    std::optional<std::string> password() const;
    bool isFileURL() const { return scheme() == "file"; }

    friend bool operator==(const URL& a, const URL& b) { return a.absolute_ == b.absolute_; }

private:
    std::string absolute_;
    // parts cached at parse time
    std::string scheme_;
    std::optional<std::string> host_, query_, fragment_, user_, password_;
    std::optional<int> port_;
    std::string path_;
    friend struct URLParser;
};

namespace percent {
// Every byte that is not an ASCII letter or digit and not in `keep` becomes %XX (upper case).
std::string encode(std::string_view text, std::string_view keep = {});
// Decodes %XX; nothing when an escape is malformed.
std::optional<std::string> decode(std::string_view text);
}  // namespace percent

}  // namespace pellory::platform
