#include "PlatformKit/net/URL.h"

#include "PlatformKit/net/CurlLibrary.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <memory>

namespace pellory::platform {
namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool isWellFormedScheme(std::string_view scheme) {
    if (scheme.empty() || !isAsciiLetter(scheme.front())) return false;
    return std::all_of(scheme.begin(), scheme.end(),
                       [](char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.'; });
}

bool holdsSpaceOrControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct CurlURLDeleter {
    void operator()(CURLU* handle) const { curl::library()->url_cleanup(handle); }
};
using CurlURL = std::unique_ptr<CURLU, CurlURLDeleter>;

std::optional<std::string> curlPart(CURLU* handle, CURLUPart part) {
    char* value = nullptr;
    if (curl::library()->url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl::library()->free(value);
    return out;
}

int hexDigitValue(char c) {
    if (isAsciiDigit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

struct URLParser {
    // Splits "path?query#fragment" as it stands in the text.
    static void splitPathQueryFragment(std::string_view rest, URL& url) {
        if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
            url.fragment_ = std::string(rest.substr(hash + 1));
            rest = rest.substr(0, hash);
        }
        if (const auto question = rest.find('?'); question != std::string_view::npos) {
            url.query_ = std::string(rest.substr(question + 1));
            rest = rest.substr(0, question);
        }
        url.path_ = std::string(rest);
    }

    // "[user[:password]@]host[:port]" then path, query and fragment, as written; the host is
    // percent-decoded like curl's.
    static void splitAuthority(std::string_view afterSlashes, URL& url) {
        const auto end = afterSlashes.find_first_of("/?#");
        std::string_view authority = afterSlashes.substr(0, end);
        splitPathQueryFragment(end == std::string_view::npos ? std::string_view() : afterSlashes.substr(end), url);
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            const std::string_view userInfo = authority.substr(0, at);
            const auto colon = userInfo.find(':');
            url.user_ = std::string(userInfo.substr(0, colon));
            if (colon != std::string_view::npos) url.password_ = std::string(userInfo.substr(colon + 1));
            authority = authority.substr(at + 1);
        }
        const auto bracket = authority.rfind(']');
        if (const auto colon = authority.rfind(':');
            colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
            const std::string_view port = authority.substr(colon + 1);
            int value = 0;
            const auto [last, error] = std::from_chars(port.data(), port.data() + port.size(), value);
            if (!port.empty() && error == std::errc{} && last == port.data() + port.size()) {
                url.port_ = value;
                authority = authority.substr(0, colon);
            }
        }
        url.host_ = percent::decode(authority).value_or(std::string(authority));
    }

    static std::optional<URL> parse(std::string_view text) {
        if (text.empty() || holdsSpaceOrControl(text)) return std::nullopt;
        const auto colon = text.find(':');
        if (colon == std::string_view::npos || !isWellFormedScheme(text.substr(0, colon))) return std::nullopt;
        const std::string_view rest = text.substr(colon + 1);
        if (rest.empty()) return std::nullopt;

        URL url;
        url.absolute_ = std::string(text);
        url.scheme_ = lowercased(text.substr(0, colon));
        if (!rest.starts_with("//")) {
            splitPathQueryFragment(rest, url);
            return url;
        }

        const curl::Library* lib = curl::library();
        if (!lib) return std::nullopt;
        CurlURL handle(lib->url());
        if (!handle) return std::nullopt;
        const std::string owned(text);
        const std::string_view afterSlashes = rest.substr(2);
        if (lib->url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) !=
            CURLUE_OK) {
            // curl holds every authority to the web's host rules; other schemes ("dict://a%20b",
            // "app://") only need the generic syntax, which the checks above already applied.
            if (url.scheme_ == "http" || url.scheme_ == "https" || url.scheme_ == "file") return std::nullopt;
            splitAuthority(afterSlashes, url);
            return url;
        }

        if (afterSlashes.empty() || afterSlashes.front() == '/') {
            // An empty authority ("file:///tmp", "app:///open"): curl would take the first
            // path segment for the host, so the parts come from the text itself.
            splitPathQueryFragment(afterSlashes, url);
            return url;
        }

        url.host_ = curlPart(handle.get(), CURLUPART_HOST);
        url.user_ = curlPart(handle.get(), CURLUPART_USER);
        url.password_ = curlPart(handle.get(), CURLUPART_PASSWORD);
        url.query_ = curlPart(handle.get(), CURLUPART_QUERY);
        url.fragment_ = curlPart(handle.get(), CURLUPART_FRAGMENT);
        url.path_ = curlPart(handle.get(), CURLUPART_PATH).value_or("");
        if (const auto port = curlPart(handle.get(), CURLUPART_PORT)) {
            int value = 0;
            const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
            if (error == std::errc{} && end == port->data() + port->size()) url.port_ = value;
        }
        return url;
    }
};

std::optional<URL> URL::parse(std::string_view text) { return URLParser::parse(text); }

URL URL::fileURL(std::string_view absolutePath) {
    std::filesystem::path path(absolutePath);
    if (!path.is_absolute()) path = std::filesystem::absolute(path);
    std::string text = "file://" + percent::encode(path.string(), "/-._~!$&'()*+,;=:@");
    auto url = URLParser::parse(text);
    if (!url) {
        // Every byte curl could object to is escaped above, so only an odd path lands here.
        URL fallback;
        fallback.absolute_ = std::move(text);
        fallback.scheme_ = "file";
        URLParser::splitPathQueryFragment(std::string_view(fallback.absolute_).substr(7), fallback);
        return fallback;
    }
    return *url;
}

std::string URL::scheme() const { return scheme_; }
std::optional<std::string> URL::host() const { return host_; }
std::optional<int> URL::port() const { return port_; }
std::string URL::path() const { return path_; }
std::optional<std::string> URL::query() const { return query_; }
std::optional<std::string> URL::fragment() const { return fragment_; }
std::optional<std::string> URL::user() const { return user_; }
std::optional<std::string> URL::password() const { return password_; }

namespace percent {

std::string encode(std::string_view text, std::string_view keep) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (isAsciiLetter(c) || isAsciiDigit(c) || keep.find(c) != std::string_view::npos) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0x0f];
        }
    }
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigitValue(text[i + 1]);
        const int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>((high << 4) | low);
        i += 2;
    }
    return out;
}

}  // namespace percent

}  // namespace pellory::platform
