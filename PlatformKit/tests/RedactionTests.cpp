#include "PlatformKit/log/Redaction.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace pellory::platform {
namespace {

TEST(Redaction, URLKeepsSchemeHostPortAndPathOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://user:hunter2@example.com:8443/a/b?token=abc#frag", "https://example.com:8443/a/b"},
        {"https://example.com?token=abc", "https://example.com/"},
        {"HTTPS://Example.com/Path", "https://Example.com/Path"},
        {"http://[::1]:8080/x", "http://[::1]:8080/x"},
        {"file:///tmp/a%20b?q#f", "file:///tmp/a%20b"},
        {"ftp://anonymous@ftp.example.org/pub", "ftp://ftp.example.org/pub"},
        {"mailto:someone@example.com?subject=hi", "mailto:<redacted>"},
        {"tel:+15551234567", "tel:<redacted>"},
        {"not a url", "<unparsable URL>"},
        {"", "<unparsable URL>"},
        {"https://exa mple.com/?token=abc", "<unparsable URL>"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(redact::url(input), expected) << input;
}

TEST(Redaction, TextShowsOnlyItsLengthInScalars) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "<private, 0 characters>"},
        {"a", "<private, 1 character>"},
        {"hunter2", "<private, 7 characters>"},
        {"caf\xc3\xa9", "<private, 4 characters>"},
        {"\xe6\x97\xa5\xe6\x9c\xac", "<private, 2 characters>"},
        {"\xf0\x9f\x98\x80!", "<private, 2 characters>"},
        {"\xff\xfe", "<private, 2 characters>"},      // stray bytes count one each
        {"a\xe6\x97", "<private, 3 characters>"},     // a sequence cut short
        {"\xc0\xaf", "<private, 2 characters>"},      // an overlong form is not one scalar
        {"\xed\xa0\x80", "<private, 3 characters>"},  // nor is a surrogate
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(redact::text(input), expected) << input;
}

}  // namespace
}  // namespace pellory::platform
