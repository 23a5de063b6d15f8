#pragma once
// How long a keep-awake hold lasts: until a moment, while an application runs, or until stopped.
#include <string>
#include <variant>

#include "PlatformKit/dispatch/Clock.h"

namespace pellory {

struct AwakeSession {
    struct Until {
        platform::WallTime date;
        friend bool operator==(const Until&, const Until&) = default;
    };
    struct WhileAppRunning {
        std::string bundleID;
        std::string name;  // only for texts
        friend bool operator==(const WhileAppRunning&, const WhileAppRunning&) = default;
    };
    struct Indefinite {
        friend bool operator==(const Indefinite&, const Indefinite&) = default;
    };

    std::variant<Until, WhileAppRunning, Indefinite> kind;

    static AwakeSession until(platform::WallTime date) { return {Until{date}}; }
    static AwakeSession whileAppRunning(std::string bundleID, std::string name) {
        return {WhileAppRunning{std::move(bundleID), std::move(name)}};
    }
    static AwakeSession indefinite() { return {Indefinite{}}; }

    // "Until 14:05" (the local time alone), "While <name> is running" or "Indefinitely"; part of
    // the assertion's name too.
    std::string description() const;

    friend bool operator==(const AwakeSession&, const AwakeSession&) = default;
};

}  // namespace pellory
