#pragma once
// The chip's die temperature sensors: the package and its cores. Each sensor has an identity that
// stays the same while the machine runs, even when its device goes away and comes back under
// another number, so that successive samples can be compared sensor by sensor.
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace pellory::platform {

struct DieSensor {
    std::string identity;  // stable; sensors are ordered by it
    std::string name;      // for people: the device and the sensor's own label

    friend bool operator==(const DieSensor&, const DieSensor&) = default;
};

// Reads may come from several threads, but never at once: the caller serialises them.
class TemperatureSensors {
public:
    virtual ~TemperatureSensors() = default;
    // The die sensors present now (none is not an error); the error is a complete sentence and
    // means they could not be looked for at all.
    virtual std::expected<std::vector<DieSensor>, std::string> dieSensors() = 0;
    // The sensor's temperature now in degrees Celsius, unfiltered; nothing when it did not answer.
    virtual std::optional<double> readCelsius(const DieSensor& sensor) = 0;
};

}  // namespace pellory::platform
