#include "CoreKit/bindings/BindingCoding.h"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "CoreKit/foundation/JSONCoding.h"

namespace pellory {

using Json = nlohmann::json;

namespace {

constexpr std::string_view payloadKey = "_0";

// Deep enough for anything a newer build could store, shallow enough that the recursive reading,
// writing and destruction of a hostile file cannot exhaust the stack.
constexpr int maximumJSONDepth = 512;

// std::expected::transform, which g++ 12 lacks.
template <class T, class F>
auto mapValue(std::expected<T, DecodingError>&& result, F&& make)
    -> std::expected<std::decay_t<std::invoke_result_t<F, T&&>>, DecodingError> {
    if (!result) return std::unexpected(std::move(result).error());
    return std::invoke(std::forward<F>(make), *std::move(result));
}

template <class E>
std::expected<E, DecodingError> enumValue(const Json& value, std::string_view what, std::string_view typeName,
                                          std::optional<E> (*named)(std::string_view)) {
    auto text = json::stringValue(value, what);
    if (!text) return std::unexpected(text.error());
    if (auto result = named(*text)) return *result;
    return std::unexpected(DecodingError::corrupted(fmt::format("There is no {} called \"{}\".", typeName, *text)));
}

template <class E>
std::expected<E, DecodingError> enumMember(const Json& object, std::string_view key, std::string_view typeName,
                                           std::optional<E> (*named)(std::string_view)) {
    auto found = json::member(object, key);
    if (!found) return std::unexpected(found.error());
    return enumValue(**found, fmt::format("\"{}\"", key), typeName, named);
}

Json encodeJSONNumber(double number) {
    // Integral values within the exactly representable range are written as integers, as the
    // platform's writer does, so that "8" stays 8 rather than becoming 8.0.
    constexpr double exactLimit = 9007199254740992.0;  // 2^53
    if (std::trunc(number) == number && std::fabs(number) <= exactLimit && !(number == 0 && std::signbit(number)))
        return static_cast<std::int64_t>(number);
    return number;
}

std::expected<JSONValue, DecodingError> decodeJSONValueAt(const Json& value, int depth) {
    if (depth > maximumJSONDepth)
        return std::unexpected(
            DecodingError::corrupted(fmt::format("The value is nested more than {} levels deep.", maximumJSONDepth)));
    switch (value.type()) {
    case Json::value_t::null: return JSONValue{JSONValue::Null{}};
    case Json::value_t::boolean: return JSONValue{JSONValue::Bool{value.get<bool>()}};
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return JSONValue{JSONValue::Number{value.get<double>()}};
    case Json::value_t::string: return JSONValue{JSONValue::String{value.get<std::string>()}};
    case Json::value_t::array: {
        JSONValue::Array array;
        array.elements.reserve(value.size());
        for (const auto& element : value) {
            auto decoded = decodeJSONValueAt(element, depth + 1);
            if (!decoded) return std::unexpected(decoded.error());
            array.elements.push_back(*std::move(decoded));
        }
        return JSONValue{std::move(array)};
    }
    case Json::value_t::object: {
        JSONValue::Object object;
        for (const auto& [key, member] : value.items()) {
            auto decoded = decodeJSONValueAt(member, depth + 1);
            if (!decoded) return std::unexpected(decoded.error());
            object.members.emplace(key, *std::move(decoded));
        }
        return JSONValue{std::move(object)};
    }
    case Json::value_t::binary:
    case Json::value_t::discarded: break;
    }
    return std::unexpected(DecodingError::corrupted("Not a JSON value"));
}

}  // namespace

// Writing.

Json encode(const HotkeySpec& spec) { return Json{{"keyCode", spec.keyCode}, {"modifiers", spec.modifiers.rawValue}}; }

Json encode(const GestureSpec& spec) {
    Json object{{"fingerCount", spec.fingerCount}, {"kind", name(spec.kind)}};
    if (spec.direction) object["direction"] = name(*spec.direction);
    return object;
}

Json encode(const MouseGestureSpec& spec) {
    Json strokes = Json::array();
    for (auto stroke : spec.strokes) strokes.push_back(name(stroke));
    return Json{{"strokes", std::move(strokes)}};
}

Json encode(const GestureScope& scope) {
    if (const auto* app = std::get_if<GestureScope::App>(&scope.value))
        return Json{{"app", {{"bundleID", app->bundleID}, {"name", app->name}}}};
    return Json{{"everywhere", Json::object()}};
}

Json encode(const Trigger& trigger) {
    if (const auto* spec = trigger.hotkey()) return Json{{"hotkey", {{payloadKey, encode(*spec)}}}};
    if (const auto* spec = trigger.gesture()) return Json{{"gesture", {{payloadKey, encode(*spec)}}}};
    return Json{{"mouseGesture", {{payloadKey, encode(*trigger.mouseGesture())}}}};
}

Json encode(FanPreset preset) { return name(preset); }

Json encode(const ActionSpec& action) {
    const auto tagged = [](std::string_view caseName, Json payload) { return Json{{caseName, std::move(payload)}}; };
    const auto unnamed = [&](std::string_view caseName, Json payload) {
        return tagged(caseName, Json{{payloadKey, std::move(payload)}});
    };
    using A = ActionSpec;
    if (const auto* a = action.as<A::Window>()) return unnamed("window", name(a->command));
    if (const auto* a = action.as<A::SendKeystroke>()) return unnamed("sendKeystroke", encode(a->keystroke));
    if (const auto* a = action.as<A::LaunchOrActivate>())
        return tagged("launchOrActivate", {{"bundleID", a->bundleID}});
    if (const auto* a = action.as<A::OpenURL>()) return unnamed("openURL", a->url.absoluteString());
    if (const auto* a = action.as<A::RevealFile>()) return tagged("revealFile", {{"path", a->path}});
    if (action.as<A::ToggleAwake>()) return tagged("toggleAwake", Json::object());
    if (const auto* a = action.as<A::System>()) return unnamed("system", name(a->command));
    if (const auto* a = action.as<A::Pomodoro>()) return unnamed("pomodoro", name(a->action));
    if (action.as<A::ShowClipboardHistory>()) return tagged("showClipboardHistory", Json::object());
    if (action.as<A::ShowSelectionBar>()) return tagged("showSelectionBar", Json::object());
    if (action.as<A::ShowNotepad>()) return tagged("showNotepad", Json::object());
    return unnamed("fans", encode(action.as<A::Fans>()->preset));
}

Json encode(const Mapping& mapping) {
    Json object{
        {"id", mapping.id.uuidString()},    {"name", mapping.name},           {"trigger", encode(mapping.trigger)},
        {"action", encode(mapping.action)}, {"isEnabled", mapping.isEnabled},
    };
    if (mapping.scope) object["scope"] = encode(*mapping.scope);
    return object;
}

Json encode(const JSONValue& value) {
    return std::visit(
        [](const auto& payload) -> Json {
            using Case = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Case, JSONValue::Bool>) {
                return payload.value;
            } else if constexpr (std::is_same_v<Case, JSONValue::Number>) {
                return encodeJSONNumber(payload.value);
            } else if constexpr (std::is_same_v<Case, JSONValue::String>) {
                return payload.value;
            } else if constexpr (std::is_same_v<Case, JSONValue::Array>) {
                Json array = Json::array();
                for (const auto& element : payload.elements) array.push_back(encode(element));
                return array;
            } else if constexpr (std::is_same_v<Case, JSONValue::Object>) {
                Json object = Json::object();
                for (const auto& [key, member] : payload.members) object[key] = encode(member);
                return object;
            } else {
                return nullptr;
            }
        },
        value.value);
}

