#include "WebServerKit/StaticFiles.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <system_error>

namespace pellory::StaticFiles {

namespace fs = std::filesystem;

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Lexically normal, without a trailing "/" (but "/" itself stays).
std::string normalText(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// "." and ".." removed, then symbolic links resolved; the part that does not exist is kept as
// written. Empty when the existing part cannot be resolved (a loop, no permission).
std::optional<std::string> resolvedText(const fs::path& path) {
    const std::string normal = normalText(path);
    // Most paths asked for exist: one realpath resolves them without walking the parts twice.
    if (char* real = ::realpath(normal.c_str(), nullptr)) {
        std::string text(real);
        std::free(real);
        return text;
    }
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(fs::path(normal), error);
    if (error) return std::nullopt;
    return normalText(resolved);
}

bool isInside(const std::string& candidate, const std::string& root) {
    if (candidate == root) return true;
    const std::string prefix = root.ends_with('/') ? root : root + "/";
    return candidate.starts_with(prefix);
}

}  // namespace

bool isValidUTF8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t value = 0;
        char32_t least = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, value = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, value = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, value = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (bytes.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return bytes;
}

fs::path resolvedRoot(const fs::path& folder) {
    auto root = resolvedText(folder);
    return root ? fs::path(*root) : fs::path();
}

Resolved resolve(std::string_view requestPath, const fs::path& folder) {
    return resolve(requestPath, folder, resolvedRoot(folder));
}

Resolved resolve(std::string_view requestPath, const fs::path& folder, const fs::path& root) {
    const auto query = requestPath.find('?');
    if (query != std::string_view::npos) requestPath = requestPath.substr(0, query);
    const auto decoded = percentDecoded(requestPath);
    if (!decoded || decoded->find('\0') != std::string::npos) return Resolution::Forbidden{};

    if (root.empty()) return Resolution::NotFound{};
    // Joined as text: a decoded path that begins with "//" must stay relative to the folder.
    const auto candidate = resolvedText(fs::path(folder.string() + "/" + *decoded));
    if (!candidate) return Resolution::NotFound{};
    if (!isInside(*candidate, root.string())) return Resolution::Forbidden{};

    std::error_code error;
    const fs::file_status status = fs::status(*candidate, error);
    if (error || !fs::exists(status)) return Resolution::NotFound{};
    if (!fs::is_directory(status)) return Resolution::File{fs::path(*candidate)};
    // The index page is a path like any other: a link is followed only to a file inside the folder.
    for (const char* index : {"index.html", "index.htm"}) {
        if (!fs::exists(fs::symlink_status(fs::path(*candidate) / index, error))) continue;
        const auto page = resolvedText(fs::path(*candidate) / index);
        if (!page || !fs::exists(fs::status(*page, error))) continue;
        if (!isInside(*page, root.string())) return Resolution::Forbidden{index};
        return Resolution::File{fs::path(*page)};
    }
    return Resolution::Directory{fs::path(*candidate)};
}

std::optional<fs::path> plainRelativePath(std::string_view requestPath) {
    const auto query = requestPath.find('?');
    if (query != std::string_view::npos) requestPath = requestPath.substr(0, query);
    auto decoded = percentDecoded(requestPath);
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    const auto start = decoded->find_first_not_of('/');
    if (start == std::string::npos) return std::nullopt;
    const fs::path relative = fs::path(decoded->substr(start)).lexically_normal();
    const auto first = relative.begin();
    if (first == relative.end() || *first == ".." || *first == "." || relative.empty()) return std::nullopt;
    return relative;
}

std::string_view contentType(const fs::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> table{{
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"json", "application/json; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"ico", "image/x-icon"},
        {"pdf", "application/pdf"},
        {"txt", "text/plain; charset=utf-8"},
        {"md", "text/plain; charset=utf-8"},
        {"xml", "application/xml; charset=utf-8"},
        {"wasm", "application/wasm"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
        {"mp4", "video/mp4"},
        {"webm", "video/webm"},
        {"mp3", "audio/mpeg"},
    }};
    for (const auto& [key, type] : table)
        if (key == extension) return type;
    return "application/octet-stream";
}

}  // namespace pellory::StaticFiles
