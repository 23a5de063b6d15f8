#include "CoreKit/bindings/GestureScope.h"

#include "CoreKit/foundation/HashCombine.h"

namespace pellory {

std::string GestureScope::displayName() const {
    if (const auto* scope = std::get_if<App>(&value)) return "In " + scope->name;
    return "Everywhere";
}

std::optional<std::string> GestureScope::bundleID() const {
    if (const auto* scope = std::get_if<App>(&value)) return scope->bundleID;
    return std::nullopt;
}

bool GestureScope::matches(std::optional<std::string_view> frontmostBundleID) const {
    const auto* scope = std::get_if<App>(&value);
    if (!scope) return true;
    return frontmostBundleID && *frontmostBundleID == scope->bundleID;
}

}  // namespace pellory

std::size_t std::hash<pellory::GestureScope>::operator()(const pellory::GestureScope& scope) const noexcept {
    const auto* app = std::get_if<pellory::GestureScope::App>(&scope.value);
    if (!app) return 0;
    std::size_t seed = 1;
    for (const auto* text : {&app->bundleID, &app->name}) pellory::hashCombine(seed, std::hash<std::string>{}(*text));
    return seed;
}