// Reading.

std::expected<HotkeySpec, DecodingError> decodeHotkeySpec(const Json& object) {
    auto keyCode = json::integer(object, "keyCode", 0, 65535);
    if (!keyCode) return std::unexpected(keyCode.error());
    auto modifiers = json::integer(object, "modifiers");
    if (!modifiers) return std::unexpected(modifiers.error());
    return HotkeySpec{static_cast<std::uint16_t>(*keyCode), Modifiers(*modifiers)};
}

std::expected<GestureSpec, DecodingError> decodeGestureSpec(const Json& object) {
    auto fingerCount = json::integer(object, "fingerCount");
    if (!fingerCount) return std::unexpected(fingerCount.error());
    auto kind = enumMember(object, "kind", "gesture kind", &gestureKindNamed);
    if (!kind) return std::unexpected(kind.error());
    GestureSpec spec{*fingerCount, *kind, std::nullopt};
    if (const auto* direction = json::optionalMember(object, "direction")) {
        auto decoded = enumValue(*direction, "\"direction\"", "gesture direction", &gestureDirectionNamed);
        if (!decoded) return std::unexpected(decoded.error());
        spec.direction = *decoded;
    }
    return spec;
}

std::expected<MouseGestureSpec, DecodingError> decodeMouseGestureSpec(const Json& object) {
    auto strokes = json::member(object, "strokes");
    if (!strokes) return std::unexpected(strokes.error());
    if (!(*strokes)->is_array()) return std::unexpected(DecodingError::wrongType("\"strokes\"", "an array"));
    MouseGestureSpec spec;
    for (const auto& element : **strokes) {
        auto stroke = enumValue(element, "a stroke", "gesture direction", &gestureDirectionNamed);
        if (!stroke) return std::unexpected(stroke.error());
        spec.strokes.push_back(*stroke);
    }
    return spec;
}

std::expected<GestureScope, DecodingError> decodeGestureScope(const Json& object) {
    auto entry = json::caseEntry(object, {"everywhere", "app"});
    if (!entry) return std::unexpected(entry.error());
    if (entry->name == "everywhere") return GestureScope::everywhere();
    auto bundleID = json::string(*entry->value, "bundleID");
    if (!bundleID) return std::unexpected(bundleID.error());
    auto appName = json::string(*entry->value, "name");
    if (!appName) return std::unexpected(appName.error());
    return GestureScope::app(*std::move(bundleID), *std::move(appName));
}

