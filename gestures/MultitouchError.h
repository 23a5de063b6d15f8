#pragma once
// Why the trackpad's frames could not be started.
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace pellory {

struct MultitouchError {
    // accessDenied: a trackpad is there, but this user may not read it.
    enum class Kind { frameworkUnavailable, noDevices, accessDenied };
    Kind kind = Kind::frameworkUnavailable;
    // accessDenied only: the platform's sentence, naming the permission and its fix.
    std::string reason;

    static MultitouchError frameworkUnavailable() { return {Kind::frameworkUnavailable, {}}; }
    static MultitouchError noDevices() { return {Kind::noDevices, {}}; }
    static MultitouchError accessDenied(std::string reason) { return {Kind::accessDenied, std::move(reason)}; }

    // A complete sentence for the user.
    std::string description() const;

    friend bool operator==(const MultitouchError&, const MultitouchError&) = default;
};

}  // namespace pellory

template <>
struct std::hash<pellory::MultitouchError> {
    std::size_t operator()(const pellory::MultitouchError& error) const noexcept {
        return std::hash<int>{}(static_cast<int>(error.kind));
    }
};
