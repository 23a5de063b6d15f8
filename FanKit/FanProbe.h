#pragma once
// "--fan-probe": reads the fans and the die sensors through the program's own readers, says
// whether this copy can reach its fan helper and whether the helper that answers is this copy's,
// prints the helper's status and, only when asked, drives it: a timed Max boost followed by a
// hand-back, or a release of every fan left in manual mode. It never installs the helper, and it
// confirms every change by reading the fans back.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "FanKit/FanHelperClient.h"
#include "FanKit/FanMonitor.h"
#include "PlatformKit/fans/TemperatureSensors.h"
#include "PlatformKit/services/SystemService.h"

namespace pellory::FanProbe {

inline constexpr int handBackWaitSeconds = 20;

struct Setup {
    std::function<void(std::string_view)> line;  // one printed line
    std::string version;
    std::string build;
    FanMonitor::TransportFactory transport;
    std::shared_ptr<platform::TemperatureSensors> sensors;
    std::function<platform::ServiceState()> helperStatus;
    std::optional<FanHelperBundle> bundle;
    // How the client reaches the helper; the helper's own socket when unset.
    std::function<FanHelperClient::Options(const FanHelperBundle&)> clientOptions;
    // Lets a second go by (the program turns its main loop).
    std::function<void()> waitASecond;
};

// The length of a boost asked for: 10 s when not finite, else 1 … 60 whole seconds.
int boostLength(double requested);
// The helper's service as the "Fan helper" line reads it.
std::string describeHelper(const platform::ServiceState& state);
// Runs the probe; returns the exit status.
int run(const Setup& setup, std::optional<double> boostSeconds, bool release);

}  // namespace pellory::FanProbe
