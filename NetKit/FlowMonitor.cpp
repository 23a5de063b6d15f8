#include "NetKit/FlowMonitor.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <map>
#include <utility>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "NetKit/SocketTableFlowSource.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/process/FreeMemory.h"
#include "PlatformKit/system/PackageOwnership.h"
#include "PlatformKit/system/ProcessOrigin.h"
#include "PlatformKit/workspace/Workspace.h"
#include "netshared/ProcessIdentity.h"

namespace pellory::net {

namespace {

std::string lowered(std::string_view text) {
    std::string result(text);
    for (auto& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

std::string lastPiece(const std::string& path) {
    std::string piece;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (end > start) piece = path.substr(start, end - start);
        start = end + 1;
    }
    return piece;
}

// The program a flow is shown, muted and alerted under, with the name its row takes.
struct Owner {
    std::string key;
    std::string name;
};

// Flows of one process (pid and start) belong to one program: the program file the process ran
// at its newest flow, whichever of its flows was read with a path or a name. A process known by
// no program file stays itself, under the first name it gave any of its flows.
std::vector<Owner> ownersOf(const std::vector<Flow>& flows) {
    using Process = std::pair<std::int32_t, double>;
    struct Known {
        const Flow* file = nullptr;  // the newest flow read with a program file
        std::string fileName;        // the first name given with that file
        std::string anyName;         // the first name given at all
    };
    std::map<Process, Known> processes;
    for (const auto& flow : flows) {
        if (flow.pid <= 0) continue;
        auto& known = processes[{flow.pid, flow.processStartedAt}];
        if (ProcessIdentity::namesProgramFile(flow.executablePath) &&
            (!known.file || flow.firstSeen >= known.file->firstSeen))
            known.file = &flow;
        if (known.anyName.empty()) known.anyName = flow.name;
    }
    for (const auto& flow : flows) {
        if (flow.pid <= 0 || flow.name.empty()) continue;
        auto& known = processes[{flow.pid, flow.processStartedAt}];
        if (known.file && known.fileName.empty() && flow.executablePath == known.file->executablePath)
            known.fileName = flow.name;
    }
    std::vector<Owner> owners;
    owners.reserve(flows.size());
    for (const auto& flow : flows) {
        if (flow.pid <= 0) {
            owners.push_back({FlowMonitor::programKey(flow), flow.name});
            continue;
        }
        const auto& known = processes[{flow.pid, flow.processStartedAt}];
        if (known.file) {
            owners.push_back({known.file->executablePath, known.fileName});
            continue;
        }
        Flow named = flow;
        named.name = known.anyName;
        owners.push_back({FlowMonitor::programKey(named), known.anyName});
    }
    return owners;
}

double clockSeconds() { return std::chrono::duration<double>(platform::clock()->now().time_since_epoch()).count(); }

constexpr const char* filterWentQuiet =
    "The network filter stopped answering, so connections are read from the socket table.";
constexpr const char* filterUnreachable =
    "The network filter could not be reached, so connections are read from the socket table.";

}  // namespace

// Programs that share a name are told apart by the last piece of their path, processes known by
// no path by their pid.
namespace {
void tellApart(std::vector<AppFlows>& rows) {
    std::map<std::string, int> sharing;
    for (const auto& row : rows) ++sharing[row.displayName];
    for (auto& row : rows) {
        if (sharing[row.displayName] < 2) continue;
        if (!ProcessIdentity::namesProgramFile(row.executablePath)) {
            if (row.pids.size() == 1 && row.pids.front() > 0)
                row.displayName += " (pid " + std::to_string(row.pids.front()) + ")";
            continue;
        }
        const auto piece = lastPiece(row.executablePath);
        if (!piece.empty() && piece != row.displayName) row.displayName += " (" + piece + ")";
    }
}
}  // namespace

struct FlowMonitor::Reading {
    std::size_t flowCount = 0;
    std::vector<AppFlows> rows;
    std::vector<std::vector<ProcessKey>> processes;  // each row's
    // One flow per program and remote host, keyed by the program it counts under: all the alert
    // engine learns from a reading.
    std::vector<Flow> learned;
    std::vector<std::string> addresses;                     // distinct remote addresses
    std::vector<std::pair<ProcessKey, std::string>> paths;  // distinct processes, with a path read
};

std::shared_ptr<FlowMonitor> FlowMonitor::create(Options options) {
    return std::make_shared<FlowMonitor>(Token{}, std::move(options));
}

FlowMonitor::FlowMonitor(Token, Options options)
    : directory_(std::move(options.directory)),
      store_(directory_ / SeenFile::fileName, options.log),
      makeSource_(std::move(options.source)),
      makeExtension_(std::move(options.extensionSource)),
      makeResolver_(std::move(options.resolver)),
      log_(options.log),
      engine_(AlertPolicy::standard(), options.learningStartedAt > 0 ? options.learningStartedAt : now(), store_.load(),
              options.muted),
      muted_(std::move(options.muted)),
      alertOnNewApps_(options.alertOnNewApps),
      alertOnNewHosts_(options.alertOnNewHosts),
      sampleSeconds_(options.sampleSeconds),
      isSystemProcess_(std::move(options.isSystemProcess)),
      programName_(std::move(options.programName)) {
    if (!programName_)
        programName_ = [](std::int32_t pid, const std::string& path) -> std::optional<std::string> {
            const auto workspace = platform::installedWorkspace();
            if (!workspace) return std::nullopt;
            const auto application = workspace->programApplication(pid, path);
            if (!application) return std::nullopt;
            return application->localizedName;
        };
    if (!isSystemProcess_)
        isSystemProcess_ = [packages = std::make_shared<platform::system::PackageOwnership>()](
                               std::int32_t pid, const std::string& path) {
            return platform::system::processOrigin(pid, path, *packages).isSystem();
        };
    if (!makeSource_)
        makeSource_ = [](int seconds) -> std::shared_ptr<FlowSource> {
            return std::make_shared<SocketTableFlowSource>(seconds);
        };
    if (!makeResolver_)
        makeResolver_ = [](HostResolver::Handler handler) {
            return std::make_shared<HostResolver>(std::move(handler));
        };
    throttle_ = std::make_unique<SeenSaveThrottle>([this] { store_.save(engine_.seen()); });
}

FlowMonitor::~FlowMonitor() {
    if (silenceCheck_) silenceCheck_->cancel();
    if (refresh_) refresh_->cancel();
    if (source_) source_->stop();
}

double FlowMonitor::now() const { return clockSeconds(); }

void FlowMonitor::note(const std::string& message) {
    if (log_) log_->note("network", message);
}

void FlowMonitor::addWatcher() {
    if (++watchers_ == 1) startSource();
    changed.emit();
}

void FlowMonitor::removeWatcher() {
    if (watchers_ > 0) --watchers_;
    if (watchers_ == 0) {
        stopSource();
        saveNow();
        release();
    }
    changed.emit();
}

void FlowMonitor::useExtension(bool on) {
    if (on == preferExtension_) return;
    preferExtension_ = on;
    fallbackReason_.reset();
    if (watchers_ > 0) {
        stopSource();
        startSource();
    }
    changed.emit();
}

void FlowMonitor::startSource() {
    if (source_) return;
    // The monitor holds the resolver, whose names come on the main queue only while it lives.
    resolver_ =
        makeResolver_([this](const std::string& address, const std::string& name) { nameResolved(address, name); });
    std::weak_ptr<FlowMonitor> weak = weak_from_this();

    const auto generation = ++generation_;
    std::shared_ptr<FlowSource> source =
        preferExtension_ ? (makeExtension_ ? makeExtension_() : nullptr) : makeSource_(sampleSeconds_);
    std::expected<void, std::string> started =
        std::unexpected(std::string("This copy of Pellory has no source for the network filter's connections."));
    if (source) {
        source->setOnFlows([weak, generation](std::vector<Flow> batch) {
            // Grouped here, on the source's queue: the main thread only takes the rows.
            auto reading = prepare(std::move(batch), clockSeconds());
            platform::mainQueue().async([weak, generation, reading = std::move(reading)]() mutable {
                if (auto self = weak.lock()) self->receive(generation, std::move(reading));
            });
        });
        source->setOnFailure([weak, generation](std::string reason) {
            platform::mainQueue().async([weak, generation, reason = std::move(reason)] {
                if (auto self = weak.lock()) self->sourceFailed(generation, reason);
            });
        });
        started = source->start();
    }
    if (!started) {
        Log::core().error("Network monitor could not start: {}", started.error());
        note("could not start: " + started.error());
        resolver_.reset();
        if (preferExtension_) {
            preferExtension_ = false;
            fallbackReason_ = filterUnreachable;
            note("falling back to the socket table");
            startSource();
            return;
        }
        isRunning_ = false;
        changed.emit();
        return;
    }
    source_ = std::move(source);
    isRunning_ = true;
    scope_ = source_->scope();
    lastBatchAt_ = platform::clock()->uptime();
    if (preferExtension_) armSilenceCheck();
    changed.emit();
}

void FlowMonitor::stopSource() {
    // Batches of the stopped source still on their way are dropped: nothing old is shown as live.
    ++generation_;
    if (silenceCheck_) silenceCheck_->cancel();
    silenceCheck_.reset();
    if (refresh_) refresh_->cancel();
    refresh_.reset();
    if (source_) source_->stop();
    source_.reset();
    resolver_.reset();
    isRunning_ = false;
    hasRead_ = false;
    missed_ = 0;
    flowCount_ = 0;
    std::vector<AppFlows>().swap(apps_);
    std::vector<std::vector<ProcessKey>>().swap(rowProcesses_);
    changed.emit();
}

void FlowMonitor::release() {
    originAnswers_.supersede();
    nameAnswers_.supersede();
    std::map<std::string, std::optional<std::string>>().swap(programNames_);
    std::set<std::string>().swap(naming_);
    std::map<ProcessKey, bool>().swap(origins_);
    std::set<ProcessKey>().swap(asking_);
    std::unordered_map<std::string, std::string>().swap(names_);
    std::deque<std::string>().swap(nameOrder_);
    trim_.ask([] { platform::giveBackFreeMemory(); }, [] {});
}

FlowMonitor::Holding FlowMonitor::holding() const {
    std::size_t flows = 0;
    for (const auto& row : apps_) flows += row.flows.capacity();
    return {flows, apps_.capacity() + rowProcesses_.capacity(),
            names_.size() + nameOrder_.size() + programNames_.size() + naming_.size(),
            origins_.size() + asking_.size()};
}

void FlowMonitor::armSilenceCheck() {
    if (silenceCheck_) silenceCheck_->cancel();
    const auto elapsed = platform::clock()->uptime() - lastBatchAt_;
    const auto wait = std::max(platform::Duration::zero(), platform::seconds(silenceLimit) - elapsed);
    silenceCheck_ = platform::mainQueue().asyncAfter(wait, [weak = weak_from_this(), generation = generation_] {
        if (auto self = weak.lock()) self->checkSilence(generation);
    });
}

void FlowMonitor::checkSilence(std::uint64_t generation) {
    if (generation != generation_ || !source_ || !preferExtension_) return;
    const auto elapsed = platform::clock()->uptime() - lastBatchAt_;
    if (!source_->isRunning() || elapsed >= platform::seconds(silenceLimit)) {
        fallBack(filterWentQuiet);
        return;
    }
    armSilenceCheck();
}

void FlowMonitor::sourceFailed(std::uint64_t generation, const std::string& reason) {
    if (generation != generation_ || !source_) return;
    note("the source stopped: " + reason);
    if (preferExtension_) {
        fallBack(filterWentQuiet);
        return;
    }
    stopSource();
}

void FlowMonitor::fallBack(const std::string& reason) {
    Log::core().notice("Network monitor: {public}", reason);
    note("the network filter stopped delivering connections");
    note("falling back to the socket table");
    preferExtension_ = false;
    fallbackReason_ = reason;
    stopSource();
    startSource();
}

std::string FlowMonitor::programKey(const Flow& flow) {
    if (!flow.executablePath.empty()) return flow.executablePath;
    // No path begins so, and the start tells a reused pid apart.
    std::array<char, 32> start{};
    const auto written = std::to_chars(start.data(), start.data() + start.size(), flow.processStartedAt);
    return "exited:" + std::to_string(flow.pid) + ":" + std::string(start.data(), written.ptr) + ":" + flow.name;
}

FlowMonitor::Reading FlowMonitor::prepare(std::vector<Flow> batch, double now) {
    Reading reading;
    reading.flowCount = batch.size();
    reading.rows = group(batch, {}, now);
    const auto owners = ownersOf(batch);
    std::unordered_map<std::string, std::size_t> rowOf;
    for (std::size_t i = 0; i < reading.rows.size(); ++i) rowOf.emplace(reading.rows[i].app.executablePath, i);
    std::vector<std::set<ProcessKey>> processes(reading.rows.size());
    std::set<std::pair<std::string, std::string>> learnt;
    std::set<std::string> addresses;
    std::map<ProcessKey, std::string> paths;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const Flow& flow = batch[i];
        const ProcessKey process{flow.pid, flow.processStartedAt};
        if (const auto row = rowOf.find(owners[i].key); row != rowOf.end()) processes[row->second].insert(process);
        paths.try_emplace(process, flow.executablePath);
        if (flow.remote.address.empty()) continue;
        addresses.insert(flow.remote.address);
        if (flow.state == FlowState::listening || !learnt.emplace(owners[i].key, flow.remote.address).second) continue;
        Flow keyed = flow;
        keyed.executablePath = owners[i].key;
        keyed.name = owners[i].name;
        reading.learned.push_back(std::move(keyed));
    }
    for (auto& row : processes) reading.processes.emplace_back(row.begin(), row.end());
    reading.addresses.assign(addresses.begin(), addresses.end());
    reading.paths.assign(paths.begin(), paths.end());
    return reading;
}

void FlowMonitor::receive(std::uint64_t generation, Reading reading) {
    if (generation != generation_ || !source_) return;
    lastBatchAt_ = platform::clock()->uptime();
    hasRead_ = true;
    // The filter says what it sees in its first answer, so the scope can change after start.
    scope_ = source_->scope();
    missed_ = source_->missed();
    flowCount_ = reading.flowCount;
    askProgramNames(reading.paths);
    for (auto& alert : engine_.observe(reading.learned, now(), alertOnNewApps_, alertOnNewHosts_)) {
        // Alerts wait a while to gather hosts, so the desktop's name has mostly come by now.
        if (auto name = programNameOf(alert.app.executablePath)) alert.displayName = *name;
        recentAlerts_.insert(recentAlerts_.begin(), alert);
        if (recentAlerts_.size() > recentAlertLimit) recentAlerts_.pop_back();
        if (onAlert) onAlert(alert);
    }
    std::vector<std::string> unnamed;
    for (auto& address : reading.addresses)
        if (!names_.contains(address)) unnamed.push_back(std::move(address));
    if (!unnamed.empty() && resolver_) resolver_->resolve(unnamed);
    apps_ = std::move(reading.rows);
    rowProcesses_ = std::move(reading.processes);
    askOrigins(reading.paths);
    nameRows();
    mark();
    changed.emit();
    throttle_->changed();
    readingTaken.emit();
}

std::vector<AppFlows> FlowMonitor::group(const std::vector<Flow>& flows, const std::set<std::string>& muted, double now,
                                         const SystemOf& systemOf, const NameOf& nameOf) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<const Flow*>> groups;
    std::map<std::string, std::string> names;
    const auto owners = ownersOf(flows);
    for (std::size_t i = 0; i < flows.size(); ++i) {
        auto [it, inserted] = groups.try_emplace(owners[i].key);
        if (inserted) order.push_back(it->first);
        it->second.push_back(&flows[i]);
        // The first name given with the program file names its row.
        if (auto& name = names[owners[i].key]; name.empty()) name = owners[i].name;
    }
    std::vector<AppFlows> rows;
    rows.reserve(order.size());
    for (const auto& key : order) {
        auto& members = groups[key];
        const auto& name = names[key];
        const std::string path = ProcessIdentity::namesProgramFile(key) ? key : std::string();
        AppFlows row;
        row.app = {key, name};
        std::optional<std::string> known;
        if (!path.empty() && nameOf) known = nameOf(path);
        row.displayName = known ? *known : ProcessIdentity::displayName(path, name);
        row.executablePath = path;
        row.flowCount = members.size();
        std::set<std::int32_t> pids;
        std::set<std::string> hosts;
        for (const Flow* flow : members) {
            pids.insert(flow->pid);
            if (!flow->remote.address.empty()) hosts.insert(flow->remote.address);
            if (now - flow->firstSeen < newHostWindow && (!row.lastNewHost || flow->firstSeen > *row.lastNewHost))
                row.lastNewHost = flow->firstSeen;
        }
        row.pids.assign(pids.begin(), pids.end());
        row.hostCount = static_cast<std::int64_t>(hosts.size());
        row.isMuted = muted.contains(key);
        row.isSystem = systemOf && std::all_of(members.begin(), members.end(),
                                               [&](const Flow* flow) { return systemOf(*flow).value_or(false); });
        // A busy program keeps only its newest connections.
        if (members.size() > flowsKeptPerProgram) {
            const auto kept = members.begin() + static_cast<std::ptrdiff_t>(flowsKeptPerProgram);
            std::nth_element(members.begin(), kept - 1, members.end(),
                             [](const Flow* a, const Flow* b) { return a->firstSeen > b->firstSeen; });
            std::sort(members.begin(), kept, [](const Flow* a, const Flow* b) { return a < b; });
            members.erase(kept, members.end());
        }
        row.flows.reserve(members.size());
        for (const Flow* flow : members) row.flows.push_back(*flow);
        std::stable_sort(row.flows.begin(), row.flows.end(), [](const Flow& a, const Flow& b) {
            if (a.remote.address != b.remote.address) return a.remote.address < b.remote.address;
            return a.remote.port < b.remote.port;
        });
        rows.push_back(std::move(row));
    }

