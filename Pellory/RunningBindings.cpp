#include "Pellory/RunningBindings.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <tuple>

#include "HotkeyEngine/HotkeyTable.h"

namespace pellory {
namespace {

template <class Integer>
std::optional<Integer> integerAt(std::string_view& rest) {
    Integer value{};
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc{} || end == rest.data()) return std::nullopt;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    return value;
}

bool consumePrefix(std::string_view& rest, std::string_view expected) {
    if (!rest.starts_with(expected)) return false;
    rest.remove_prefix(expected.size());
    return true;
}

std::string onOneLine(std::string text) {
    std::ranges::replace(text, '\n', ' ');
    std::ranges::replace(text, '\r', ' ');
    return text;
}

}  // namespace

RunningBindings RunningBindings::of(std::int64_t pid, const std::vector<Mapping>& mappings) {
    RunningBindings running{.pid = pid, .bindings = {}};
    const HotkeyTable table(mappings);
    for (const auto& [combination, mapping] : table.entries()) {
        const std::string action = mapping.action.displayString();
        running.bindings.push_back({combination, mapping.name.empty() ? action : mapping.name + " → " + action});
    }
    std::ranges::sort(running.bindings, [](const Binding& a, const Binding& b) {
        return std::tie(a.combination.keyCode, a.combination.modifiers.rawValue) <
               std::tie(b.combination.keyCode, b.combination.modifiers.rawValue);
    });
    return running;
}

std::string RunningBindings::encoded() const {
    std::string text = fmt::format("pid {}\n", pid);
    for (const auto& binding : bindings)
        text += fmt::format("key {} {} {}\n", binding.combination.keyCode, binding.combination.modifiers.rawValue,
                            onOneLine(binding.description));
    return text;
}

std::optional<RunningBindings> RunningBindings::decode(std::string_view text) {
    RunningBindings running;
    bool first = true;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (first) {
            first = false;
            const auto pid = consumePrefix(line, "pid ") ? integerAt<std::int64_t>(line) : std::nullopt;
            if (!pid || *pid <= 0 || !line.empty()) return std::nullopt;
            running.pid = *pid;
            continue;
        }
        if (!consumePrefix(line, "key ")) return std::nullopt;
        const auto keyCode = integerAt<std::uint16_t>(line);
        if (!keyCode || !consumePrefix(line, " ")) return std::nullopt;
        const auto modifiers = integerAt<std::int64_t>(line);
        if (!modifiers || !consumePrefix(line, " ")) return std::nullopt;
        running.bindings.push_back({HotkeySpec{*keyCode, Modifiers(*modifiers)}, std::string(line)});
    }
    if (first) return std::nullopt;
    return running;
}

std::optional<std::string> RunningBindings::describe(const HotkeySpec& combination) const {
    const auto found = std::ranges::find(bindings, combination, &Binding::combination);
    if (found == bindings.end()) return std::nullopt;
    return found->description;
}

}  // namespace pellory
