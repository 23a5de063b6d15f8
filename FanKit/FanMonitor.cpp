#include "FanKit/FanMonitor.h"

#include <chrono>

#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/dispatch/Clock.h"
#include "fanshared/FanLog.h"
#include "fanshared/SMCReader.h"

namespace pellory {
namespace {

template <class T>
bool store(T& field, T value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

}  // namespace

FanMonitor::FanMonitor(const TransportFactory& transport, std::shared_ptr<platform::TemperatureSensors> sensors,
                       DiagnosticLog* log)
    : reader_(std::make_shared<SMCReader>(transport())),
      sensors_(std::make_shared<ThermalSensors>(std::move(sensors))),
      log_(log) {}

FanMonitor::~FanMonitor() = default;

std::shared_ptr<platform::WorkQueue> FanMonitor::sampleQueue() {
    static const auto shared = std::make_shared<platform::WorkQueue>("fan monitor", platform::Qos::utility);
    return shared;
}

std::optional<double> FanMonitor::pollInterval(int watchers, bool alwaysOn) {
    if (watchers >= 1) return watchedInterval;
    if (alwaysOn) return readoutInterval;
    return std::nullopt;
}

void FanMonitor::addWatcher() {
    if (++watchers_ != 1) return;
    reschedule();
    refresh();
}

void FanMonitor::removeWatcher() {
    if (watchers_ == 0) return;
    if (--watchers_ == 0) reschedule();
}

void FanMonitor::setAlwaysOn(bool on) {
    if (on == isAlwaysOn_) return;
    isAlwaysOn_ = on;
    reschedule();
    if (on) refresh();
}

void FanMonitor::reschedule() {
    const auto wanted = pollInterval(watchers_, isAlwaysOn_);
    if (timer_ && wanted && timerInterval_ == wanted) return;
    timer_.reset();
    timerInterval_.reset();
    if (!wanted) return;
    timerInterval_ = wanted;
    timer_ = std::make_unique<platform::RepeatingTimer>(platform::seconds(*wanted), [this] { refresh(); });
}

void FanMonitor::refresh() {
    if (samples_.isBusy()) return;
    samples_.ask([reader = reader_, sensors = sensors_, layout = layout_] { return sample(*reader, *sensors, layout); },
                 [this](Sample result) { apply(std::move(result)); });
}

FanMonitor::Sample FanMonitor::sample(SMCReader& reader, ThermalSensors& sensors, std::optional<FanLayout> layout) {
    Sample out;
    out.layout = layout;
    const auto read = [&]() -> std::optional<SMCError> {
        if (auto opened = reader.open(); !opened) return opened.error();
        if (!out.layout) {
            auto discovered = FanKeys::discover(reader);
            if (!discovered) return discovered.error();
            out.layout = *discovered;
        }
        auto fans = FanKeys::readFans(reader, *out.layout);
        if (!fans) return fans.error();
        out.fans = std::move(*fans);
        return std::nullopt;
    };
    if (const auto error = read()) {
        out.failure = error->description();
        out.noController = *error == SMCError::of(SMCError::Kind::serviceUnavailable);
        out.fans.clear();
        reader.close();
    }
    for (const auto& die : sensors.read()) out.celsius.push_back(die.celsius);
    return out;
}

void FanMonitor::apply(Sample sample) {
    bool changedAny = false;
    changedAny |= store(layout_, sample.layout);
    changedAny |= store(fans_, std::move(sample.fans));
    changedAny |= store(failure_, sample.failure);
    changedAny |= store(hasNoController_, sample.noController);
    const double now = std::chrono::duration<double>(platform::clock()->uptime()).count();
    changedAny |= store(thermal_, std::optional<ThermalSummary>(filter_.assess(sample.celsius, now)));
    changedAny |= store(hasRead_, true);

    if (!failure_) {
        loggedFailure_.reset();
    } else if (failure_ != loggedFailure_) {
        loggedFailure_ = failure_;
        if (hasNoController_) {
            // Many computers have no fan controller to read: that is said once, and is no fault.
            FanLog::fans().notice("No fan controller: {public}", *failure_);
            if (log_) log_->note("fans", "no fan controller \u2014 " + *failure_);
        } else {
            FanLog::fans().log(platform::LogLevel::error, "Could not read the fans: {public}", *failure_);
            if (log_) log_->note("fans", "could not read the fans \u2014 " + *failure_);
        }
    }
    if (changedAny) changed();
}

}  // namespace pellory
