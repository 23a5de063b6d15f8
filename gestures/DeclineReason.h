#pragma once
// Why the latest contact sequence was not recognised, for the diagnostic log.
#include <cstdint>
#include <string>
#include <variant>

namespace pellory {

struct DeclineReason {
    struct SettledAsScroll {
        std::int64_t fingers = 0;
        friend bool operator==(const SettledAsScroll&, const SettledAsScroll&) = default;
    };
    struct TooDiagonal {
        double degrees = 0;  // from the nearest axis
        friend bool operator==(const TooDiagonal&, const TooDiagonal&) = default;
    };
    struct TooShort {
        double distance = 0;
        friend bool operator==(const TooShort&, const TooShort&) = default;
    };
    struct TooSlow {
        double velocity = 0;
        friend bool operator==(const TooSlow&, const TooSlow&) = default;
    };
    struct CountChanged {
        std::int64_t from = 0;
        std::int64_t to = 0;
        friend bool operator==(const CountChanged&, const CountChanged&) = default;
    };

    std::variant<SettledAsScroll, TooDiagonal, TooShort, TooSlow, CountChanged> value;

    static DeclineReason settledAsScroll(std::int64_t fingers) { return {SettledAsScroll{fingers}}; }
    static DeclineReason tooDiagonal(double degrees) { return {TooDiagonal{degrees}}; }
    static DeclineReason tooShort(double distance) { return {TooShort{distance}}; }
    static DeclineReason tooSlow(double velocity) { return {TooSlow{velocity}}; }
    static DeclineReason countChanged(std::int64_t from, std::int64_t to) { return {CountChanged{from, to}}; }

    // One line of plain English.
    std::string summary() const;

    friend bool operator==(const DeclineReason&, const DeclineReason&) = default;
};

}  // namespace pellory
