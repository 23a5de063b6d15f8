#pragma once
// The stored JSON form of bindings and of the values inside them, and of generic JSON values.
// Reading ignores keys a record does not define, takes tagged unions by their one case key and
// never repairs: any failure fails the whole value.
#include <nlohmann/json_fwd.hpp>

#include <expected>

#include "CoreKit/bindings/ActionSpec.h"
#include "CoreKit/bindings/FanPreset.h"
#include "CoreKit/bindings/GestureScope.h"
#include "CoreKit/bindings/GestureSpec.h"
#include "CoreKit/bindings/HotkeySpec.h"
#include "CoreKit/bindings/Mapping.h"
#include "CoreKit/bindings/MouseGestureSpec.h"
#include "CoreKit/bindings/Trigger.h"
#include "CoreKit/foundation/DecodingError.h"
#include "CoreKit/foundation/JSONValue.h"

namespace pellory {

nlohmann::json encode(const Mapping& mapping);
nlohmann::json encode(const Trigger& trigger);
nlohmann::json encode(const ActionSpec& action);
nlohmann::json encode(const HotkeySpec& spec);
nlohmann::json encode(const GestureSpec& spec);
nlohmann::json encode(const MouseGestureSpec& spec);
nlohmann::json encode(const GestureScope& scope);
nlohmann::json encode(FanPreset preset);
nlohmann::json encode(const JSONValue& value);

std::expected<Mapping, DecodingError> decodeMapping(const nlohmann::json& json);
std::expected<Trigger, DecodingError> decodeTrigger(const nlohmann::json& json);
std::expected<ActionSpec, DecodingError> decodeActionSpec(const nlohmann::json& json);
std::expected<HotkeySpec, DecodingError> decodeHotkeySpec(const nlohmann::json& json);
std::expected<GestureSpec, DecodingError> decodeGestureSpec(const nlohmann::json& json);
std::expected<MouseGestureSpec, DecodingError> decodeMouseGestureSpec(const nlohmann::json& json);
std::expected<GestureScope, DecodingError> decodeGestureScope(const nlohmann::json& json);
// Also takes the legacy "boost" as boost50.
std::expected<FanPreset, DecodingError> decodeFanPreset(const nlohmann::json& json);
// Fails only for what is no JSON value at all, or for nesting deeper than JSONValue keeps.
std::expected<JSONValue, DecodingError> decodeJSONValue(const nlohmann::json& json);

}  // namespace pellory
