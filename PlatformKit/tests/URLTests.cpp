#include "PlatformKit/net/URL.h"

#include <gtest/gtest.h>

#include <vector>

namespace pellory::platform {
namespace {

TEST(URLParsing, AcceptsURLsAndRefusesOtherTexts) {
    struct Case {
        std::string text;
        bool accepted;
        std::string scheme;
        std::optional<std::string> host;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"https://example.com/a?b=c#d", true, "https", "example.com", "/a"},
        {"dict://caf%C3%A9", true, "dict", "caf\xc3\xa9", "/"},
        {"dict://a%20b%2Cc", true, "dict", "a b,c", ""},
        {"dict://", true, "dict", "", ""},
        {"myapp://u:p@h:12/x?y#z", true, "myapp", "h", "/x"},
        {"mailto:a@b.c", true, "mailto", std::nullopt, "a@b.c"},
        {"HTTP://Example.com", true, "http", "Example.com", "/"},
        {"file:///tmp/a%20b", true, "file", std::nullopt, "/tmp/a%20b"},
        {"ftp://x", true, "ftp", "x", "/"},
        {"app:///open/now", true, "app", std::nullopt, "/open/now"},
        {"x-my.app+1://host/p", true, "x-my.app+1", "host", "/p"},
        {"https://a/b/../c", true, "https", "a", "/b/../c"},
        {"no scheme", false},
        {"", false},
        {"https://exa mple.com", false},
        {"https://example.com/a\tb", false},
        {"mailto:a b@c", false},
        {"mailto:", false},
        {"/tmp/file", false},
        {"1http://x", false},
        {"ht_tp://x", false},
        {"https://", false},
        {"https://a:99999/", false},
        {"file://elsewhere/x", false},
    };
    for (const auto& c : cases) {
        const auto url = URL::parse(c.text);
        ASSERT_EQ(url.has_value(), c.accepted) << c.text;
        if (!url) continue;
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
        EXPECT_EQ(url->path(), c.path) << c.text;
    }
}

TEST(URLParsing, PartsOfAHierarchicalURL) {
    const auto url = URL::parse("https://me:s3cret@example.com:8443/a%20b/c?x=1&y=2#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->user(), "me");
    EXPECT_EQ(url->password(), "s3cret");
    EXPECT_EQ(url->host(), "example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a%20b/c");
    EXPECT_EQ(url->query(), "x=1&y=2");
    EXPECT_EQ(url->fragment(), "top");
    EXPECT_FALSE(url->isFileURL());

    const auto bare = URL::parse("https://example.com");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->user(), std::nullopt);
    EXPECT_EQ(bare->password(), std::nullopt);
    EXPECT_EQ(bare->port(), std::nullopt);
    EXPECT_EQ(bare->query(), std::nullopt);
    EXPECT_EQ(bare->fragment(), std::nullopt);
}

TEST(URLParsing, PartsOfAnOpaqueURL) {
    const auto url = URL::parse("MAILTO:a@b.c?subject=Hi#x");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "mailto");
    EXPECT_EQ(url->host(), std::nullopt);
    EXPECT_EQ(url->path(), "a@b.c");
    EXPECT_EQ(url->query(), "subject=Hi");
    EXPECT_EQ(url->fragment(), "x");
    EXPECT_EQ(url->absoluteString(), "MAILTO:a@b.c?subject=Hi#x");
}

TEST(URLParsing, EqualityFollowsTheTextAsWritten) {
    EXPECT_EQ(URL::parse("https://a/b"), URL::parse("https://a/b"));
    EXPECT_NE(URL::parse("https://a/b"), URL::parse("HTTPS://a/b"));
}

TEST(FileURL, EscapesThePathAndParsesBack) {
    const URL url = URL::fileURL("/tmp/a b/caf\xc3\xa9?#%.txt");
    EXPECT_EQ(url.absoluteString(), "file:///tmp/a%20b/caf%C3%A9%3F%23%25.txt");
    EXPECT_TRUE(url.isFileURL());
    EXPECT_EQ(url.host(), std::nullopt);
    EXPECT_EQ(url.path(), "/tmp/a%20b/caf%C3%A9%3F%23%25.txt");
    EXPECT_EQ(url.query(), std::nullopt);
    EXPECT_EQ(percent::decode(url.path()), "/tmp/a b/caf\xc3\xa9?#%.txt");
    EXPECT_EQ(URL::parse(url.absoluteString()), url);
}

TEST(PercentEncoding, EncodesDecodesAndRefusesMalformedEscapes) {
    EXPECT_EQ(percent::encode("caf\xc3\xa9"), "caf%C3%A9");
    EXPECT_EQ(percent::encode("a b"), "a%20b");
    EXPECT_EQ(percent::encode("a/b-c", "/"), "a/b%2Dc");
    EXPECT_EQ(percent::encode(std::string("\0\xff", 2)), "%00%FF");

    EXPECT_EQ(percent::decode("caf%C3%A9"), "caf\xc3\xa9");
    EXPECT_EQ(percent::decode("a%20b"), "a b");
    EXPECT_EQ(percent::decode("%e2%82%ac"), "\xe2\x82\xac");
    EXPECT_EQ(percent::decode("plain+text"), "plain+text");
    for (const char* malformed : {"%G1", "%1G", "abc%", "abc%4", "%%"})
        EXPECT_EQ(percent::decode(malformed), std::nullopt) << malformed;

    const std::string everyByte = [] {
        std::string bytes;
        for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
        return bytes;
    }();
    EXPECT_EQ(percent::decode(percent::encode(everyByte)), everyByte);
    EXPECT_EQ(percent::decode(percent::encode(everyByte, "-._~/")), everyByte);
}

}  // namespace
}  // namespace pellory::platform
