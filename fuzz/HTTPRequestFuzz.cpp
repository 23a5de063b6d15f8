// A request's text as a client sends it: whatever the request line parser accepts is well formed,
// and no path, however it is escaped, resolves to anything but "not found" or "forbidden" in a
// folder where nothing exists.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "WebServerKit/HTTPAnswer.h"
#include "WebServerKit/HTTPRequestLine.h"
#include "WebServerKit/StaticFiles.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory;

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
            FUZZ_CHECK(StaticFiles::isValidUTF8(*decoded));
        if (const auto relative = StaticFiles::plainRelativePath(line->path)) {
            FUZZ_CHECK(relative->is_relative());
            for (const auto& part : *relative) FUZZ_CHECK(part != ".." && part != ".");
        }
        const auto resolved = StaticFiles::resolve(line->path, "/nonexistent-pellory-fuzz/site");
        FUZZ_CHECK((std::holds_alternative<StaticFiles::Resolution::NotFound>(resolved) ||
                    std::holds_alternative<StaticFiles::Resolution::Forbidden>(resolved)));
    }
    if (auto host = HTTPHead::header(text, "Host")) {
        FUZZ_CHECK(host->find('\n') == std::string_view::npos);
        isServedHost(*host, {"localhost", "127.0.0.1", "::1"});
    }
    return 0;
}
