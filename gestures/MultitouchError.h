#pragma once
// Why the trackpad's frames could not be started.
#include <cstddef>
#include <functional>
#include <string>

namespace pellory {

struct MultitouchError {
    enum class Kind { frameworkUnavailable, noDevices };
    Kind kind = Kind::frameworkUnavailable;

    static MultitouchError frameworkUnavailable() { return {Kind::frameworkUnavailable}; }
    static MultitouchError noDevices() { return {Kind::noDevices}; }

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
