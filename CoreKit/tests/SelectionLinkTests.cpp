#include <gtest/gtest.h>

#include "CoreKit/selection/LinkDetector.h"
#include "CoreKit/selection/SelectionAction.h"

namespace pellory {
namespace {

std::optional<std::string> linkText(const std::optional<platform::URL>& url) {
    return url ? std::optional(url->absoluteString()) : std::nullopt;
}

TEST(SelectionLink, DetectorFindsTheFirstLinkLikeToken) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://example.com", "https://example.com"},
        {"see https://example.com/a?b=c#d, then", "https://example.com/a?b=c#d"},
        {"(https://en.example.org/wiki/Thing_(idea))", "https://en.example.org/wiki/Thing_(idea)"},
        {"\"https://example.com/x\".", "https://example.com/x"},
        {"HTTPS://Example.com/Path", "https://Example.com/Path"},
        {"ftp://files.example.com/a", "ftp://files.example.com/a"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"call tel:+15551234567", "tel:+15551234567"},
        {"write to someone@example.com today", "mailto:someone@example.com"},
        {"www.example.com/path", "http://www.example.com/path"},
        {"WWW.Example.org", "http://WWW.Example.org"},
        {"example.org", "http://example.org"},
        {"docs.example.io/guide?x=1", "http://docs.example.io/guide?x=1"},
        {"first a.com then https://b.com", "http://a.com"},
        {"readme.txt and notes.md", std::nullopt},
        {"Note:this is not a link", std::nullopt},
        {"ratio 3:4", std::nullopt},
        {"https://", std::nullopt},
        {"www.", std::nullopt},
        {"-bad-.com", std::nullopt},
        {"plain words only", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(linkText(LinkDetector::firstLink(input)), expected);
    }
}

TEST(SelectionLink, OnlyAFirstWebLinkCounts) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"  https://example.com/a \n", "https://example.com/a"},
        {"www.example.com", "http://www.example.com"},
        {"HTTP://EXAMPLE.COM", "http://EXAMPLE.COM"},
        {"   \n\t ", std::nullopt},
        {"mailto:a@example.com https://example.com", std::nullopt},
        {"a@example.com https://example.com", std::nullopt},
        {"tel:123 https://example.com", std::nullopt},
        {"file:///tmp/x", std::nullopt},
        {"ftp://files.example.com", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(linkText(SelectionAction::link(input)), expected);
    }
}

}  // namespace
}  // namespace pellory
