#include "fanhelper/FanHelperEngine.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "fanshared/SMCValue.h"

namespace pellory {

FanHelperEngine::FanHelperEngine(Options options) : options_(std::move(options)), reader_(options_.transport) {
    if (options_.journalFolder) journalFile_.emplace(*options_.journalFolder);
}

void FanHelperEngine::log(const std::string& line) const {
    if (options_.log) options_.log(line);
}

std::optional<FanReason> FanHelperEngine::sensorRefusal(const ThermalSummary& summary, std::size_t found) {
    if (summary.validCount <= 0) return FanReason::noTemperature;
    if (summary.isStale) return FanReason::staleTemperature;
    const auto needed = std::min<std::size_t>(FanPolicy::minimumSensors, std::max<std::size_t>(found, 1));
    if (static_cast<std::size_t>(summary.validCount) < needed) return FanReason::tooFewSensors;
    return std::nullopt;
}

void FanHelperEngine::recover(const FanHelperMoment& now) {
    if (!journalFile_) return;
    const auto loaded = journalFile_->load();
    if (!loaded) {
        journalLost_ = true;
        log(loaded.error() + " Fans found on manual are handed back only when asked.");
        return;
    }
    if (!*loaded) return;
    lastRelease_ = (*loaded)->lastRelease;
    journal_ = {(*loaded)->fans.begin(), (*loaded)->fans.end()};
    if (journal_.empty()) return;
    recoveredOrphan_ = true;
    log("An earlier run of the fan helper left a boost on fans it set; they are handed back.");
    if (!layout() || !readFans()) {
        log("The fan helper could not read the fans an earlier run left; they stay on its record.");
        return;
    }
    thermal_ = readTemperatures(now.at);
    curve_.observe(thermal_.hottest);
    for (const auto& fan : fans_) {
        if (!journal_.contains(fan.index)) continue;
        // Fans the system has taken back already are simply forgotten.
        if (FanPolicy::isSystemMode(fan.mode)) {
            journal_.erase(fan.index);
            continue;
        }
        const auto limits = FanLimits::of(fan);
        if (!limits) continue;
        const auto park = FanPolicy::parkTarget(thermal_.hottest, curve_, *limits);
        held_.emplace(fan.index, HeldFan{*limits, TakeoverDecay::make(fan.actual, fan.target, *limits, now.at),
                                         TargetSmoother::make(park, now.at), ReadBackCheck(now.at, *limits, park)});
    }
    if (held_.empty()) {
        saveJournal();
        return;
    }
    releaseHeld(FanReason::exiting, now);
}

FanHelperReply::Hello FanHelperEngine::hello() const {
    return {FanHelperReply::protocolVersion, options_.cdhash, options_.build};
}

FanHelperReply::Status FanHelperEngine::status() const {
    FanHelperReply::Status status;
    status.state = safeHold_     ? FanHelperReply::Status::State::safeHold
                   : isHolding() ? FanHelperReply::Status::State::boosting
                                 : FanHelperReply::Status::State::idle;
    status.controlling = isHolding();
    status.safeHold = safeHold_;
    status.request = ownership_.effective();
    status.fans = fans_;
    status.hottestDie = thermal_.hottest;
    status.sensorCount = thermal_.validCount;
    status.reason = reason_;
    status.recoveredOrphan = recoveredOrphan_;
    status.clients = static_cast<std::int64_t>(clients_.size());
    status.setByPellory = std::vector<std::int64_t>(journal_.begin(), journal_.end());
    status.lastRelease = lastRelease_;
    return status;
}

FanHelperReply::ApplyResult FanHelperEngine::apply(Client client, double level, bool max, const FanHelperMoment& now) {
    const auto request = FanRequest::make(level, max);
    if (!request) return {false, FanReason::invalidRequest, status()};
    if (safeHold_) return {false, FanReason::safeHold, status()};
    if (asleep_) {
        // Kept for after the wake, when the standing requests are applied again.
        ownership_.set(*request, client);
        reason_ = FanReason::sleeping;
        return {false, FanReason::sleeping, status()};
    }
    if (!isHolding() && now.at < handsFreeAt()) {
        // Accepted; the status shows the request not yet held until the spacing has passed.
        ownership_.set(*request, client);
        reason_.reset();
        return {true, std::nullopt, status()};
    }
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
    const auto change = ownership_.remove(client);
    if (change.kind == FanOwnership<Client>::Change::Kind::release || ownership_.isEmpty())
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

std::string FanHelperEngine::refuse(FanHelperSelector selector) const {
    switch (selector) {
    case FanHelperSelector::hello: return FanHelperReply::encode(hello());
    case FanHelperSelector::apply:
        return FanHelperReply::encode(FanHelperReply::ApplyResult{false, FanReason::invalidRequest, status()});
    case FanHelperSelector::releaseFans:
    case FanHelperSelector::releaseUnrecordedFans:
        return FanHelperReply::encode(
            FanHelperReply::ReleaseResult{false, {}, FanReason::invalidRequest, status(), std::nullopt});
    case FanHelperSelector::status:
    case FanHelperSelector::handBack:
    case FanHelperSelector::exitForUpdate: break;
    }
    auto answer = status();
    answer.reason = FanReason::invalidRequest;
    return FanHelperReply::encode(answer);
}

std::string FanHelperEngine::handle(Client client, std::string_view request, const FanHelperMoment& now,
                                    bool& exitRequested, bool mayExit) {
    const auto call = FanHelperReply::decode<FanHelperCall>(request);
    if (!call) {
        auto answer = status();
        answer.reason = FanReason::invalidRequest;
        return FanHelperReply::encode(answer);
    }
    auto& bucket =
        buckets_.try_emplace(client, TokenBucket::make(FanPolicy::callsPerSecond, FanPolicy::callBurst, now.at))
            .first->second;
    // Letting the fans go is never refused.
    if (!bucket.take(now.at) && call->selector != FanHelperSelector::handBack) return refuse(call->selector);
    switch (call->selector) {
    case FanHelperSelector::hello: return FanHelperReply::encode(hello());
    case FanHelperSelector::status: return FanHelperReply::encode(status());
    case FanHelperSelector::apply: return FanHelperReply::encode(apply(client, call->level, call->max, now));
    case FanHelperSelector::handBack: return FanHelperReply::encode(handBack(client, now));
    case FanHelperSelector::releaseFans: return FanHelperReply::encode(releaseFans(now));
    case FanHelperSelector::releaseUnrecordedFans: return FanHelperReply::encode(releaseUnrecordedFans(now));
    case FanHelperSelector::exitForUpdate:
        if (!mayExit) return refuse(call->selector);
        return FanHelperReply::encode(exitForUpdate(exitRequested));
    }
    return FanHelperReply::encode(status());
}

void FanHelperEngine::clientConnected(Client client, const FanHelperMoment& now) {
    if (clients_.insert(client).second)
        buckets_.insert_or_assign(client, TokenBucket::make(FanPolicy::callsPerSecond, FanPolicy::callBurst, now.at));
}

void FanHelperEngine::clientGone(Client client, const FanHelperMoment& now) {
    clients_.erase(client);
    buckets_.erase(client);
    if (ownership_.request(client)) handBack(client, now);
}

void FanHelperEngine::handBackAll(const FanHelperMoment& now, std::optional<FanReason> reason) {
    if (!isHolding()) return;
    ownership_ = {};
    if (!safeHold_) releaseHeld(reason, now);
    for (int attempt = 1; isHolding() && attempt < FanPolicy::releaseAttempts; ++attempt) tryRelease(now);
    if (isHolding()) log("The fan helper could not hand the fans back; they stay on its record for its next start.");
}

void FanHelperEngine::willSleep(const FanHelperMoment& now, const Pause& pause) {
    asleep_ = true;
    wokeAt_.reset();
    if (isHolding() && !safeHold_) releaseHeld(FanReason::sleeping, now, true);
    // Counted in tries as well as time, so a pause that returns too early cannot spin forever.
    const int tries = static_cast<int>(FanPolicy::sleepHandBackWait / FanPolicy::releaseRetryGap);
    auto moment = now;
    for (int attempt = 0; safeHold_ && pause && attempt < tries; ++attempt) {
        if (moment.at + FanPolicy::releaseRetryGap > now.at + FanPolicy::sleepHandBackWait) break;
        moment = pause(FanPolicy::releaseRetryGap);
        tryRelease(moment);
    }
    if (safeHold_) log("The machine goes to sleep while the fan helper still holds the fans on the safety curve.");
    if (hasStandingRequest()) reason_ = FanReason::sleeping;
}

void FanHelperEngine::didWake(const FanHelperMoment& now) {
    asleep_ = false;
    wokeAt_ = now.at;
    // A sleep lies between the last change of hands and the next, however short the clock says it was.
    handsChangedAt_.reset();
}

double FanHelperEngine::handsFreeAt() const {
    double due = -INFINITY;
    if (handsChangedAt_) due = *handsChangedAt_ + options_.modeSwitchSpacing;
    if (wokeAt_) due = std::max(due, *wokeAt_ + FanPolicy::wakeSettle);
    return due;
}

std::optional<double> FanHelperEngine::takeoverDueAt() const {
    if (asleep_ || isHolding() || !hasStandingRequest()) return std::nullopt;
    return handsFreeAt();
}

bool FanHelperEngine::resume(const FanHelperMoment& now) {
    const auto due = takeoverDueAt();
    if (!due || now.at < *due) return false;
    const auto request = *ownership_.effective();
    if (auto refusal = takeOver(request, now)) {
        reason_ = refusal;
        ownership_ = {};
        return false;
    }
    reason_.reset();
    return true;
}

std::optional<FanReason> FanHelperEngine::takeOver(const FanRequest& request, const FanHelperMoment& now) {
    const auto found = layout();
    if (!found) return FanReason::smcFailed;
    if (found->isFanless()) return FanReason::fanless;
    if (!found->modeKey) return FanReason::unsupported;
    if (!readFans()) return FanReason::smcFailed;
    thermal_ = readTemperatures(now.at);
    if (auto refusal = sensorRefusal(thermal_, sensorsFound_)) return refusal;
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
    // On record before the first write, so a crash between the two still finds the fans.
    const auto before = std::make_pair(journal_, lastRelease_);
    for (const auto& [index, fan] : held) journal_.insert(index);
    lastRelease_.reset();
    if (!saveJournal()) {
        std::tie(journal_, lastRelease_) = before;
        return FanReason::journalFailed;
    }
    guard_ = TemperatureGuard::make(thermal_);
    held_ = std::move(held);
    reassertions_ = 0;
    handsChangedAt_ = now.at;
    if (!run(FanPolicy::takeoverPlan(targets))) {
        releaseHeld(FanReason::smcFailed, now);
        return FanReason::smcFailed;
    }
    readFans();
    return std::nullopt;
}

double FanHelperEngine::tickInterval() const {
    return safeHold_ && releaseAttempts_ < FanPolicy::releaseAttempts ? FanPolicy::releaseRetryGap
                                                                      : FanPolicy::tickInterval;
}

void FanHelperEngine::tick(const FanHelperMoment& now) {
    if (!isHolding()) return;
    if (safeHold_) return holdSafely(now);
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

void FanHelperEngine::releaseHeld(std::optional<FanReason> reason, const FanHelperMoment& now, bool keepRequests) {
    if (!keepRequests) ownership_ = {};
    if (!isHolding() || safeHold_) return;
    releaseReason_ = reason;
    releaseAttempts_ = 0;
    if (tryRelease(now)) return;
    safeHold_ = true;
    reason_ = reason.value_or(FanReason::safeHold);
    log("The fan helper could not hand the fans back; it holds them on the safety curve and tries again.");
}

bool FanHelperEngine::tryRelease(const FanHelperMoment& now) {
    ++releaseAttempts_;
    nextRetryAt_ = now.at + FanPolicy::safeHoldRetry;
    std::vector<FanWrite> writes;
    for (const auto& [index, fan] : held_)
        writes.push_back(FanWrite::target(index, FanPolicy::parkTarget(thermal_.hottest, curve_, fan.limits)));
    for (const auto& [index, fan] : held_) writes.push_back(FanWrite::mode(index, FanMode::automatic));
    // Every write is tried even after one fails: a fan left out stays on manual.
    for (const auto& write : writes) run({write});
    if (options_.restoreModes) options_.restoreModes();
    // Only the modes read back tell that the fans are the system's again.
    std::set<std::int64_t> ours;
    for (const auto& [index, fan] : held_) ours.insert(index);
    if (!readFans() || !FanPolicy::handBackTargets(ours, modes()).empty()) return false;
    finishRelease(now);
    return true;
}

void FanHelperEngine::finishRelease(const FanHelperMoment& now) {
    FanRelease record{releaseReason_, now.wall, {}, {}, reassertions_};
    for (const auto& [index, fan] : held_) record.fans.push_back(index);
    for (const auto& reading : fans_)
        if (held_.contains(reading.index))
            record.readings.push_back({reading.index, reading.target, reading.actual, reading.mode});
    if (safeHold_) log("The fan helper handed back the fans it held on the safety curve.");
    lastRelease_ = std::move(record);
    reason_ = releaseReason_;
    if (hasStandingRequest() && asleep_) reason_ = FanReason::sleeping;
    for (const auto& [index, fan] : held_) journal_.erase(index);
    held_.clear();
    safeHold_ = false;
    releaseAttempts_ = 0;
    handsChangedAt_ = now.at;
    saveJournal();
}

void FanHelperEngine::holdSafely(const FanHelperMoment& now) {
    thermal_ = readTemperatures(now.at);
    curve_.observe(thermal_.hottest);
    const bool retry = releaseAttempts_ < FanPolicy::releaseAttempts || now.at >= nextRetryAt_;
    if (retry && tryRelease(now)) return;
    // Until then every fan follows the safety curve.
    for (auto& [index, fan] : held_) {
        const auto park = FanPolicy::parkTarget(thermal_.hottest, curve_, fan.limits);
        if (auto write = fan.smoother.next(park, now.at)) writeTarget(index, write->rpm);
    }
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
    const auto journal =
        journalLost_
            ? std::nullopt
            : std::optional<std::vector<std::int64_t>>(std::vector<std::int64_t>(journal_.begin(), journal_.end()));
    const auto plan = unrecorded ? FanPolicy::releaseUnrecorded(manual, journal, thermal_.hottest)
                                 : FanPolicy::release(manual, journal);
    if (plan.refusal) {
        result.reason = plan.refusal;
        result.status = status();
        return result;
    }
    if (unrecorded) result.unrecorded = plan.unrecorded;
    if (isHolding()) {
        if (safeHold_) {
            tryRelease(now);
        } else {
            releaseHeld(std::nullopt, now);
        }
    }
    // Fans the helper did not hold are parked the same way before they go back.
    bool wroteAll = true;
    std::vector<FanWrite> writes;
    for (const auto index : plan.handBack) {
        if (held_.contains(index)) continue;
        const auto reading = std::ranges::find(fans_, index, &FanReading::index);
        if (reading == fans_.end()) continue;
        const auto limits = FanLimits::of(*reading);
        const auto park = limits ? FanPolicy::parkTarget(thermal_.hottest, curve_, *limits) : FanTarget{};
        if (limits && reading->mode == 1) writes.push_back(FanWrite::target(index, park));
    }
    for (const auto index : plan.handBack)
        if (!held_.contains(index)) writes.push_back(FanWrite::mode(index, FanMode::automatic));
    for (const auto& write : writes) wroteAll = run({write}) && wroteAll;
    if (options_.restoreModes) options_.restoreModes();
    readFans();
    const auto left = FanPolicy::handBackTargets({plan.handBack.begin(), plan.handBack.end()}, modes());
    result.released = wroteAll && left.empty();
    result.fans = plan.handBack;
    if (!result.released) result.reason = safeHold_ ? FanReason::safeHold : FanReason::smcFailed;
    bool forgot = false;
    for (const auto index : plan.handBack)
        if (!held_.contains(index) && std::ranges::find(left, index) == left.end())
            forgot = journal_.erase(index) || forgot;
    if (forgot) saveJournal();
    result.status = status();
    return result;
}

bool FanHelperEngine::saveJournal() {
    if (!journalFile_) return true;
    const auto saved = journalFile_->save({{journal_.begin(), journal_.end()}, lastRelease_});
    if (!saved) {
        log("The fan helper could not write its journal: " + saved.error());
        return false;
    }
    journalLost_ = false;
    return true;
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
    sensorsFound_ = celsius.size();
    return filter_.assess(celsius, at);
}

std::vector<std::optional<std::int64_t>> FanHelperEngine::modes() const {
    std::vector<std::optional<std::int64_t>> modes;
    for (const auto& fan : fans_) modes.push_back(fan.mode);
    return modes;
}

}  // namespace pellory
