#pragma once
// Where a binding applies: everywhere, or only while one application is frontmost.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace pellory {

struct GestureScope {
    struct Everywhere {
        friend bool operator==(const Everywhere&, const Everywhere&) = default;
    };
    struct App {
        std::string bundleID;
        std::string name;  // for display only; matching uses bundleID
        friend bool operator==(const App&, const App&) = default;
    };

    std::variant<Everywhere, App> value;

    static GestureScope everywhere() { return {Everywhere{}}; }
    static GestureScope app(std::string bundleID, std::string name) {
        return {App{std::move(bundleID), std::move(name)}};
    }

    std::string displayName() const;  // "Everywhere", "In Xcode"
    std::optional<std::string> bundleID() const;
    // `app` needs the frontmost identifier known and equal, case-sensitively.
    bool matches(std::optional<std::string_view> frontmostBundleID) const;

    friend bool operator==(const GestureScope&, const GestureScope&) = default;
};

}  // namespace pellory

template <>
struct std::hash<pellory::GestureScope> {
    std::size_t operator()(const pellory::GestureScope& scope) const noexcept;
};