    tellApart(rows);

    std::stable_sort(rows.begin(), rows.end(), [](const AppFlows& a, const AppFlows& b) {
        if (a.lastNewHost != b.lastNewHost) {
            if (!a.lastNewHost || !b.lastNewHost) return a.lastNewHost.has_value();
            return *a.lastNewHost > *b.lastNewHost;
        }
        if (a.flowCount != b.flowCount) return a.flowCount > b.flowCount;
        return lowered(a.displayName) < lowered(b.displayName);
    });
    return rows;
}

std::optional<std::string> FlowMonitor::programNameOf(const std::string& key) const {
    const auto known = programNames_.find(key);
    if (known == programNames_.end()) return std::nullopt;
    return known->second;
}

void FlowMonitor::nameRows() {
    for (auto& row : apps_) {
        auto name = programNameOf(row.executablePath);
        row.displayName =
            name ? std::move(*name) : ProcessIdentity::displayName(row.executablePath, row.app.fallbackName);
    }
    tellApart(apps_);
}

void FlowMonitor::askProgramNames(const std::vector<std::pair<ProcessKey, std::string>>& processes) {
    // Kept while their program is in sight, and a while after, for the alerts gathering.
    constexpr std::size_t kept = 1024;
    std::set<std::string> present;
    for (const auto& [process, path] : processes) {
        if (!ProcessIdentity::namesProgramFile(path)) continue;
        present.insert(path);
        if (programNames_.contains(path) || naming_.contains(path)) continue;
        naming_.insert(path);
        nameAnswers_.ask([pid = process.first, path, lookup = programName_] { return lookup(pid, path); },
                         [this, path](std::optional<std::string> name) {
                             naming_.erase(path);
                             if (name && name->empty()) name.reset();
                             programNames_[path] = name;
                             // Rows start out named by their process; only a name found is drawn again.
                             if (!name) return;
                             nameRows();
                             refreshSoon();
                         });
    }
    if (programNames_.size() > kept)
        std::erase_if(programNames_, [&](const auto& entry) { return !present.contains(entry.first); });
}

