#pragma once
// Which answer goes back for a request, and the bytes of a response head. Synchronous; reads
// the file system (and opens the file to send) but writes nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/net/FileSending.h"

namespace pellory {

// What a running server serves, and under which host names.
struct ServedSite {
    std::filesystem::path folder;
    // Lower case, without brackets or port: the bound address, loopback names, this machine's
    // names and (on the network) its addresses.
    std::vector<std::string> hostNames;
    // The folder resolved (StaticFiles::resolvedRoot), once for the whole run; resolved per
    // request when empty.
    std::filesystem::path root;
};

struct HTTPAnswer {
    // Bodies up to this size are read and sent with the head in one write; larger ones follow
    // it straight from the file, which spares copying them through the program twice.
    static constexpr std::uint64_t inlineBodyLimit = 16 * 1024;

    std::string status;  // "200 OK"
    std::string contentType;
    std::uint64_t contentLength = 0;
    std::string body;                          // what follows the head in memory; empty for HEAD
    std::optional<platform::ServedFile> file;  // a large file's bytes, sent after the head
    bool refusedPath = false;                  // the path left the folder: the caller notes it
    std::string refusal;                       // the note, without the request's path

    // "HTTP/1.1 <status>", Content-Type, Content-Length, Cache-Control and Connection lines, then
    // an empty line.
    std::string head() const;
};

// The answer to a request's text. `site` is absent while nothing is served (400). A folder whose
// index page leads outside it is refused with a page that says so.
HTTPAnswer answer(std::string_view request, const ServedSite* site);

// The answer to a request whose head does not end within the bytes the server reads (431).
HTTPAnswer headTooLarge();

// True when the Host header's value (a port may follow) names one of `hostNames`.
bool isServedHost(std::string_view host, const std::vector<std::string>& hostNames);

}  // namespace pellory
