// A request's text as a client sends it: whatever the request line parser accepts is well formed,
// no path, however it is escaped, resolves to anything but "not found" or "forbidden" in a folder
// where nothing exists, and none resolves to a file outside a folder whose links point out.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>

#include "WebServerKit/HTTPAnswer.h"
#include "WebServerKit/HTTPRequestLine.h"
#include "WebServerKit/StaticFiles.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory;

namespace {

namespace fs = std::filesystem;

// A small shared folder beside a secret, with index pages and links that reach for it; removed
// when the run ends.
struct LinkedSite {
    fs::path top;
    fs::path site;
    LinkedSite() {
        char pattern[] = "/tmp/pellory-http-fuzz-XXXXXX";
        top = fs::canonical(::mkdtemp(pattern));
        site = top / "site";
        fs::create_directories(site / "sub");
        fs::create_directories(site / "index-out");
        fs::create_directories(site / "index-in");
        std::ofstream(top / "secret.txt") << "secret";
        std::ofstream(site / "hello.txt") << "hello";
        std::ofstream(site / "sub" / "index.html") << "sub";
        fs::create_symlink("../../secret.txt", site / "index-out" / "index.html");
        fs::create_symlink("../hello.txt", site / "index-in" / "index.html");
        fs::create_symlink("../secret.txt", site / "link-out");
        fs::create_symlink("..", site / "up");
    }
    ~LinkedSite() {
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }
};

const fs::path& linkedSite() {
    static const LinkedSite linked;
    return linked.site;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto line = HTTPRequestLine::parse(text)) {
        FUZZ_CHECK(line->path.starts_with('/'));
        FUZZ_CHECK(!line->method.empty());
        for (const char c : line->method) FUZZ_CHECK(c != ' ' && !(c >= 'a' && c <= 'z'));
        FUZZ_CHECK(line->path.find(' ') == std::string::npos);
        FUZZ_CHECK(line->path.find("\r\n") == std::string::npos);
        FUZZ_CHECK(HTTPRequestLine::parse(line->method + " " + line->path + " HTTP/1.1\r\n") == line);

        if (const auto decoded = StaticFiles::percentDecoded(line->path))
            FUZZ_CHECK(decoded->size() <= line->path.size());
        if (const auto relative = StaticFiles::plainRelativePath(line->path)) {
            FUZZ_CHECK(relative->is_relative());
            for (const auto& part : *relative) FUZZ_CHECK(part != ".." && part != ".");
        }
        const auto resolved = StaticFiles::resolve(line->path, "/nonexistent-pellory-fuzz/site");
        FUZZ_CHECK((std::holds_alternative<StaticFiles::Resolution::NotFound>(resolved) ||
                    std::holds_alternative<StaticFiles::Resolution::Forbidden>(resolved)));
        const auto linked = StaticFiles::resolve(line->path, linkedSite());
        if (const auto* file = std::get_if<StaticFiles::Resolution::File>(&linked))
            FUZZ_CHECK(file->url.string().starts_with(linkedSite().string() + "/"));
        if (const auto* folder = std::get_if<StaticFiles::Resolution::Directory>(&linked))
            FUZZ_CHECK(folder->url == linkedSite() || folder->url.string().starts_with(linkedSite().string() + "/"));
    }
    if (auto host = HTTPHead::header(text, "Host")) {
        FUZZ_CHECK(host->find('\n') == std::string_view::npos);
        isServedHost(*host, {"localhost", "127.0.0.1", "::1"});
    }
    return 0;
}