void FlowMonitor::mark() {
    for (std::size_t i = 0; i < apps_.size(); ++i) {
        auto& row = apps_[i];
        row.isMuted = muted_.contains(row.app.executablePath);
        const auto& processes = rowProcesses_[i];
        row.isSystem =
            !processes.empty() && std::all_of(processes.begin(), processes.end(), [&](const ProcessKey& key) {
                const auto known = origins_.find(key);
                return known != origins_.end() && known->second;
            });
    }
}

void FlowMonitor::refreshSoon() {
    if (refresh_) return;
    refresh_ = platform::mainQueue().asyncAfter(platform::seconds(refreshInterval), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->refresh_.reset();
        self->changed.emit();
    });
}

void FlowMonitor::askOrigins(const std::vector<std::pair<ProcessKey, std::string>>& processes) {
    std::set<ProcessKey> present;
    // One question for a reading's new processes, answered in one turn.
    std::vector<std::pair<ProcessKey, std::string>> fresh;
    for (const auto& [key, path] : processes) {
        present.insert(key);
        if (origins_.contains(key) || asking_.contains(key)) continue;
        asking_.insert(key);
        fresh.emplace_back(key, path);
    }
    std::erase_if(origins_, [&](const auto& entry) { return !present.contains(entry.first); });
    if (fresh.empty()) return;
    originAnswers_.ask(
        [fresh, test = isSystemProcess_] {
            std::vector<std::pair<ProcessKey, bool>> answers;
            answers.reserve(fresh.size());
            for (const auto& [key, path] : fresh) answers.emplace_back(key, test(key.first, path));
            return answers;
        },
        [this](const std::vector<std::pair<ProcessKey, bool>>& answers) {
            bool anySystem = false;
            for (const auto& [key, system] : answers) {
                asking_.erase(key);
                origins_[key] = system;
                anySystem = anySystem || system;
            }
            // Rows start out not the system's; only a change needs drawing again.
            if (!anySystem) return;
            mark();
            refreshSoon();
        });
}

