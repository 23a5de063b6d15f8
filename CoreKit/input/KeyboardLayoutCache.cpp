#include "CoreKit/input/KeyboardLayoutCache.h"

#include <locale.h>
#include <wctype.h>
#include <clocale>
#include <cwctype>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/keyboard/KeyboardLayout.h"

namespace pellory::KeyboardLayoutCache {

namespace {

using Legends = std::unordered_map<std::uint16_t, std::string>;

struct Cache {
    std::mutex lock;
    Legends legends;
    bool isLoaded = false;
};

// Never destroyed: tap threads may still name keys while the process exits.
Cache& cache() {
    static Cache& instance = *new Cache;
    return instance;
}

// Code points of well-formed UTF-8; a malformed byte stands for itself (as U+FFFD would lose it).
std::vector<char32_t> decodeUTF8(std::string_view text) {
    std::vector<char32_t> result;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        bool valid = length != 0 && i + static_cast<std::size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (!valid) {
            result.push_back(0x80000000u | lead);  // marks a raw byte
            ++i;
            continue;
        }
        result.push_back(cp);
        i += static_cast<std::size_t>(length);
    }
    return result;
}

void appendUTF8(std::string& out, char32_t cp) {
    if (cp & 0x80000000u) {
        out += static_cast<char>(cp & 0xFF);
    } else if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Unicode White_Space: spaces, tabs and every kind of line end.
bool isWhiteSpace(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// The C.UTF-8 locale's case tables, independent of the process's own locale.
locale_t unicodeLocale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

std::string upperCased(const std::vector<char32_t>& codePoints) {
    const locale_t locale = unicodeLocale();
    std::string out;
    for (char32_t cp : codePoints) {
        if (cp == 0xDF) {  // ß has no single upper-case letter
            out += "SS";
            continue;
        }
        if (!(cp & 0x80000000u)) {
            if (locale)
                cp = static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), locale));
            else if (cp >= 'a' && cp <= 'z')
                cp -= 0x20;
        }
        appendUTF8(out, cp);
    }
    return out;
}

std::optional<std::string> translate(const platform::KeyboardLayout& layout, std::uint16_t keyCode) {
    auto text = layout.displayText(keyCode);
    if (!text || text->empty()) return std::nullopt;
    const auto codePoints = decodeUTF8(*text);
    bool blank = true;
    for (char32_t cp : codePoints)
        if (!isWhiteSpace(cp)) blank = false;
    if (blank) return std::nullopt;
    return upperCased(codePoints);
}

Legends readCurrentLayout() {
    Legends legends;
    const auto layout = platform::keyboardLayouts()->currentLayout();
    if (!layout) return legends;
    for (std::uint16_t code = 0; code <= 127; ++code)
        if (auto legend = translate(*layout, code)) legends.emplace(code, *std::move(legend));
    return legends;
}

void store(Legends legends) {
    auto& state = cache();
    std::lock_guard guard(state.lock);
    state.legends = std::move(legends);
    state.isLoaded = true;
}

std::optional<std::string> find(const Legends& legends, std::uint16_t keyCode) {
    auto it = legends.find(keyCode);
    if (it == legends.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::optional<std::string> character(std::uint16_t keyCode) {
    auto& state = cache();
    {
        std::lock_guard guard(state.lock);
        if (state.isLoaded) return find(state.legends, keyCode);
    }
    if (!platform::mainQueue().isMainThread()) return std::nullopt;
    auto legends = readCurrentLayout();
    auto result = find(legends, keyCode);
    store(std::move(legends));
    return result;
}

void refresh() { store(readCurrentLayout()); }

void startObserving() {
    refresh();
    // Its connection is dropped on purpose: the backend keeps calling for as long as it lives.
    platform::keyboardLayouts()->observeChanges([] { refresh(); });
}

void resetForTesting() {
    auto& state = cache();
    std::lock_guard guard(state.lock);
    state.legends.clear();
    state.isLoaded = false;
}

}  // namespace pellory::KeyboardLayoutCache
