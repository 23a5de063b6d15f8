#pragma once
// Bindings the probe tests write as the user's bindings document.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "CoreKit/bindings/BindingCoding.h"
#include "CoreKit/bindings/Mapping.h"

namespace pellory::testing {

// Ctrl+Alt and the key, toggling keep awake.
inline Mapping shortcut(std::string name, std::uint16_t keyCode, bool enabled) {
    return Mapping{.id = platform::UUID::random(),
                   .name = std::move(name),
                   .trigger = HotkeySpec{.keyCode = keyCode, .modifiers = Modifiers(12)},
                   .action = ActionSpec::toggleAwake(),
                   .isEnabled = enabled,
                   .scope = std::nullopt};
}

inline std::string bindingsDocument(const std::vector<Mapping>& mappings) {
    auto list = nlohmann::json::array();
    for (const auto& mapping : mappings) list.push_back(encode(mapping));
    return nlohmann::json{{"schemaVersion", 1}, {"mappings", list}}.dump();
}

}  // namespace pellory::testing
