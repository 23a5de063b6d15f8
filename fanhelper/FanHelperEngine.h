#pragma once
// The fan helper's logic without its socket or clock: each call of the program is a function from
// request to reply record, and a tick, once a second while fans are held, keeps the boost on the
// policy and its trackers. Every time is passed in; nothing here reads a clock or waits.
//
// A hand-back whose writes or read-back fail leaves the fans in safe hold: they stay manual on the
// safety curve, the hand-back is tried again twice at once (half a second apart) and then every
// ten seconds until the fans read back in the system's hands.
//
// The fans change hands at most once per `modeSwitchSpacing`: a boost asked for sooner after the
// last takeover or hand-back is accepted and carried out once the spacing has passed. Letting the
// fans go is never held back.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/fans/SMCTransport.h"
#include "fanhelper/FanHelperJournal.h"
#include "fanshared/DieTemperature.h"
#include "fanshared/FanHelperReply.h"
#include "fanshared/FanKeys.h"
#include "fanshared/FanPolicy.h"
#include "fanshared/FanTrackers.h"
#include "fanshared/SMCReader.h"

namespace pellory {

// One moment: monotonic seconds for the trackers, and the wall time that records carry.
struct FanHelperMoment {
    double at = 0;
    platform::WallTime wall;
};

class FanHelperEngine {
public:
    using Client = std::uint64_t;

    struct Options {
        std::shared_ptr<platform::SMCTransport> transport;
        // One value per die sensor found, in degrees Celsius, read now; not-a-number for a sensor
        // that was found but did not answer.
        std::function<std::vector<double>()> dieTemperatures;
        // Puts back the fan control modes as they were before the helper first changed them.
        std::function<void()> restoreModes;
        std::string build = "1";
        std::optional<std::string> cdhash;
        // Where the journal of the fans set is kept; none keeps it in memory only.
        std::optional<std::filesystem::path> journalFolder;
        std::function<void(const std::string&)> log;
        // Least time between two changes of hands; shorter only for tests of other parts.
        double modeSwitchSpacing = FanPolicy::modeSwitchSpacing;
    };

    explicit FanHelperEngine(Options options);

    // Reads the journal an earlier run left and hands back the fans it lists.
    void recover(const FanHelperMoment& now);

    FanHelperReply::Hello hello() const;
    FanHelperReply::Status status() const;
    FanHelperReply::ApplyResult apply(Client client, double level, bool max, const FanHelperMoment& now);
    // Withdraws this client's request; the fans go back once no request is left.
    FanHelperReply::Status handBack(Client client, const FanHelperMoment& now);
    FanHelperReply::ReleaseResult releaseFans(const FanHelperMoment& now);
    FanHelperReply::ReleaseResult releaseUnrecordedFans(const FanHelperMoment& now);
    // Stays while it holds the fans (the reply says it controls them); otherwise the caller exits.
    FanHelperReply::Status exitForUpdate(bool& mayExit) const;

    // Decodes one call, answers it, and encodes the reply; a call that cannot be read is answered
    // with the status and its reason. Each client may make `callsPerSecond` calls a second, in
    // bursts of up to `callBurst`; beyond that its calls are answered without being carried out,
    // with the reason invalidRequest, except a hand-back, which is always carried out.
    // A client that may not end the helper (`mayExit` false) is answered exitForUpdate with the
    // status and the reason invalidRequest, and the helper stays.
    std::string handle(Client client, std::string_view request, const FanHelperMoment& now, bool& exitRequested,
                       bool mayExit = true);

    void clientConnected(Client client, const FanHelperMoment& now);
    // A client that went away withdraws its request, as if it had asked to hand back.
    void clientGone(Client client, const FanHelperMoment& now);
    // Hands back whatever is held, for the helper's exit, trying every attempt at once.
    void handBackAll(const FanHelperMoment& now, std::optional<FanReason> reason = FanReason::exiting);