void FlowMonitor::apply(const std::set<std::string>& muted, bool alertOnNewApps, bool alertOnNewHosts,
                        int sampleSeconds) {
    muted_ = muted;
    engine_.setMutedApps(muted);
    alertOnNewApps_ = alertOnNewApps;
    alertOnNewHosts_ = alertOnNewHosts;
    const bool intervalChanged = sampleSeconds != sampleSeconds_;
    sampleSeconds_ = sampleSeconds;
    if (intervalChanged && watchers_ > 0) {
        stopSource();
        saveNow();
        startSource();
        return;
    }
    mark();
    changed.emit();
}

double FlowMonitor::beginLearning() {
    const double at = now();
    engine_.restart(at);
    if (onLearningStarted) onLearningStarted(at);
    changed.emit();
    return at;
}

void FlowMonitor::mute(const AppKey& app) {
    muted_.insert(app.executablePath);
    engine_.setMutedApps(muted_);
    mark();
    changed.emit();
}

void FlowMonitor::unmute(const AppKey& app) {
    muted_.erase(app.executablePath);
    engine_.setMutedApps(muted_);
    mark();
    changed.emit();
}

std::string FlowMonitor::label(const std::string& address) const {
    const auto found = names_.find(address);
    return found == names_.end() ? address : found->second;
}

void FlowMonitor::nameResolved(const std::string& address, const std::string& name) {
    if (!names_.contains(address)) {
        nameOrder_.push_back(address);
        if (nameOrder_.size() > namesKept) {
            names_.erase(nameOrder_.front());
            nameOrder_.pop_front();
        }
    }
    names_[address] = name;
    engine_.rename(address, name);
    refreshSoon();
}

void FlowMonitor::forgetEverything() {
    SeenStore emptied = engine_.seen();
    emptied.forgetEverything();
    const double at = now();
    engine_ = AlertEngine(AlertPolicy::standard(), at, std::move(emptied), muted_);
    saveNow();
    recentAlerts_.clear();
    // Every program is new again: without a learning period that outlives a relaunch, the next
    // launch would announce them all.
    if (onLearningStarted) onLearningStarted(at);
    changed.emit();
}

void FlowMonitor::saveNow() {
    if (throttle_->isPending())
        throttle_->flush();
    else
        store_.save(engine_.seen());
}

void FlowMonitor::quit() {
    stopSource();
    saveNow();
}

}  // namespace pellory::net
