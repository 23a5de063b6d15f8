#pragma once
// Die sensors a test scripts: sensors come and go, answer or stay silent, and read what the test
// set. Every look-up and read is counted, so a test can see when the caller looked again.
#include <map>
#include <mutex>

#include "PlatformKit/fans/TemperatureSensors.h"

namespace pellory::platform {

class SimTemperatureSensors final : public TemperatureSensors {
public:
    // Adds a sensor, or changes its reading; a sensor added this way answers.
    void set(const DieSensor& sensor, double celsius);
    void remove(const std::string& identity);
    // A silent sensor is still listed but gives no reading.
    void setAnswers(const std::string& identity, bool answers);
    // Makes every look-up fail with `description` until cleared with nothing.
    void setLookUpFailure(std::optional<std::string> description);

    std::size_t lookUps() const;
    std::size_t reads() const;

    std::expected<std::vector<DieSensor>, std::string> dieSensors() override;
    std::optional<double> readCelsius(const DieSensor& sensor) override;

private:
    struct Entry {
        DieSensor sensor;
        double celsius = 0;
        bool answers = true;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Entry> sensors_;
    std::optional<std::string> lookUpFailure_;
    std::size_t lookUps_ = 0;
    std::size_t reads_ = 0;
};

}  // namespace pellory::platform
