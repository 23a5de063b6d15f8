#pragma once
// The fan helper's logic without its socket or clock: each call of the program is a function from
// request to reply record, and a tick, once a second while fans are held, keeps the boost on the
// policy and its trackers. Every time is passed in; nothing here reads a clock or waits.
#include <cstdint>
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
        // The die temperatures in degrees Celsius, read now.
        std::function<std::vector<double>()> dieTemperatures;
        // Puts back the fan control modes as they were before the helper first changed them.
        std::function<void()> restoreModes;
        std::string build = "1";
        std::optional<std::string> cdhash;
    };

    explicit FanHelperEngine(Options options);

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
    // with the status and its reason.
    std::string handle(Client client, std::string_view request, const FanHelperMoment& now, bool& exitRequested);

    void clientConnected(Client client);
    // A client that went away withdraws its request, as if it had asked to hand back.
    void clientGone(Client client, const FanHelperMoment& now);
    // Hands back whatever is held, for the helper's exit.
    void handBackAll(const FanHelperMoment& now, std::optional<FanReason> reason = FanReason::exiting);

    void tick(const FanHelperMoment& now);
    bool isHolding() const { return !held_.empty(); }
    std::size_t clientCount() const { return clients_.size(); }

private:
    struct HeldFan {
        FanLimits limits;
        TakeoverDecay decay;
        TargetSmoother smoother;
        ReadBackCheck check;
    };

    std::optional<FanReason> takeOver(const FanRequest& request, const FanHelperMoment& now);
    void releaseHeld(std::optional<FanReason> reason, const FanHelperMoment& now);
    FanHelperReply::ReleaseResult releaseManual(bool unrecorded, const FanHelperMoment& now);
    bool writeTarget(std::int64_t fan, double rpm);
    bool writeMode(std::int64_t fan, FanMode mode);
    bool run(const std::vector<FanWrite>& writes);
    bool writeKey(const std::string& key, const std::vector<std::uint8_t>& bytes);
    std::optional<FanLayout> layout();
    bool readFans();
    ThermalSummary readTemperatures(double at);
    std::vector<std::optional<std::int64_t>> modes() const;

    Options options_;
    SMCReader reader_;
    std::optional<FanLayout> layout_;
    std::vector<FanReading> fans_;
    ThermalFilter filter_;
    ThermalSummary thermal_;
    SafetyCurve curve_;
    TemperatureGuard guard_;
    std::map<std::int64_t, HeldFan> held_;
    std::set<std::int64_t> journal_;  // the fans this helper set to manual
    FanOwnership<Client> ownership_;
    std::set<Client> clients_;
    std::optional<FanReason> reason_;
    std::optional<FanRelease> lastRelease_;
    int reassertions_ = 0;
};

}  // namespace pellory
