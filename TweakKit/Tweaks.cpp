#include "TweakKit/Tweaks.h"

#include <csignal>
#include <utility>

#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/process/PidSignal.h"
#include "PlatformKit/process/ProcessStartTime.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

namespace {

constexpr std::string_view logCategory = "tweak";

std::shared_ptr<TweakHost>& installedHost() {
    static std::shared_ptr<TweakHost> host;
    return host;
}

void after(double seconds, std::function<void()> then) {
    platform::mainQueue().asyncAfter(platform::seconds(seconds), std::move(then));
}

std::string name(RestartTarget target) { return std::string(displayName(target)); }

// The processes that play the target's part now, with the identifier each was found under.
struct Instance {
    platform::ProcessID pid = 0;
    std::string program;
    std::optional<std::int64_t> startedAt;  // so a forced quit never reaches a reused pid
};

std::vector<Instance> instances(const TweakHost& host, RestartTarget target) {
    std::vector<Instance> result;
    auto workspace = platform::workspace();
    for (const auto& program : host.programs(target))
        for (const auto& app : workspace->runningApplications(program))
            if (workspace->isRunning(app.processIdentifier))
                result.push_back({app.processIdentifier, program, platform::processStartTime(app.processIdentifier)});
    return result;
}

std::vector<Instance> stillRunning(const std::vector<Instance>& seen) {
    std::vector<Instance> result;
    auto workspace = platform::workspace();
    for (const auto& instance : seen)
        if (workspace->isRunning(instance.pid)) result.push_back(instance);
    return result;
}

// What a quit leaves for the relaunch: whether anything ran, which program to open again, and
// whether it refused to go.
struct QuitResult {
    bool wasRunning = false;
    std::string program;
    bool refused = false;
};

// Asks every instance to quit, waits, forces the ones still there, and waits again.
void quit(const std::shared_ptr<TweakHost>& host, RestartTarget target, std::function<void(QuitResult)> done) {
    auto seen = instances(*host, target);
    if (seen.empty()) {
        done({});
        return;
    }
    auto workspace = platform::workspace();
    for (const auto& instance : seen) workspace->terminate(instance.pid);
    after(Tweaks::quitWaitSeconds, [host, seen, done = std::move(done)] {
        QuitResult result{true, seen.front().program, false};
        auto left = stillRunning(seen);
        if (left.empty()) {
            done(result);
            return;
        }
        for (const auto& instance : left) host->forceTerminate(instance.pid, instance.startedAt);
        after(Tweaks::quitWaitSeconds, [left, result, done] {
            auto copy = result;
            copy.refused = !stillRunning(left).empty();
            done(copy);
        });
    });
}

void watchForReturn(const std::shared_ptr<TweakHost>& host, RestartTarget target, int waits,
                    std::function<void(RelaunchOutcome)> done) {
    if (waits == 0 && Tweaks::isRunning(target)) {
        host->note(name(target) + " came back");
        done(RelaunchOutcome::cameBack);
        return;
    }
    after(Tweaks::returnCheckSeconds, [host, target, waits, done = std::move(done)] {
        const int count = waits + 1;
        if (count >= Tweaks::returnChecks) {
            host->note(name(target) + " did not come back");
            done(RelaunchOutcome::didNotComeBack);
            return;
        }
        if (Tweaks::isRunning(target)) {
            host->note(name(target) + " came back");
            done(RelaunchOutcome::cameBack);
            return;
        }
        watchForReturn(host, target, count, done);
    });
}

void launch(const std::shared_ptr<TweakHost>& host, RestartTarget target, const QuitResult& quitResult,
            std::function<void(RelaunchOutcome)> done) {
    if (!quitResult.wasRunning) {
        host->note(name(target) + " is not running here; relaunch simulated");
        done(RelaunchOutcome::notRunningHere);
        return;
    }
    if (quitResult.refused) {
        host->note(name(target) + " would not quit");
        done(RelaunchOutcome::wouldNotQuit);
        return;
    }
    if (info(target).relaunchesItself) {
        watchForReturn(host, target, 0, std::move(done));
        return;
    }
    platform::workspace()->launchApplication(
        quitResult.program, false,
        [host, target,
         done = std::move(done)](std::expected<platform::RunningApplication, platform::WorkspaceError> app) {
            // The backend may answer on another thread; the outcome belongs on the main one.
            platform::mainQueue().async([host, target, done, app] {
                if (app) {
                    host->note("relaunched " + name(target));
                    done(RelaunchOutcome::cameBack);
                } else {
                    host->note("could not relaunch " + name(target) + ": " + app.error().description());
                    done(RelaunchOutcome::didNotComeBack);
                }
            });
        });
}

// Writes (or removes) every setting; false when the store refused one. Each domain is read
// again first, so a change made elsewhere since is kept.
bool write(const Tweak& tweak, bool on) {
    bool written = true;
    for (const auto& setting : tweak.settings) {
        platform::Defaults defaults(setting.domain);
        defaults.reloadFromDisk();
        auto result = on ? defaults.set(setting.key, setting.onValue.propertyValue()) : defaults.remove(setting.key);
        if (!result) {
            written = false;
            // Memory keeps a refused value; forget it, so reads show what is really stored.
            defaults.reloadFromDisk();
        }
    }
    return written;
}

void writeAndNote(const TweakHost& host, const Tweak& tweak, bool on, bool& written) {
    written = write(tweak, on);
    if (written)
        host.note(tweak.id + (on ? " applied" : " reverted"));
    else
        host.note(tweak.id + (on ? " could not be applied" : " could not be reverted"));
}

}  // namespace

