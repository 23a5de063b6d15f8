#pragma once
// Whether a press of Escape closes the key window. The app's key monitor fills a Context from
// the key-down and the key window; everything that could want the key itself wins over closing.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pellory::EscapeRule {

inline constexpr std::uint16_t escapeKeyCode = 53;
inline constexpr std::string_view settingsWindowIdentifier = "pellory-settings";

// The windows Escape may close: settings, welcome, notepad and vault.
const std::set<std::string, std::less<>>& closableWindows();

struct Context {
    std::uint16_t keyCode = 0;
    bool hasModifiers = false;  // shift, control, option or command; not caps lock or fn
    std::optional<std::string> windowIdentifier;
    bool hasSheet = false;
    bool isRecordingShortcut = false;
    bool hasMarkedText = false;

    friend bool operator==(const Context&, const Context&) = default;
};

bool shouldClose(const Context& context);

}  // namespace pellory::EscapeRule