std::expected<Trigger, DecodingError> decodeTrigger(const Json& object) {
    auto entry = json::caseEntry(object, {"hotkey", "gesture", "mouseGesture"});
    if (!entry) return std::unexpected(entry.error());
    auto payload = json::member(*entry->value, payloadKey);
    if (!payload) return std::unexpected(payload.error());
    const auto toTrigger = [](auto spec) { return Trigger(std::move(spec)); };
    if (entry->name == "hotkey") return mapValue(decodeHotkeySpec(**payload), toTrigger);
    if (entry->name == "gesture") return mapValue(decodeGestureSpec(**payload), toTrigger);
    return mapValue(decodeMouseGestureSpec(**payload), toTrigger);
}

std::expected<FanPreset, DecodingError> decodeFanPreset(const Json& value) {
    auto text = json::stringValue(value, "the fan preset");
    if (!text) return std::unexpected(text.error());
    // Written by builds that had a single boost level.
    if (*text == "boost") return FanPreset::boost50;
    if (auto preset = fanPresetNamed(*text)) return *preset;
    return std::unexpected(DecodingError::corrupted("No fan preset is called " + *text));
}

std::expected<ActionSpec, DecodingError> decodeActionSpec(const Json& object) {
    auto entry = json::caseEntry(
        object, {"window", "sendKeystroke", "launchOrActivate", "openURL", "revealFile", "toggleAwake", "system",
                 "pomodoro", "showClipboardHistory", "showSelectionBar", "showNotepad", "fans"});
    if (!entry) return std::unexpected(entry.error());
    const std::string& caseName = entry->name;
    const Json& body = *entry->value;

    if (caseName == "toggleAwake") return ActionSpec::toggleAwake();
    if (caseName == "showClipboardHistory") return ActionSpec::showClipboardHistory();
    if (caseName == "showSelectionBar") return ActionSpec::showSelectionBar();
    if (caseName == "showNotepad") return ActionSpec::showNotepad();
    if (caseName == "launchOrActivate") return mapValue(json::string(body, "bundleID"), &ActionSpec::launchOrActivate);
    if (caseName == "revealFile") return mapValue(json::string(body, "path"), &ActionSpec::revealFile);

    auto payload = json::member(body, payloadKey);
    if (!payload) return std::unexpected(payload.error());
    const Json& value = **payload;
    if (caseName == "window")
        return mapValue(enumValue(value, "\"_0\"", "window command", &windowCommandNamed), &ActionSpec::window);
    if (caseName == "sendKeystroke") return mapValue(decodeHotkeySpec(value), &ActionSpec::sendKeystroke);
    if (caseName == "system")
        return mapValue(enumValue(value, "\"_0\"", "system command", &systemCommandNamed), &ActionSpec::system);
    if (caseName == "pomodoro")
        return mapValue(enumValue(value, "\"_0\"", "Pomodoro action", &pomodoroActionNamed), &ActionSpec::pomodoro);
    if (caseName == "fans") return mapValue(decodeFanPreset(value), &ActionSpec::fans);

    auto text = json::stringValue(value, "\"_0\"");
    if (!text) return std::unexpected(text.error());
    auto url = platform::URL::parse(*text);
    if (!url) return std::unexpected(DecodingError::corrupted("The text of the link to open is not a valid URL."));
    return ActionSpec::openURL(*std::move(url));
}

std::expected<Mapping, DecodingError> decodeMapping(const Json& object) {
    auto idText = json::string(object, "id");
    if (!idText) return std::unexpected(idText.error());
    auto id = platform::UUID::parse(*idText);
    if (!id) return std::unexpected(DecodingError::corrupted("The identity of the binding is not a valid UUID."));
    auto mappingName = json::string(object, "name");
    if (!mappingName) return std::unexpected(mappingName.error());
    auto triggerJSON = json::member(object, "trigger");
    if (!triggerJSON) return std::unexpected(triggerJSON.error());
    auto trigger = decodeTrigger(**triggerJSON);
    if (!trigger) return std::unexpected(trigger.error());
    auto actionJSON = json::member(object, "action");
    if (!actionJSON) return std::unexpected(actionJSON.error());
    auto action = decodeActionSpec(**actionJSON);
    if (!action) return std::unexpected(action.error());
    auto isEnabled = json::boolean(object, "isEnabled");
    if (!isEnabled) return std::unexpected(isEnabled.error());
    std::optional<GestureScope> scope;
    if (const auto* scopeJSON = json::optionalMember(object, "scope")) {
        auto decoded = decodeGestureScope(*scopeJSON);
        if (!decoded) return std::unexpected(decoded.error());
        scope = *std::move(decoded);
    }
    return Mapping{*id, *std::move(mappingName), *std::move(trigger), *std::move(action), *isEnabled, std::move(scope)};
}

std::expected<JSONValue, DecodingError> decodeJSONValue(const Json& value) { return decodeJSONValueAt(value, 0); }

}  // namespace pellory
