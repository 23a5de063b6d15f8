#pragma once
// Turns the connections the sources report into a few notifications: it learns programs and
// hosts into the seen store, gathers what is new per program for a while into one entry, stays
// quiet during a learning period and holds back alerts beyond an hourly budget, counting them.
// A value: it posts nothing itself, it returns what to post.
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "netshared/Connection.h"
#include "netshared/SeenStore.h"

namespace pellory::net {

struct AlertPolicy {
    double learningPeriod = 900;
    double coalesceWindow = 60;
    std::int64_t postsPerHour = 12;
    std::int64_t digestsPerAppPerHour = 3;
    std::int64_t namesInDigest = 3;  // below 1 counts as 1
    std::int64_t hostsRemembered = 20;

    static AlertPolicy standard() { return {}; }
    friend bool operator==(const AlertPolicy&, const AlertPolicy&) = default;
};

struct Alert {
    AppKey app;
    std::string displayName;
    std::vector<std::string> hosts;  // oldest first, at most namesInDigest
    std::int64_t hostCount = 0;
    bool isNewApp = false;
    std::int64_t suppressed = 0;

    std::string title() const;
    std::string body() const;
    friend bool operator==(const Alert&, const Alert&) = default;
};

class AlertEngine {
public:
    AlertEngine(AlertPolicy policy, double enabledAt, SeenStore seen, std::set<std::string> mutedApps = {});

    const AlertPolicy& policy() const { return policy_; }
    double enabledAt() const { return enabledAt_; }
    const SeenStore& seen() const { return seen_; }
    void setSeen(SeenStore seen) { seen_ = std::move(seen); }
    const std::set<std::string>& mutedApps() const { return mutedApps_; }
    void setMutedApps(std::set<std::string> paths) { mutedApps_ = std::move(paths); }

    bool isLearning(double at) const { return at < enabledAt_ + policy_.learningPeriod; }
    // A new learning period from `at`; pending entries go, the post history stays.
    void restart(double at);
    // Puts `name` in place of `host` in every pending entry; posted alerts are not touched.
    void rename(const std::string& host, const std::string& name);
    // Learns from the batch and returns the alerts to post now, in posting order.
    std::vector<Alert> observe(const std::vector<Flow>& flows, double now, bool alertOnNewApps, bool alertOnNewHosts);

    std::size_t waitingCount() const { return pending_.size(); }
    std::int64_t suppressedCount() const { return suppressed_; }

private:
    struct Pending {
        AppKey key;
        double firstAt = 0;
        std::vector<std::string> hosts;
        std::int64_t count = 0;
        bool isNewApp = false;
        std::string displayName;
    };

    std::vector<Alert> flush(double now);
    void trim(double now);

    AlertPolicy policy_;
    double enabledAt_;
    SeenStore seen_;
    std::set<std::string> mutedApps_;
    std::unordered_map<std::string, Pending> pending_;  // by executable path
    std::vector<double> posts_;
    std::unordered_map<std::string, std::vector<double>> postsByApp_;
    std::int64_t suppressed_ = 0;
};

}  // namespace pellory::net
