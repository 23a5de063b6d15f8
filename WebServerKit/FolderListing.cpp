#include "WebServerKit/FolderListing.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include "WebServerKit/StaticFiles.h"

namespace pellory::FolderListing {

namespace fs = std::filesystem;

namespace {

bool staysInPath(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

// A name as text on the page: bytes that are not UTF-8 (Linux allows any) become U+FFFD.
std::string shownName(const std::string& name) {
    if (StaticFiles::isValidUTF8(name)) return name;
    std::string text;
    icu::UnicodeString::fromUTF8(name).toUTF8String(text);
    return text;
}

// The sort key: the name case-folded, as UTF-8 (whose byte order is code point order).
std::string foldedName(const std::string& name) {
    const bool ascii = std::ranges::all_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string folded = name;
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return folded;
    }
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    text.foldCase();
    std::string folded;
    text.toUTF8String(folded);
    return folded;
}

}  // namespace

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string pathEncoded(std::string_view name) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (staysInPath(byte)) {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        }
    }
    return out;
}

std::string page(const fs::path& folder, const fs::path& root) {
    struct Entry {
        std::string name;
        std::string folded;
    };
    std::vector<Entry> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        std::string folded = foldedName(name);
        entries.push_back({std::move(name), std::move(folded)});
    }
    std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) { return a.folded < b.folded; });

    // The base is the folder's own place under the root, so a request's text never reaches a link.
    std::string base = "/";
    const fs::path relative = folder.lexically_relative(root);
    for (const auto& part : relative) {
        const std::string piece = part.string();
        if (piece.empty() || piece == ".") continue;
        base += pathEncoded(piece) + "/";
    }

    const std::string title = escaped(shownName(folder.filename().string()));
    std::string html;
    html.reserve(256 + entries.size() * 64);
    html += "<!doctype html><meta charset=utf-8><title>" + title + "</title>";
    html += "<style>body{font:14px system-ui,sans-serif;margin:2rem;max-width:40rem}";
    html += "a{display:block;padding:.25rem 0}</style>";
    html += "<h1>" + title + "</h1>";
    for (const auto& entry : entries) {
        html += "<a href=\"" + escaped(base + pathEncoded(entry.name)) + "\">";
        html += escaped(shownName(entry.name)) + "</a>";
    }
    return html;
}

}  // namespace pellory::FolderListing
