#pragma once
// The program's one reader of fan speeds and die temperatures for display. It samples every
// watchedInterval while a view watches, every readoutInterval while only the menu-bar readout
// needs a figure, and not at all otherwise. A sample reads off the main thread and is applied
// on it; `changed` fires on the main thread only when a property took a different value.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/RepeatingTimer.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/fans/SMCTransport.h"
#include "PlatformKit/fans/TemperatureSensors.h"
#include "fanshared/DieTemperature.h"
#include "fanshared/FanKeys.h"
#include "fanshared/ThermalSensors.h"

namespace pellory {

class DiagnosticLog;

class FanMonitor {
public:
    using TransportFactory = std::function<std::shared_ptr<platform::SMCTransport>()>;

    static constexpr double watchedInterval = 2.0;
    static constexpr double readoutInterval = 5.0;

    // `log` may be null; it must outlive the monitor.
    FanMonitor(const TransportFactory& transport, std::shared_ptr<platform::TemperatureSensors> sensors,
               DiagnosticLog* log = nullptr);
    ~FanMonitor();
    FanMonitor(const FanMonitor&) = delete;
    FanMonitor& operator=(const FanMonitor&) = delete;

    void addWatcher();
    void removeWatcher();
    void setAlwaysOn(bool on);
    // Starts one sample unless one is in flight.
    void refresh();

    // Seconds between samples: none means no polling.
    static std::optional<double> pollInterval(int watchers, bool alwaysOn);

    const std::vector<FanReading>& fans() const { return fans_; }
    const std::optional<FanLayout>& layout() const { return layout_; }
    const std::optional<ThermalSummary>& thermal() const { return thermal_; }
    const std::optional<std::string>& failure() const { return failure_; }
    bool hasRead() const { return hasRead_; }
    bool isAlwaysOn() const { return isAlwaysOn_; }
    bool isFanless() const { return layout_ && layout_->fanCount == 0; }
    // Nothing here exposes a fan at all (no hardware monitor with fans): from the outside, a
    // fanless machine and one whose fans its firmware keeps to itself look the same.
    bool hasNoFanController() const { return hasNoController_; }
    std::optional<double> hottest() const { return thermal_ ? thermal_->hottest : std::nullopt; }
    int sensorCount() const { return thermal_ ? thermal_->validCount : 0; }
    // Where every monitor's samples are read, one at a time (tests wait on it).
    static std::shared_ptr<platform::WorkQueue> sampleQueue();
    // Whether a poll timer runs, and at which interval.
    std::optional<double> timerInterval() const { return timer_ ? timerInterval_ : std::nullopt; }

    platform::Signal<> changed;

    struct Sample {
        std::optional<FanLayout> layout;
        std::vector<FanReading> fans;
        std::optional<std::string> failure;
        bool noController = false;
        std::vector<double> celsius;
    };
    // One read, touching no monitor state.
    static Sample sample(SMCReader& reader, ThermalSensors& sensors, std::optional<FanLayout> layout);

private:
    void reschedule();
    void apply(Sample sample);

    std::vector<FanReading> fans_;
    std::optional<FanLayout> layout_;
    std::optional<ThermalSummary> thermal_;
    std::optional<std::string> failure_;
    bool hasNoController_ = false;
    bool hasRead_ = false;
    bool isAlwaysOn_ = false;

    std::shared_ptr<SMCReader> reader_;
    std::shared_ptr<ThermalSensors> sensors_;
    ThermalFilter filter_;
    std::unique_ptr<platform::RepeatingTimer> timer_;
    std::optional<double> timerInterval_;
    int watchers_ = 0;
    std::optional<std::string> loggedFailure_;
    DiagnosticLog* log_ = nullptr;
    // One sample at a time; one that comes back after the monitor went is dropped.
    platform::Answers samples_{sampleQueue()};
};

}  // namespace pellory