std::vector<std::string> TweakHost::linuxPrograms(RestartTarget target) {
    if (target == RestartTarget::finder)
        return {"org.gnome.Nautilus", "org.kde.dolphin", "thunar", "nemo", "pcmanfm", "pcmanfm-qt", "caja"};
    return {};
}

TweakHost::TweakHost(DiagnosticLog* log, Programs programs, ForceTerminate forceTerminate)
    : log_(log), programs_(std::move(programs)), forceTerminate_(std::move(forceTerminate)) {}

bool TweakHost::liveForceTerminate(platform::ProcessID pid, std::optional<std::int64_t> startedAt) {
    if (!startedAt) return false;
    return platform::signalProcess(pid, *startedAt, SIGKILL) == 0;
}

void TweakHost::note(const std::string& message) const {
    if (log_) log_->note(logCategory, message);
}

void TweakHost::enqueue(RestartTarget target, std::function<void(std::function<void()>)> job) {
    waiting_[target].push_back(std::move(job));
    if (!busy_.contains(target)) runNext(target);
}

void TweakHost::runNext(RestartTarget target) {
    auto& queue = waiting_[target];
    if (queue.empty()) {
        busy_.erase(target);
        return;
    }
    busy_.insert(target);
    auto job = std::move(queue.front());
    queue.erase(queue.begin());
    job([this, target] { runNext(target); });
}

namespace Tweaks {

void install(std::shared_ptr<TweakHost> host) {
    if (auto& slot = installedHost(); slot && slot != host) slot->detachLog();
    installedHost() = std::move(host);
}

std::shared_ptr<TweakHost> host() {
    auto& slot = installedHost();
    if (!slot) slot = std::make_shared<TweakHost>(nullptr);
    return slot;
}

std::optional<platform::PropertyValue> read(const TweakSetting& setting) {
    platform::Defaults defaults(setting.domain);
    defaults.reloadFromDisk();
    return defaults.object(setting.key);
}

bool isOn(const Tweak& tweak) {
    for (const auto& setting : tweak.settings)
        if (!setting.onValue.matches(read(setting))) return false;
    return true;
}

bool readBool(std::string_view key, std::string_view domain, bool fallback) {
    const auto stored = read(TweakSetting{std::string(domain), std::string(key), TweakValue::boolean(true)});
    if (!stored) return fallback;
    if (stored->as<bool>() || stored->as<std::int64_t>() || stored->as<double>())
        return TweakValue::boolean(true).matches(stored);
    if (stored->as<std::string>()) {
        if (TweakValue::boolean(true).matches(stored)) return true;
        if (TweakValue::boolean(false).matches(stored)) return false;
    }
    return fallback;
}

void set(const Tweak& tweak, bool on, std::function<void(TweakOutcome)> done) {
    auto current = host();
    if (!tweak.restart) {
        bool written = true;
        writeAndNote(*current, tweak, on, written);
        done(TweakOutcome{written, std::nullopt});
        return;
    }
    const auto target = *tweak.restart;
    current->enqueue(target, [current, tweak, on, target, done = std::move(done)](std::function<void()> finished) {
        quit(current, target, [current, tweak, on, target, done, finished](QuitResult quitResult) {
            bool written = true;
            writeAndNote(*current, tweak, on, written);
            launch(current, target, quitResult, [written, done, finished](RelaunchOutcome outcome) {
                finished();
                done(TweakOutcome{written, outcome});
            });
        });
    });
}

void toggle(const Tweak& tweak, std::function<void(TweakOutcome)> done) { set(tweak, !isOn(tweak), std::move(done)); }

void applyAll(const std::vector<Tweak>& tweaks, std::function<void(std::size_t, bool)> done) {
    if (tweaks.empty()) {
        done(0, true);
        return;
    }
    auto current = host();
    std::vector<Tweak> unbound;
    std::map<RestartTarget, std::vector<Tweak>> bound;
    for (const auto& tweak : tweaks) {
        if (tweak.restart)
            bound[*tweak.restart].push_back(tweak);
        else
            unbound.push_back(tweak);
    }
    struct Tally {
        std::size_t written = 0;
        bool allDone = true;
        std::size_t groupsLeft = 0;
        std::function<void(std::size_t, bool)> done;
    };
    auto tally = std::make_shared<Tally>(Tally{0, true, bound.size(), std::move(done)});
    auto writeGroup = [current, tally](const std::vector<Tweak>& group) {
        for (const auto& tweak : group) {
            bool written = true;
            writeAndNote(*current, tweak, true, written);
            if (written)
                ++tally->written;
            else
                tally->allDone = false;
        }
    };
    writeGroup(unbound);
    if (bound.empty()) {
        tally->done(tally->written, tally->allDone);
        return;
    }
    for (auto& [target, group] : bound) {
        current->enqueue(target, [current, tally, writeGroup, target, group](std::function<void()> finished) {
            quit(current, target, [current, tally, writeGroup, target, group, finished](QuitResult quitResult) {
                writeGroup(group);
                launch(current, target, quitResult, [tally, finished](RelaunchOutcome outcome) {
                    if (!isSuccess(outcome)) tally->allDone = false;
                    finished();
                    if (--tally->groupsLeft == 0) tally->done(tally->written, tally->allDone);
                });
            });
        });
    }
}

void restart(RestartTarget target, std::function<void(RelaunchOutcome)> done) {
    auto current = host();
    current->enqueue(target, [current, target, done = std::move(done)](std::function<void()> finished) {
        quit(current, target, [current, target, done, finished](QuitResult quitResult) {
            launch(current, target, quitResult, [done, finished](RelaunchOutcome outcome) {
                finished();
                done(outcome);
            });
        });
    });
}

bool isRunning(RestartTarget target) { return !instances(*host(), target).empty(); }

}  // namespace Tweaks

}  // namespace pellory
