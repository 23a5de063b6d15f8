#include "WebServerKit/HTTPAnswer.h"

#include <algorithm>
#include <cerrno>
#include <variant>

#include "CoreKit/foundation/Overloaded.h"
#include "WebServerKit/FolderListing.h"
#include "WebServerKit/HTTPRequestLine.h"
#include "WebServerKit/StaticFiles.h"

namespace pellory {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view plainText = "text/plain; charset=utf-8";

HTTPAnswer textAnswer(std::string status, std::string_view text, bool headOnly) {
    HTTPAnswer reply{.status = std::move(status), .contentType = std::string(plainText), .contentLength = text.size()};
    if (!headOnly) reply.body = text;
    return reply;
}

std::string lowerCased(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return out;
}

}  // namespace

std::string HTTPAnswer::head() const {
    std::string text = "HTTP/1.1 " + status + "\r\n";
    text += "Content-Type: " + contentType + "\r\n";
    text += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    text += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    return text;
}

HTTPAnswer headTooLarge() {
    return textAnswer("431 Request Header Fields Too Large", "Request header fields too large", false);
}

bool isServedHost(std::string_view host, const std::vector<std::string>& hostNames) {
    std::string_view name = host;
    if (name.starts_with('[')) {
        const auto close = name.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view rest = name.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return false;
        name = name.substr(1, close - 1);
    } else if (const auto colon = name.find(':'); colon != std::string_view::npos) {
        const std::string_view port = name.substr(colon + 1);
        if (!std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return false;
        name = name.substr(0, colon);
    }
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.empty()) return false;
    const std::string wanted = lowerCased(name);
    return std::ranges::find(hostNames, wanted) != hostNames.end();
}

HTTPAnswer answer(std::string_view request, const ServedSite* site) {
    const auto line = HTTPRequestLine::parse(request);
    if (!line || !site) return textAnswer("400 Bad Request", "Bad request", false);
    const bool headOnly = line->method == "HEAD";
    // A page elsewhere can point a name of its own at this machine; only our names are served.
    const auto host = HTTPHead::header(request, "Host");
    if (!host || !isServedHost(*host, site->hostNames))
        return textAnswer("421 Misdirected Request", "Not served under that name", headOnly);
    if (line->method != "GET" && !headOnly) return textAnswer("405 Method Not Allowed", "Only GET and HEAD", false);

    const fs::path root = site->root.empty() ? StaticFiles::resolvedRoot(site->folder) : site->root;

    const auto fileAnswer = [&](const fs::path& url, platform::ServedFile opened) {
        HTTPAnswer reply{.status = "200 OK",
                         .contentType = std::string(StaticFiles::contentType(url)),
                         .contentLength = opened.size()};
        if (headOnly) return reply;
        if (opened.size() <= HTTPAnswer::inlineBodyLimit) {
            reply.body = opened.read(0, static_cast<std::size_t>(opened.size()));
            reply.contentLength = reply.body.size();
        } else {
            reply.file = std::move(opened);
        }
        return reply;
    };

    // Most requests name a plain file below the folder with no link on the way: one open both
    // confines and finds it. Folders, links and misses take the full resolution.
    if (!site->root.empty()) {
        if (const auto relative = StaticFiles::plainRelativePath(line->path)) {
            const fs::path url = root / *relative;
            if (auto opened = platform::openForServingWithoutLinks(url)) return fileAnswer(url, std::move(*opened));
        }
    }

    return std::visit(
        Overloaded{
            [&](const StaticFiles::Resolution::Forbidden& refused) {
                // Its own index page leading outside is no mistake in the address: the
                // page says what to change.
                const std::string why = refused.index.empty()
                                            ? std::string("Outside the folder")
                                            : "This folder's " + refused.index +
                                                  " is a link to a file outside the served folder, so it is not "
                                                  "served. Put a copy of the page in its place, or serve the folder "
                                                  "the link leads into.";
                HTTPAnswer reply = textAnswer("403 Forbidden", why, headOnly);
                reply.refusedPath = true;
                reply.refusal = refused.index.empty() ? std::string("refused a path that left the folder")
                                                      : "refused a path that left the folder: a folder's " +
                                                            refused.index + " is a link to a file outside it";
                return reply;
            },
            [&](const StaticFiles::Resolution::NotFound&) {
                return textAnswer("404 Not Found", "Not found", headOnly);
            },
            [&](const StaticFiles::Resolution::Directory& folder) {
                std::string page = FolderListing::page(folder.url, root);
                HTTPAnswer reply{
                    .status = "200 OK", .contentType = "text/html; charset=utf-8", .contentLength = page.size()};
                if (!headOnly) reply.body = std::move(page);
                return reply;
            },
            [&](const StaticFiles::Resolution::File& file) {
                // Opening never reads: a HEAD learns the length without touching the bytes.
                // The path is resolved: a link put on it since is not followed.
                auto opened = platform::openForServingWithoutLinks(file.url);
                if (!opened && opened.error() == ENOSYS) opened = platform::openForServing(file.url);
                if (!opened) return textAnswer("404 Not Found", "Not found", headOnly);
                HTTPAnswer reply{.status = "200 OK",
                                 .contentType = std::string(StaticFiles::contentType(file.url)),
                                 .contentLength = opened->size()};
                if (headOnly) return reply;
                if (opened->size() <= HTTPAnswer::inlineBodyLimit) {
                    reply.body = opened->read(0, static_cast<std::size_t>(opened->size()));
                    reply.contentLength = reply.body.size();
                } else {
                    reply.file = std::move(*opened);
                }
                return reply;
            },
        },
        StaticFiles::resolve(line->path, site->folder, root));
}

}  // namespace pellory
