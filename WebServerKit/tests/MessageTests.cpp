#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "WebServerKit/FolderListing.h"
#include "WebServerKit/HTTPAnswer.h"
#include "WebServerKit/HTTPRequestLine.h"
#include "WebServerKit/StaticFiles.h"
#include "WebServerKit/tests/SiteFixture.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using namespace StaticFiles::Resolution;

TEST(HTTPRequestLineTests, ParsesOnlyWhatThisServerAccepts) {
    struct Case {
        std::string text;
        std::optional<HTTPRequestLine> expected;
    };
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", HTTPRequestLine{"GET", "/"}},
        {"GET /a%20b.txt?x=1 HTTP/1.1\r\n", HTTPRequestLine{"GET", "/a%20b.txt?x=1"}},
        {"HEAD   /x    HTTP/1.0", HTTPRequestLine{"HEAD", "/x"}},
        {"GET /x HTTP/1.1 extra words\r\n", HTTPRequestLine{"GET", "/x"}},
        {"POST /form HTTP/1.1\r\n", HTTPRequestLine{"POST", "/form"}},
        {"M-SEARCH / HTTP/1.1\r\n", HTTPRequestLine{"M-SEARCH", "/"}},
        // A bare LF does not end the line: the third word runs into the next line.
        {"GET /x HTTP/1.1\nHost: h", HTTPRequestLine{"GET", "/x"}},
        {"get / HTTP/1.1\r\n", std::nullopt},
        {"Get / HTTP/1.1\r\n", std::nullopt},
        {"GET x HTTP/1.1\r\n", std::nullopt},
        {"GET * HTTP/1.1\r\n", std::nullopt},
        {"GET http://host/ HTTP/1.1\r\n", std::nullopt},
        {"GET / HTTPS/1.1\r\n", std::nullopt},
        {"GET / http/1.1\r\n", std::nullopt},
        {"GET /\r\n", std::nullopt},
        {"GET /x HTTP", std::nullopt},
        {"\r\nGET / HTTP/1.1\r\n", std::nullopt},
        {"GET\t/ HTTP/1.1\r\n", std::nullopt},
        {"", std::nullopt},
        {"GET / \r\nHTTP/1.1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(HTTPRequestLine::parse(c.text), c.expected) << c.text;
}

TEST(HTTPRequestLineTests, FindsHeadersOfTheHeadOnly) {
    const std::string request = "GET / HTTP/1.1\r\nhOsT:  example:80 \r\nX: y\r\n\r\nHost: body";
    EXPECT_EQ(HTTPHead::header(request, "Host"), "example:80");
    EXPECT_EQ(HTTPHead::header(request, "Accept"), std::nullopt);
    EXPECT_EQ(HTTPHead::header("GET / HTTP/1.1\r\n\r\nHost: late\r\n", "Host"), std::nullopt);
    EXPECT_EQ(HTTPHead::header("GET / HTTP/1.1\nHost: bare\n\n", "Host"), "bare");
    EXPECT_TRUE(HTTPHead::isComplete("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_TRUE(HTTPHead::isComplete("GET / HTTP/1.1\nHost: a\n\n"));
    EXPECT_FALSE(HTTPHead::isComplete("GET / HTTP/1.1\r\nHost: a\r\n"));
}

class ResolveTests : public ::testing::Test {
protected:
    testing::SiteFixture site;
};

// Every hostile form either stays inside the folder or is refused: nothing outside is reached.
TEST_F(ResolveTests, ConfinesEveryPathToTheFolder) {
    const fs::path root = site.root();
    struct Case {
        std::string path;
        StaticFiles::Resolved expected;
    };
    const std::vector<Case> cases = {
        {"/hello.txt", File{root / "hello.txt"}},
        {"/a%20b.txt", File{root / "a b.txt"}},
        {"/a+b.txt", File{root / "a+b.txt"}},
        {"/notes.md?x=1", File{root / "notes.md"}},
        {"/sub/../hello.txt", File{root / "hello.txt"}},
        {"/../site/hello.txt", File{root / "hello.txt"}},
        {"/./hello.txt", File{root / "hello.txt"}},
        {"///hello.txt", File{root / "hello.txt"}},
        {"/quote%22name.txt", File{root / "quote\"name.txt"}},
        {"/new%0Aline.txt", File{root / "new\nline.txt"}},
        {"/link-in", File{root / "hello.txt"}},
        {"/", Directory{root}},
        {"/docs", Directory{root / "docs"}},
        {"/docs/", Directory{root / "docs"}},
        {"/missing", NotFound{}},
        {"/dangling", NotFound{}},
        {"/hello.txt/x", NotFound{}},
        // Encoded and doubled dots.
        {"/../secret.txt", Forbidden{}},
        {"/sub/../../secret.txt", Forbidden{}},
        {"/%2e%2e/secret.txt", Forbidden{}},
        {"/%2E%2E%2Fsecret.txt", Forbidden{}},
        {"/.%2e/secret.txt", Forbidden{}},
        {"/%252e%252e/secret.txt", NotFound{}},
        // Double slashes and a host-like start stay relative to the folder.
        {"//../secret.txt", Forbidden{}},
        {"//host/../../secret.txt", Forbidden{}},
        {"//etc/passwd", NotFound{}},
        {"/%2F%2Fetc/passwd", NotFound{}},
        // A backslash is an ordinary character in a Linux name.
        {"/..\\..\\secret.txt", NotFound{}},
        {"/..%5c..%5csecret.txt", NotFound{}},
        // NUL and bad escapes.
        {"/%00", Forbidden{}},
        {"/hello.txt%00.png", Forbidden{}},
        {"/%zz", Forbidden{}},
        {"/%4", Forbidden{}},
        {"/%", Forbidden{}},
        // Bytes that are not UTF-8 are a name like any other: overlong dots are no dots to Linux.
        {"/%c0%ae%c0%ae/secret.txt", NotFound{}},
        {"/%e0%80%ae%e0%80%ae/secret.txt", NotFound{}},
        {"/%c0%af", NotFound{}},
        {"/%ed%a0%80", NotFound{}},
        {"/%f4%90%80%80", NotFound{}},
        {"/%ff", NotFound{}},
        {"/caf%e9.txt", File{root / "caf\xe9.txt"}},
        // An index page is confined as any other path.
        {"/index-out", Forbidden{"index.html"}},
        {"/index-out/", Forbidden{"index.html"}},
        {"/index-in/", File{root / "hello.txt"}},
        // Symbolic links out of the folder, and a sibling whose name extends the folder's.
        {"/link-out", Forbidden{}},
        {"/dirlink-out/secret.txt", Forbidden{}},
        {"/dirlink-out/site/hello.txt", File{root / "hello.txt"}},
        {"/../site2/secret.txt", Forbidden{}},
    };
    for (const auto& c : cases) EXPECT_EQ(StaticFiles::resolve(c.path, root), c.expected) << c.path;
}

TEST_F(ResolveTests, PrefersIndexPagesAndComparesAFolderReachedThroughALink) {
    const fs::path root = site.root();
    EXPECT_EQ(StaticFiles::resolve("/sub", root), StaticFiles::Resolved(File{root / "sub" / "index.html"}));
    EXPECT_EQ(StaticFiles::resolve("/only-htm/", root), StaticFiles::Resolved(File{root / "only-htm" / "index.htm"}));
    EXPECT_EQ(StaticFiles::resolve("/both", root), StaticFiles::Resolved(File{root / "both" / "index.html"}));
    // An index entry of any kind wins; opening it is the answer's business.
    EXPECT_EQ(StaticFiles::resolve("/folder-index", root),
              StaticFiles::Resolved(File{root / "folder-index" / "index.html"}));

    const fs::path throughLink = site.top() / "sitelink";
    EXPECT_EQ(StaticFiles::resolve("/hello.txt", throughLink), StaticFiles::Resolved(File{root / "hello.txt"}));
    EXPECT_EQ(StaticFiles::resolve("/../secret.txt", throughLink), StaticFiles::Resolved(Forbidden{}));
    EXPECT_EQ(StaticFiles::resolve("/sub/../..", site.top() / "sitelink" / "."), StaticFiles::Resolved(Forbidden{}));
}

TEST(StaticFilesTests, PlainRelativePathsNeverLeaveTheFolder) {
    const std::vector<std::pair<std::string, std::optional<fs::path>>> cases = {
        {"/hello.txt", "hello.txt"},
        {"/a/./b/../c.txt?x=1", "a/c.txt"},
        {"//host/../x", "x"},
        {"/a%20b", "a b"},
        {"/sub/", "sub/"},
        {"/", std::nullopt},
        {"///", std::nullopt},
        {"/./", std::nullopt},
        {"/a/..", std::nullopt},
        {"/../x", std::nullopt},
        {"/a/../../x", std::nullopt},
        {"/%2e%2e/x", std::nullopt},
        {"/.%2e", std::nullopt},
        {"/%00", std::nullopt},
        {"/%zz", std::nullopt},
        {"/%c0%ae%c0%ae/x", fs::path("\xc0\xae\xc0\xae/x")},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(StaticFiles::plainRelativePath(path), expected) << path;
}

TEST(StaticFilesTests, ContentTypeComesFromTheLowerCasedExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.html", "text/html; charset=utf-8"},
        {"A.HTML", "text/html; charset=utf-8"},
        {"a.htm", "text/html; charset=utf-8"},
        {"a.css", "text/css; charset=utf-8"},
        {"a.js", "text/javascript; charset=utf-8"},
        {"a.mjs", "text/javascript; charset=utf-8"},
        {"a.json", "application/json; charset=utf-8"},
        {"a.svg", "image/svg+xml"},
        {"a.png", "image/png"},
        {"a.JPG", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"a.avif", "image/avif"},
        {"a.ico", "image/x-icon"},
        {"a.pdf", "application/pdf"},
        {"a.txt", "text/plain; charset=utf-8"},
        {"notes.md", "text/plain; charset=utf-8"},
        {"a.xml", "application/xml; charset=utf-8"},
        {"a.wasm", "application/wasm"},
        {"a.woff2", "font/woff2"},
        {"a.woff", "font/woff"},
        {"a.mp4", "video/mp4"},
        {"a.webm", "video/webm"},
        {"a.mp3", "audio/mpeg"},
        {"archive.tar.gz", "application/octet-stream"},
        {"Makefile", "application/octet-stream"},
        {".html", "application/octet-stream"},
        {"dir.d/file", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(StaticFiles::contentType(name), type) << name;
}

TEST(FolderListingTests, ListsEveryEntrySortedWithoutCaseAndLinksFromTheResolvedPlace) {
    platform::testing::TemporaryHome home;
    const fs::path root = fs::canonical(home.path());
    for (const char* name : {"B.txt", "a.txt", ".hidden", "my dir/x.txt"})
        platform::testing::writeFixtureFile(root / name, "x");
    fs::create_directories(root / "docs");

    const std::string top = FolderListing::page(root, root);
    const std::string title = root.filename().string();
    EXPECT_EQ(top, "<!doctype html><meta charset=utf-8><title>" + title + "</title>" +
                       "<style>body{font:14px system-ui,sans-serif;margin:2rem;max-width:40rem}" +
                       "a{display:block;padding:.25rem 0}</style><h1>" + title + "</h1>" +
                       "<a href=\"/.hidden\">.hidden</a><a href=\"/a.txt\">a.txt</a><a href=\"/B.txt\">B.txt</a>" +
                       "<a href=\"/docs\">docs</a><a href=\"/my%20dir\">my dir</a>");

    const std::string inner = FolderListing::page(root / "my dir", root);
    EXPECT_NE(inner.find("<title>my dir</title>"), std::string::npos);
    EXPECT_NE(inner.find("<a href=\"/my%20dir/x.txt\">x.txt</a>"), std::string::npos);

    EXPECT_NE(FolderListing::page(root / "gone", root).find("<h1>gone</h1>"), std::string::npos);

    // Case is ignored beyond ASCII too.
    const std::string emile =
        "\xc3\x89"
        "mile";
    const std::string ebene =
        "\xc3\xa9"
        "b"
        "\xc3\xa8"
        "ne";
    for (const std::string& name : {emile, std::string("zeta"), ebene, std::string("Alpha")})
        platform::testing::writeFixtureFile(root / "accents" / name, "x");
    const std::string accents = FolderListing::page(root / "accents", root);
    const auto at = [&](const std::string& name) { return accents.find(">" + name + "</a>"); };
    EXPECT_LT(at("Alpha"), at("zeta"));
    EXPECT_LT(at("zeta"), at(ebene));
    EXPECT_LT(at(ebene), at(emile));
    EXPECT_NE(at(emile), std::string::npos);
}

TEST(FolderListingTests, HostileNamesNeitherBreakOutNorInjectLinks) {
    platform::testing::TemporaryHome home;
    const fs::path root = fs::canonical(home.path());
    const std::vector<std::string> names = {
        "a&b c<d>.txt", "\"><img src=x onerror=alert(1)>", "it's", "new\nline", "100%?#.txt", "bad\xff.txt",
        "caf\xc3\xa9",
    };
    for (const auto& name : names) platform::testing::writeFixtureFile(root / name, "x");

    const std::string page = FolderListing::page(root, root);
    EXPECT_NE(page.find("<a href=\"/a&amp;b%20c%3Cd%3E.txt\">a&amp;b c&lt;d&gt;.txt</a>"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"/%22%3E%3Cimg%20src=x%20onerror=alert(1)%3E\">&quot;&gt;&lt;img src=x "
                        "onerror=alert(1)&gt;</a>"),
              std::string::npos);
    EXPECT_NE(page.find("<a href=\"/it&#39;s\">it&#39;s</a>"), std::string::npos);
    EXPECT_NE(page.find("href=\"/new%0Aline\""), std::string::npos);
    EXPECT_NE(page.find("href=\"/100%25%3F%23.txt\""), std::string::npos);
    EXPECT_NE(page.find("href=\"/bad%FF.txt\">bad\xef\xbf\xbd.txt</a>"), std::string::npos);
    EXPECT_NE(page.find("href=\"/caf%C3%A9\">caf\xc3\xa9</a>"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_TRUE(StaticFiles::isValidUTF8(page));
    // Only our own links: one per entry.
    std::size_t links = 0;
    for (auto at = page.find("<a "); at != std::string::npos; at = page.find("<a ", at + 1)) ++links;
    EXPECT_EQ(links, names.size());
}

class AnswerTests : public ::testing::Test {
protected:
    testing::SiteFixture site;
    ServedSite served{site.root(), {"localhost", "127.0.0.1", "::1", "myhost"}};

    HTTPAnswer ask(const std::string& line, const std::string& host = "localhost:8000") {
        return answer(line + "\r\nHost: " + host + "\r\n\r\n", &served);
    }
};

TEST_F(AnswerTests, AnswersEachKindOfRequest) {
    struct Case {
        std::string line;
        std::string status;
        std::string type;
        std::uint64_t length;
        std::string body;
    };
    const std::string plain = "text/plain; charset=utf-8";
    const std::vector<Case> cases = {
        {"GET /hello.txt HTTP/1.1", "200 OK", plain, 5, "hello"},
        {"GET /a%20b.txt HTTP/1.1", "200 OK", plain, 5, "space"},
        {"GET /notes.md?x=1 HTTP/1.1", "200 OK", plain, 7, "# notes"},
        {"GET /link-in HTTP/1.1", "200 OK", plain, 5, "hello"},
        {"GET /PAGE.HTML HTTP/1.1", "200 OK", "text/html; charset=utf-8", 12, "<p>upper</p>"},
        {"GET /sub/../sub HTTP/1.1", "200 OK", "text/html; charset=utf-8", 10, "<p>sub</p>"},
        {"HEAD /hello.txt HTTP/1.1", "200 OK", plain, 5, ""},
        {"HEAD /missing HTTP/1.1", "404 Not Found", plain, 9, ""},
        {"GET /missing HTTP/1.1", "404 Not Found", plain, 9, "Not found"},
        {"GET /folder-index HTTP/1.1", "404 Not Found", plain, 9, "Not found"},
        {"GET /pipe.txt HTTP/1.1", "404 Not Found", plain, 9, "Not found"},
        {"GET /../secret.txt HTTP/1.1", "403 Forbidden", plain, 18, "Outside the folder"},
        {"HEAD /%2e%2e/secret.txt HTTP/1.1", "403 Forbidden", plain, 18, ""},
        {"GET /%00 HTTP/1.1", "403 Forbidden", plain, 18, "Outside the folder"},
        {"POST /hello.txt HTTP/1.1", "405 Method Not Allowed", plain, 17, "Only GET and HEAD"},
        {"DELETE / HTTP/1.1", "405 Method Not Allowed", plain, 17, "Only GET and HEAD"},
        {"get /hello.txt HTTP/1.1", "400 Bad Request", plain, 11, "Bad request"},
        {"GET hello.txt HTTP/1.1", "400 Bad Request", plain, 11, "Bad request"},
        {"GET /hello.txt HTTPS/1.1", "400 Bad Request", plain, 11, "Bad request"},
    };
    // Resolving the folder per request, and once ahead as the server does (which opens plain
    // files in one step), give the same answers.
    for (const bool resolvedAhead : {false, true})
        for (const auto& c : cases) {
            served.root = resolvedAhead ? StaticFiles::resolvedRoot(site.root()) : fs::path();
            const HTTPAnswer reply = ask(c.line);
            EXPECT_EQ(reply.status, c.status) << c.line;
            EXPECT_EQ(reply.contentType, c.type) << c.line;
            EXPECT_EQ(reply.contentLength, c.length) << c.line;
            EXPECT_EQ(reply.body, c.body) << c.line;
            EXPECT_FALSE(reply.file) << c.line;
            EXPECT_EQ(reply.refusedPath, c.status.starts_with("403")) << c.line;
        }
}

// A folder whose own index page is a link leading outside is refused, and the page and the note
// say why; the note never holds the request's path.
TEST_F(AnswerTests, AFolderWhoseIndexPageLeadsOutsideSaysWhy) {
    for (const bool resolvedAhead : {false, true}) {
        served.root = resolvedAhead ? StaticFiles::resolvedRoot(site.root()) : fs::path();
        const HTTPAnswer index = ask("GET /index-out/ HTTP/1.1");
        EXPECT_EQ(index.status, "403 Forbidden");
        EXPECT_EQ(index.body,
                  "This folder's index.html is a link to a file outside the served folder, so it is not served. Put "
                  "a copy of the page in its place, or serve the folder the link leads into.");
        EXPECT_EQ(index.contentLength, index.body.size());
        EXPECT_EQ(index.refusal,
                  "refused a path that left the folder: a folder's index.html is a link to a file outside it");
        const HTTPAnswer outside = ask("GET /../secret.txt HTTP/1.1");
        EXPECT_EQ(outside.body, "Outside the folder");
        EXPECT_EQ(outside.refusal, "refused a path that left the folder");
    }
}

TEST_F(AnswerTests, RefusesRequestsWithoutAFolderOrForAnotherHost) {
    EXPECT_EQ(answer("GET /hello.txt HTTP/1.1\r\nHost: localhost\r\n\r\n", nullptr).status, "400 Bad Request");
    EXPECT_EQ(answer("\r\nGET / HTTP/1.1\r\n\r\n", &served).status, "400 Bad Request");
    EXPECT_EQ(answer("GET /hello.txt HTTP/1.1\r\n\r\n", &served).status, "421 Misdirected Request");
    const HTTPAnswer rebound = ask("GET /hello.txt HTTP/1.1", "attacker.example:8000");
    EXPECT_EQ(rebound.status, "421 Misdirected Request");
    EXPECT_EQ(rebound.body, "Not served under that name");
    EXPECT_EQ(ask("HEAD / HTTP/1.1", "attacker.example").body, "");

    const std::vector<std::pair<std::string, bool>> hosts = {
        {"localhost", true},
        {"LOCALHOST:8000", true},
        {"localhost.", true},
        {"127.0.0.1:80", true},
        {"[::1]:8000", true},
        {"[::1]", true},
        {"myhost", true},
        {"MyHost:1", true},
        {"", false},
        {"evil.localhost", false},
        {"localhost.evil", false},
        {"127.0.0.2", false},
        {"::1", false},
        {"[::1", false},
        {"[::1]x", false},
        {"localhost:80x", false},
        {"localhost:8000:1", false},
        {"10.0.0.1", false},
    };
    for (const auto& [host, served_] : hosts) EXPECT_EQ(isServedHost(host, served.hostNames), served_) << host;
}

TEST_F(AnswerTests, ListsFoldersAndStreamsLargeFiles) {
    const HTTPAnswer listing = ask("GET /docs?\"><a%20href=//evil> HTTP/1.1");
    EXPECT_EQ(listing.status, "200 OK");
    EXPECT_EQ(listing.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(listing.contentLength, listing.body.size());
    EXPECT_EQ(listing.body.find("evil"), std::string::npos);
    const HTTPAnswer listingHead = ask("HEAD /docs HTTP/1.1");
    EXPECT_EQ(listingHead.contentLength, ask("GET /docs HTTP/1.1").body.size());
    EXPECT_EQ(listingHead.body, "");

    const HTTPAnswer big = ask("GET /big.bin HTTP/1.1");
    EXPECT_EQ(big.contentLength, site.big().size());
    EXPECT_EQ(big.body, "");
    ASSERT_TRUE(big.file);
    EXPECT_EQ(big.file->read(0, site.big().size()), site.big());
    const HTTPAnswer bigHead = ask("HEAD /big.bin HTTP/1.1");
    EXPECT_EQ(bigHead.contentLength, site.big().size());
    EXPECT_FALSE(bigHead.file);

    EXPECT_EQ(big.head(),
              "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 307200\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace pellory
