#include "fanhelper/FanHelperEngine.h"

#include <algorithm>
#include <cmath>

#include "fanshared/SMCValue.h"

namespace pellory {

namespace {

FanHelperReply::Status::State stateOf(bool holding) {
    return holding ? FanHelperReply::Status::State::boosting : FanHelperReply::Status::State::idle;
}

}  // namespace

FanHelperEngine::FanHelperEngine(Options options) : options_(std::move(options)), reader_(options_.transport) {}

FanHelperReply::Hello FanHelperEngine::hello() const {
    return {FanHelperReply::protocolVersion, options_.cdhash, options_.build};
}

FanHelperReply::Status FanHelperEngine::status() const {
    FanHelperReply::Status status;
    status.state = stateOf(isHolding());
    status.controlling = isHolding();
    status.request = ownership_.effective();
    status.fans = fans_;
    status.hottestDie = thermal_.hottest;
    status.sensorCount = thermal_.validCount;
    status.reason = reason_;
    status.clients = static_cast<std::int64_t>(clients_.size());
    status.setByPellory = std::vector<std::int64_t>(journal_.begin(), journal_.end());
    status.lastRelease = lastRelease_;
    return status;
}

FanHelperReply::ApplyResult FanHelperEngine::apply(Client client, double level, bool max, const FanHelperMoment& now) {
    const auto request = FanRequest::make(level, max);
    if (!request) return {false, FanReason::invalidRequest, status()};
    if (!isHolding()) {
        if (auto refusal = takeOver(*request, now)) {
            reason_ = refusal;
            return {false, refusal, status()};
        }
    }
    ownership_.set(*request, client);
    reason_.reset();
    return {true, std::nullopt, status()};
}

FanHelperReply::Status FanHelperEngine::handBack(Client client, const FanHelperMoment& now) {
    if (ownership_.remove(client).kind == FanOwnership<Client>::Change::Kind::release || ownership_.isEmpty())
        releaseHeld(std::nullopt, now);
    return status();
}

FanHelperReply::ReleaseResult FanHelperEngine::releaseFans(const FanHelperMoment& now) {
    return releaseManual(false, now);
}

FanHelperReply::ReleaseResult FanHelperEngine::releaseUnrecordedFans(const FanHelperMoment& now) {
    return releaseManual(true, now);
}

FanHelperReply::Status FanHelperEngine::exitForUpdate(bool& mayExit) const {
    mayExit = !isHolding();
    return status();
}

std::string FanHelperEngine::handle(Client client, std::string_view request, const FanHelperMoment& now,
                                    bool& exitRequested) {
    const auto call = FanHelperReply::decode<FanHelperCall>(request);
    if (!call) {
        auto answer = status();
        answer.reason = FanReason::invalidRequest;
        return FanHelperReply::encode(answer);
    }
    switch (call->selector) {
    case FanHelperSelector::hello: return FanHelperReply::encode(hello());
    case FanHelperSelector::status: return FanHelperReply::encode(status());
    case FanHelperSelector::apply: return FanHelperReply::encode(apply(client, call->level, call->max, now));
    case FanHelperSelector::handBack: return FanHelperReply::encode(handBack(client, now));
    case FanHelperSelector::releaseFans: return FanHelperReply::encode(releaseFans(now));
    case FanHelperSelector::releaseUnrecordedFans: return FanHelperReply::encode(releaseUnrecordedFans(now));
    case FanHelperSelector::exitForUpdate: return FanHelperReply::encode(exitForUpdate(exitRequested));
    }
    return FanHelperReply::encode(status());
}

void FanHelperEngine::clientConnected(Client client) { clients_.insert(client); }

void FanHelperEngine::clientGone(Client client, const FanHelperMoment& now) {
    clients_.erase(client);
    if (ownership_.request(client)) handBack(client, now);
}

void FanHelperEngine::handBackAll(const FanHelperMoment& now, std::optional<FanReason> reason) {
    releaseHeld(reason, now);
}

std::optional<FanReason> FanHelperEngine::takeOver(const FanRequest& request, const FanHelperMoment& now) {
    const auto found = layout();
    if (!found) return FanReason::smcFailed;
    if (found->isFanless()) return FanReason::fanless;
    if (!found->modeKey) return FanReason::unsupported;
    if (!readFans()) return FanReason::smcFailed;
    thermal_ = readTemperatures(now.at);
    if (auto refusal = TemperatureGuard::refusal(thermal_)) return refusal;
    for (const auto& fan : fans_)
        if (fan.mode == 1 && !journal_.contains(fan.index)) return FanReason::anotherApp;

    curve_.observe(thermal_.hottest);
    const double die = thermal_.hottest.value_or(NAN);
    std::vector<FanTarget> targets;
    std::map<std::int64_t, HeldFan> held;
    for (const auto& fan : fans_) {
        const auto limits = FanLimits::of(fan);
        if (!limits) return FanReason::invalidLimits;
        auto decay = TakeoverDecay::make(fan.actual, fan.target, *limits, now.at);
        const auto target = FanPolicy::boostTarget(request, die, curve_, ThermalPressure::nominal, decay.rpm, *limits);
        targets.push_back(target);
        held.emplace(fan.index, HeldFan{*limits, decay, TargetSmoother::make(target, now.at),
                                        ReadBackCheck(now.at, *limits, target)});
    }
    guard_ = TemperatureGuard::make(thermal_);
    held_ = std::move(held);
    for (const auto& [index, fan] : held_) journal_.insert(index);
    reassertions_ = 0;
    lastRelease_.reset();
    if (!run(FanPolicy::takeoverPlan(targets))) {
        releaseHeld(FanReason::smcFailed, now);
        return FanReason::smcFailed;
    }
    readFans();
    return std::nullopt;
}

void FanHelperEngine::tick(const FanHelperMoment& now) {
    if (!isHolding()) return;
    thermal_ = readTemperatures(now.at);
    if (auto reason = guard_.assess(thermal_)) return releaseHeld(reason, now);
    curve_.observe(thermal_.hottest);
    if (!readFans()) return releaseHeld(FanReason::smcFailed, now);
    const auto request = ownership_.effective().value_or(FanRequest::max());
    const double die = thermal_.hottest.value_or(NAN);
    for (const auto& reading : fans_) {
        const auto found = held_.find(reading.index);
        if (found == held_.end()) continue;
        auto& fan = found->second;
        if (auto reason = fan.check.assess(reading, now.at)) return releaseHeld(reason, now);
        const double floor = fan.limits.floor(request);
        const double decay = fan.decay.advance(thermal_.hottest, floor, now.at);
        const auto target = FanPolicy::boostTarget(request, die, curve_, ThermalPressure::nominal, decay, fan.limits);
        if (fan.check.mustReassert) {
            ++reassertions_;
            if (!run(FanPolicy::reassertPlan(reading.index, fan.smoother.written)))
                return releaseHeld(FanReason::smcFailed, now);
            continue;
        }
        if (auto write = fan.smoother.next(target, now.at)) {
            if (!writeTarget(reading.index, write->rpm)) return releaseHeld(FanReason::smcFailed, now);
            fan.check.wrote(*write);
        }
    }
}

void FanHelperEngine::releaseHeld(std::optional<FanReason> reason, const FanHelperMoment& now) {
    if (!isHolding()) return;
    std::vector<FanTarget> targets;
    std::vector<std::int64_t> fans;
    std::vector<FanWrite> writes;
    for (const auto& [index, fan] : held_) {
        fans.push_back(index);
        writes.push_back(FanWrite::target(index, FanPolicy::parkTarget(thermal_.hottest, curve_, fan.limits)));
    }
    for (const auto index : fans) writes.push_back(FanWrite::mode(index, FanMode::automatic));
    // Every write is tried even after one fails: a fan left out stays on manual.
    for (const auto& write : writes) run({write});
    if (options_.restoreModes) options_.restoreModes();
    readFans();

    FanRelease record{reason, now.wall, fans, {}, reassertions_};
    for (const auto& reading : fans_)
        if (held_.contains(reading.index))
            record.readings.push_back({reading.index, reading.target, reading.actual, reading.mode});
    lastRelease_ = std::move(record);
    reason_ = reason;
    held_.clear();
    journal_.clear();
    ownership_ = {};
}

FanHelperReply::ReleaseResult FanHelperEngine::releaseManual(bool unrecorded, const FanHelperMoment& now) {
    FanHelperReply::ReleaseResult result;
    const auto found = layout();
    if (!found || !readFans()) {
        result.reason = FanReason::smcFailed;
        result.status = status();
        return result;
    }
    thermal_ = readTemperatures(now.at);
    std::vector<std::int64_t> manual;
    for (const auto& fan : fans_)
        if (fan.mode == 1) manual.push_back(fan.index);
    const std::optional<std::vector<std::int64_t>> journal =
        std::vector<std::int64_t>(journal_.begin(), journal_.end());
    const auto plan = unrecorded ? FanPolicy::releaseUnrecorded(manual, journal, thermal_.hottest)
                                 : FanPolicy::release(manual, journal);
    if (plan.refusal) {
        result.reason = plan.refusal;
        result.status = status();
        return result;
    }
    if (unrecorded) result.unrecorded = plan.unrecorded;
    if (isHolding()) releaseHeld(std::nullopt, now);
    // Fans the helper did not hold are parked the same way before they go back.
    bool wroteAll = true;
    std::vector<FanWrite> writes;
    for (const auto index : plan.handBack) {
        const auto reading = std::ranges::find(fans_, index, &FanReading::index);
        if (reading == fans_.end()) continue;
        const auto limits = FanLimits::of(*reading);
        const auto park = limits ? FanPolicy::parkTarget(thermal_.hottest, curve_, *limits) : FanTarget{};
        if (limits && reading->mode == 1) writes.push_back(FanWrite::target(index, park));
    }
    for (const auto index : plan.handBack) writes.push_back(FanWrite::mode(index, FanMode::automatic));
    for (const auto& write : writes) wroteAll = run({write}) && wroteAll;
    if (options_.restoreModes) options_.restoreModes();
    readFans();
    result.released =
        wroteAll && FanPolicy::handBackTargets({plan.handBack.begin(), plan.handBack.end()}, modes()).empty();
    result.fans = plan.handBack;
    if (!wroteAll) result.reason = FanReason::smcFailed;
    result.status = status();
    return result;
}

bool FanHelperEngine::run(const std::vector<FanWrite>& writes) {
    for (const auto& write : writes) {
        const bool ok = std::holds_alternative<FanTarget>(write.what)
                            ? writeTarget(write.fan, std::get<FanTarget>(write.what).rpm)
                            : writeMode(write.fan, std::get<FanMode>(write.what));
        if (!ok) return false;
    }
    return true;
}

bool FanHelperEngine::writeTarget(std::int64_t fan, double rpm) {
    return writeKey(FanKeys::target(fan), SMCValue::encodeFloat(static_cast<float>(rpm)));
}

bool FanHelperEngine::writeMode(std::int64_t fan, FanMode mode) {
    if (!layout_ || !layout_->modeKey) return false;
    return writeKey(FanKeys::mode(fan, *layout_->modeKey), SMCValue::encodeUInt8(static_cast<std::uint8_t>(mode)));
}

bool FanHelperEngine::writeKey(const std::string& key, const std::vector<std::uint8_t>& bytes) {
    namespace block = platform::smcblock;
    if (bytes.size() > block::bytesSize) return false;
    platform::SMCBlock input{};
    block::setU32(input, block::keyOffset, block::packCode(key));
    block::setU32(input, block::keyInfoDataSizeOffset, static_cast<std::uint32_t>(bytes.size()));
    input[block::data8Offset] = block::writeKey;
    std::ranges::copy(bytes, input.begin() + block::bytesOffset);
    const auto output = options_.transport->call(block::selector, input);
    return output && (*output)[block::resultOffset] == block::success;
}

std::optional<FanLayout> FanHelperEngine::layout() {
    if (!reader_.open()) return std::nullopt;
    if (!layout_) {
        auto found = FanKeys::discover(reader_);
        if (!found) return std::nullopt;
        layout_ = *found;
    }
    return layout_;
}

bool FanHelperEngine::readFans() {
    if (!layout_) return false;
    auto fans = FanKeys::readFans(reader_, *layout_);
    if (!fans) return false;
    fans_ = std::move(*fans);
    return true;
}

ThermalSummary FanHelperEngine::readTemperatures(double at) {
    const auto celsius = options_.dieTemperatures ? options_.dieTemperatures() : std::vector<double>{};
    return filter_.assess(celsius, at);
}

std::vector<std::optional<std::int64_t>> FanHelperEngine::modes() const {
    std::vector<std::optional<std::int64_t>> modes;
    for (const auto& fan : fans_) modes.push_back(fan.mode);
    return modes;
}

}  // namespace pellory