    // Blocks the caller for the given seconds and returns the moment after.
    using Pause = std::function<FanHelperMoment(double seconds)>;
    // The machine is about to sleep: the fans go back, the requests stand. A hand-back that fails
    // is tried again every `releaseRetryGap` through `pause` (the machine waiting meanwhile), for
    // up to `sleepHandBackWait`.
    void willSleep(const FanHelperMoment& now, const Pause& pause = {});
    // The machine woke: the standing requests are applied again by `resume`, `wakeSettle` later.
    void didWake(const FanHelperMoment& now);
    // When a standing request that is not yet carried out may take the fans; none while asleep,
    // holding or without a standing request.
    std::optional<double> takeoverDueAt() const;
    // Takes the fans for the standing requests once `takeoverDueAt` has come. False when nothing
    // was taken (not due, no request stood, or the takeover was refused and the requests dropped).
    bool resume(const FanHelperMoment& now);

    void tick(const FanHelperMoment& now);
    // Seconds until the next tick is wanted.
    double tickInterval() const;
    bool isHolding() const { return !held_.empty(); }
    bool isInSafeHold() const { return safeHold_; }
    bool isAsleep() const { return asleep_; }
    bool hasStandingRequest() const { return !ownership_.isEmpty(); }
    bool hasRequest(Client client) const { return ownership_.request(client).has_value(); }
    std::size_t clientCount() const { return clients_.size(); }

    // Of die sensors that all answer: the fans may be taken with min(`minimumSensors`, found)
    // plausible sensors and at least one, so a machine with one or two CPU sensors can boost.
    static std::optional<FanReason> sensorRefusal(const ThermalSummary& summary, std::size_t found);

private:
    struct HeldFan {
        FanLimits limits;
        TakeoverDecay decay;
        TargetSmoother smoother;
        ReadBackCheck check;
    };

    std::optional<FanReason> takeOver(const FanRequest& request, const FanHelperMoment& now);
    // The earliest moment the fans may be taken, by the spacing and the wake's settling.
    double handsFreeAt() const;
    void releaseHeld(std::optional<FanReason> reason, const FanHelperMoment& now, bool keepRequests = false);
    // One attempt: park targets, automatic modes, then the modes read back. True once handed back.
    bool tryRelease(const FanHelperMoment& now);
    void finishRelease(const FanHelperMoment& now);
    void holdSafely(const FanHelperMoment& now);
    FanHelperReply::ReleaseResult releaseManual(bool unrecorded, const FanHelperMoment& now);
    std::string refuse(FanHelperSelector selector) const;
    bool writeTarget(std::int64_t fan, double rpm);
    bool writeMode(std::int64_t fan, FanMode mode);
    bool run(const std::vector<FanWrite>& writes);
    bool writeKey(const std::string& key, const std::vector<std::uint8_t>& bytes);
    std::optional<FanLayout> layout();
    bool readFans();
    ThermalSummary readTemperatures(double at);
    std::vector<std::optional<std::int64_t>> modes() const;
    bool saveJournal();
    void log(const std::string& line) const;

    Options options_;
    SMCReader reader_;
    std::optional<FanHelperJournal> journalFile_;
    std::optional<FanLayout> layout_;
    std::vector<FanReading> fans_;
    ThermalFilter filter_;
    ThermalSummary thermal_;
    std::size_t sensorsFound_ = 0;
    SafetyCurve curve_;
    TemperatureGuard guard_;
    std::map<std::int64_t, HeldFan> held_;
    std::set<std::int64_t> journal_;  // the fans this helper set to manual
    bool journalLost_ = false;        // the journal on disk could not be read
    FanOwnership<Client> ownership_;
    std::set<Client> clients_;
    std::map<Client, TokenBucket> buckets_;
    std::optional<FanReason> reason_;
    std::optional<FanRelease> lastRelease_;
    int reassertions_ = 0;
    bool recoveredOrphan_ = false;

    // A hand-back under way: why, and how it goes.
    std::optional<FanReason> releaseReason_;
    bool safeHold_ = false;
    int releaseAttempts_ = 0;
    double nextRetryAt_ = 0;

    bool asleep_ = false;
    std::optional<double> wokeAt_;
    // When the fans last changed hands; after a wake only the wake's settling counts.
    std::optional<double> handsChangedAt_;
};

}  // namespace pellory
