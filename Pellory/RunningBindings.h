#pragma once
// What the running copy of Pellory says of the keyboard shortcuts it holds, asked for over the
// single-instance socket by a probe that finds its combinations taken: the copy's process and,
// for each enabled shortcut, the combination and what it does.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CoreKit/bindings/HotkeySpec.h"
#include "CoreKit/bindings/Mapping.h"

namespace pellory {

struct RunningBindings {
    struct Binding {
        HotkeySpec combination;
        std::string description;  // "Name → action", or the action alone for an unnamed binding
        friend bool operator==(const Binding&, const Binding&) = default;
    };
    std::int64_t pid = 0;
    std::vector<Binding> bindings;  // by key code, then modifiers

    // The shortcuts a hotkey engine would hold for `mappings`.
    static RunningBindings of(std::int64_t pid, const std::vector<Mapping>& mappings);
    // "pid <n>", then one "key <keyCode> <modifiers> <description>" line per binding; a line
    // break in a description travels as a space.
    std::string encoded() const;
    // Nothing when the text is not such an answer (an older copy answers nothing at all).
    static std::optional<RunningBindings> decode(std::string_view text);
    // The description of the binding on `combination`; nothing when it binds none.
    std::optional<std::string> describe(const HotkeySpec& combination) const;

    friend bool operator==(const RunningBindings&, const RunningBindings&) = default;
};

}  // namespace pellory
