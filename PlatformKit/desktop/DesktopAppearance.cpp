#include "PlatformKit/desktop/DesktopAppearance.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "PlatformKit/files/Files.h"

namespace pellory::platform {

namespace {

std::string lowered(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The value of `key` in `[group]` of an INI-style file, the last one written winning.
std::optional<std::string> iniValue(std::string_view ini, std::string_view group, std::string_view key) {
    std::optional<std::string> found;
    bool inGroup = false;
    while (!ini.empty()) {
        const auto end = ini.find('\n');
        std::string_view line = trimmed(ini.substr(0, end));
        ini = end == std::string_view::npos ? std::string_view() : ini.substr(end + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            inGroup = line.size() == group.size() + 2 && line.back() == ']' && line.substr(1, group.size()) == group;
            continue;
        }
        const auto equals = line.find('=');
        if (!inGroup || equals == std::string_view::npos) continue;
        if (trimmed(line.substr(0, equals)) == key) found = std::string(trimmed(line.substr(equals + 1)));
    }
    return found;
}

std::vector<std::string> desktopNames(std::string_view value) {
    std::vector<std::string> names;
    while (!value.empty()) {
        const auto colon = value.find(':');
        if (auto name = trimmed(value.substr(0, colon)); !name.empty()) names.push_back(lowered(name));
        value = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
    }
    return names;
}

bool has(const std::vector<std::string>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

ColorScheme fromFile(const std::filesystem::path& file, ColorScheme (*reader)(std::string_view)) {
    auto contents = files::readFile(file, files::largestSettingsFile);
    if (!contents) return ColorScheme::unknown;
    return reader(*contents);
}

struct PortalSlot {
    std::mutex mutex;
    std::shared_ptr<PortalColorScheme> scheme;
};

PortalSlot& portalSlot() {
    static auto& slot = *new PortalSlot;
    return slot;
}

ColorScheme schemeOf(const DesktopAppearanceSources& sources, ColorScheme (*gtkReader)(std::string_view)) {
    const auto desktops = desktopNames(sources.currentDesktop);
    if (sources.portalColorScheme == 1u) return ColorScheme::dark;
    if (sources.portalColorScheme == 2u) return ColorScheme::light;
    const bool kde = has(desktops, "kde");
    if (kde || desktops.empty())
        if (auto scheme = fromFile(sources.configHome / "kdeglobals", kdeGlobalsScheme); scheme != ColorScheme::unknown)
            return scheme;
    if (!kde)
        for (const char* folder : {"gtk-4.0", "gtk-3.0"})
            if (auto scheme = fromFile(sources.configHome / folder / "settings.ini", gtkReader);
                scheme != ColorScheme::unknown)
                return scheme;
    return ColorScheme::unknown;
}

}  // namespace

void installPortalColorScheme(std::shared_ptr<PortalColorScheme> scheme) {
    std::shared_ptr<PortalColorScheme> previous;
    auto& slot = portalSlot();
    std::lock_guard lock(slot.mutex);
    previous = std::exchange(slot.scheme, std::move(scheme));
}

std::shared_ptr<PortalColorScheme> installedPortalColorScheme() {
    auto& slot = portalSlot();
    std::lock_guard lock(slot.mutex);
    return slot.scheme;
}

ColorScheme gtkSettingsScheme(std::string_view ini) {
    if (auto prefer = iniValue(ini, "Settings", "gtk-application-prefer-dark-theme")) {
        const std::string value = lowered(*prefer);
        if (value == "1" || value == "true") return ColorScheme::dark;
    }
    return gtkThemeScheme(ini);
}

ColorScheme gtkThemeScheme(std::string_view ini) {
    if (auto theme = iniValue(ini, "Settings", "gtk-theme-name"); theme && !theme->empty())
        return lowered(*theme).find("dark") != std::string::npos ? ColorScheme::dark : ColorScheme::light;
    return ColorScheme::unknown;
}

ColorScheme kdeGlobalsScheme(std::string_view ini) {
    // The window background of the colour scheme, "r,g,b": what Plasma's panels are drawn in.
    if (auto background = iniValue(ini, "Colors:Window", "BackgroundNormal")) {
        int channels[3] = {-1, -1, -1};
        std::string_view rest = *background;
        for (int& channel : channels) {
            const auto comma = rest.find(',');
            const std::string part(trimmed(rest.substr(0, comma)));
            char* end = nullptr;
            const long value = std::strtol(part.c_str(), &end, 10);
            if (part.empty() || *end != '\0' || value < 0 || value > 255) break;
            channel = static_cast<int>(value);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        if (channels[2] >= 0) {
            const double luminance = 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2];
            return luminance < 128 ? ColorScheme::dark : ColorScheme::light;
        }
    }
    if (auto scheme = iniValue(ini, "General", "ColorScheme"); scheme && !scheme->empty())
        return lowered(*scheme).find("dark") != std::string::npos ? ColorScheme::dark : ColorScheme::light;
    return ColorScheme::unknown;
}

ColorScheme panelColorScheme(const DesktopAppearanceSources& sources) {
    const auto desktops = desktopNames(sources.currentDesktop);
    // GNOME Shell draws its top bar dark whatever the colour scheme; its classic session does not.
    if (has(desktops, "gnome") && !has(desktops, "gnome-classic") && !has(desktops, "gnome-flashback"))
        return ColorScheme::dark;
    // Panels take the theme itself: GTK's prefer-dark setting asks it of applications only.
    return schemeOf(sources, gtkThemeScheme);
}

ColorScheme windowColorScheme(const DesktopAppearanceSources& sources) { return schemeOf(sources, gtkSettingsScheme); }

std::vector<std::filesystem::path> iconFolders() {
    std::vector<std::filesystem::path> folders;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        folders.push_back(std::filesystem::path(data) / "icons");
    else if (const char* home = std::getenv("HOME"); home && *home)
        folders.push_back(std::filesystem::path(home) / ".local/share/icons");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view rest = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (!folder.empty() && folder.front() == '/') folders.push_back(std::filesystem::path(folder) / "icons");
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return folders;
}

bool isSymbolicIconInstalled(std::string_view name, const std::vector<std::filesystem::path>& folders) {
    const std::string file = std::string(name) + ".svg";
    for (const auto& folder : folders) {
        std::error_code error;
        if (std::filesystem::is_regular_file(folder / "hicolor" / "symbolic" / "apps" / file, error)) return true;
    }
    return false;
}

DesktopAppearanceSources currentDesktopAppearance() {
    DesktopAppearanceSources sources;
    if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP")) sources.currentDesktop = desktop;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        sources.configHome = config;
    else if (const char* home = std::getenv("HOME"); home && *home)
        sources.configHome = std::filesystem::path(home) / ".config";
    if (const auto portal = installedPortalColorScheme()) sources.portalColorScheme = portal->value();
    return sources;
}

}  // namespace pellory::platform
