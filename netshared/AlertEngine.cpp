#include "netshared/AlertEngine.h"

#include <algorithm>
#include <chrono>

#include "PlatformKit/dispatch/Clock.h"
#include "netshared/ProcessIdentity.h"

namespace pellory::net {

namespace {
double wallSeconds() { return std::chrono::duration<double>(platform::clock()->now().time_since_epoch()).count(); }
}  // namespace

std::string Alert::title() const { return displayName + (isNewApp ? " is using the network" : " reached new hosts"); }

std::string Alert::body() const {
    std::string text;
    const auto n = hostCount;
    if (n < 1) {
        text = "A connection was opened.";
    } else if (n <= 3 && !hosts.empty()) {
        std::string listing;
        if (hosts.size() == 1) {
            listing = hosts[0];
        } else {
            for (std::size_t i = 0; i + 1 < hosts.size(); ++i) listing += (i == 0 ? "" : ", ") + hosts[i];
            listing += " and " + hosts.back();
        }
        text = "Connected to " + listing + ".";
    } else {
        text = "Reached " + std::to_string(n) + " new hosts.";
        if (!hosts.empty()) text += " First was " + hosts.front() + ".";
    }
    if (suppressed >= 1) text += " " + std::to_string(suppressed) + " more went unreported while quiet.";
    return text;
}

AlertEngine::AlertEngine(AlertPolicy policy, double enabledAt, SeenStore seen, std::set<std::string> mutedApps)
    : policy_(policy), enabledAt_(enabledAt), seen_(std::move(seen)), mutedApps_(std::move(mutedApps)) {}

void AlertEngine::restart(double at) {
    enabledAt_ = at;
    pending_.clear();
}

void AlertEngine::rename(const std::string& host, const std::string& name) {
    for (auto& [path, entry] : pending_) std::replace(entry.hosts.begin(), entry.hosts.end(), host, name);
}

std::vector<Alert> AlertEngine::observe(const std::vector<Flow>& flows, double now, bool alertOnNewApps,
                                        bool alertOnNewHosts) {
    for (const auto& flow : flows) {
        if (flow.state == FlowState::listening || flow.remote.address.empty()) continue;
        const AppKey app = flow.app();
        const bool newApp = !seen_.knowsApp(app);
        const bool newHost = seen_.record(flow.remote.address, app, wallSeconds());
        if (mutedApps_.contains(flow.executablePath)) continue;
        if (newApp ? !alertOnNewApps : !(newHost && alertOnNewHosts)) continue;

        auto [it, inserted] = pending_.try_emplace(flow.executablePath);
        Pending& entry = it->second;
        if (inserted) {
            entry.key = app;
            entry.firstAt = now;
        }
        entry.count += 1;
        if (newApp) entry.isNewApp = true;
        entry.displayName = ProcessIdentity::displayName(flow.executablePath, flow.name);
        if (static_cast<std::int64_t>(entry.hosts.size()) < policy_.hostsRemembered &&
            std::find(entry.hosts.begin(), entry.hosts.end(), flow.remote.address) == entry.hosts.end())
            entry.hosts.push_back(flow.remote.address);
    }
    return flush(now);
}

void AlertEngine::trim(double now) {
    const double from = now - 3600;
    std::erase_if(posts_, [&](double t) { return t < from; });
    for (auto it = postsByApp_.begin(); it != postsByApp_.end();) {
        std::erase_if(it->second, [&](double t) { return t < from; });
        it = it->second.empty() ? postsByApp_.erase(it) : std::next(it);
    }
}

std::vector<Alert> AlertEngine::flush(double now) {
    trim(now);
    std::vector<const Pending*> order;
    order.reserve(pending_.size());
    for (const auto& [path, entry] : pending_) order.push_back(&entry);
    std::stable_sort(order.begin(), order.end(),
                     [](const Pending* a, const Pending* b) { return a->firstAt < b->firstAt; });

    std::vector<Alert> alerts;
    std::vector<std::string> due;
    for (const Pending* entry : order) {
        if (now - entry->firstAt < policy_.coalesceWindow) continue;
        due.push_back(entry->key.executablePath);
        const std::string& path = entry->key.executablePath;
        if (isLearning(now) || mutedApps_.contains(path)) continue;
        if (static_cast<std::int64_t>(posts_.size()) >= policy_.postsPerHour) {
            ++suppressed_;
            continue;
        }
        auto byApp = postsByApp_.find(path);
        if (byApp != postsByApp_.end() &&
            static_cast<std::int64_t>(byApp->second.size()) >= policy_.digestsPerAppPerHour) {
            ++suppressed_;
            continue;
        }
        const auto names = static_cast<std::size_t>(std::max<std::int64_t>(policy_.namesInDigest, 1));
        Alert alert{entry->key,
                    entry->displayName,
                    std::vector<std::string>(
                        entry->hosts.begin(),
                        entry->hosts.begin() + static_cast<std::ptrdiff_t>(std::min(names, entry->hosts.size()))),
                    entry->count,
                    entry->isNewApp,
                    suppressed_};
        suppressed_ = 0;
        posts_.push_back(now);
        postsByApp_[path].push_back(now);
        alerts.push_back(std::move(alert));
    }
    for (const auto& path : due) pending_.erase(path);
    return alerts;
}

}  // namespace pellory::net
