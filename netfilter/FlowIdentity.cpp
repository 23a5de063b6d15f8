#include "netfilter/FlowIdentity.h"

#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "PlatformKit/codeidentity/EmbeddedIdentity.h"
#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/process/ProcessFolder.h"
#include "PlatformKit/process/ProcessStartTime.h"
#include "PlatformKit/process/ProcessTable.h"
#include "netshared/ProcessIdentity.h"
#include "netshared/SocketTable.h"

namespace pellory::net::Identity {

namespace {

// Names the owner and, from the identity the caller read, its signing fields.
void nameOwner(Result& result, std::int32_t pid, const std::filesystem::path& root) {
    const SocketSource source{root};
    if (auto name = SocketTable::argumentZero(pid, source))
        result.name = std::move(*name);
    else if (auto shortName = SocketTable::executableName(pid, source))
        result.name = std::move(*shortName);
    else if (auto last = ProcessIdentity::lastComponent(result.path))
        result.name = std::move(*last);
}

void takeIdentity(Result& result, const std::optional<platform::EmbeddedIdentity>& identity) {
    if (!identity) return;
    if (!identity->identifier.empty()) result.signingIdentifier = identity->identifier;
    if (!identity->team.empty()) result.teamIdentifier = identity->team;
    result.isVerified = result.signingIdentifier.has_value();
}

}  // namespace

Result of(std::int32_t pid, const std::filesystem::path& root) {
    Result result;
    if (pid <= 0) return result;
    result.pid = pid;
    if (const auto started = platform::processStartTime(pid, root)) result.startedAt = static_cast<double>(*started);
    result.path = platform::executablePath(pid, root);
    nameOwner(result, pid, root);
    // The running program's file, even when its path was replaced since it started.
    takeIdentity(result, platform::readEmbeddedIdentity(root / "proc" / std::to_string(pid) / "exe"));
    return result;
}

struct Reader::State {
    // As much of a process's arguments as the socket table reads for its first.
    static constexpr std::size_t maximumArgumentBytes = 64 * 1024;
    // The file, its size and its last change: a program rewritten in place is read again.
    using FileKey = std::tuple<dev_t, ino_t, off_t, std::int64_t>;

    // A process's readings, with its folder held open and its executable link as it read then.
    struct Known {
        platform::ProcessFolder folder;
        std::string executableLink;
        std::optional<platform::net::ProcessMark> mark;  // the kernel's, for the process read
        std::optional<std::uint32_t> stamp;              // the kernel's count of its changes, read before
        Result result;
        platform::Uptime readAt{};
    };

    std::filesystem::path root;
    std::mutex mutex;  // guards files
    std::map<FileKey, std::optional<platform::EmbeddedIdentity>> files;
    std::mutex processesMutex;  // guards processes and programs
    std::unordered_map<std::int32_t, Known> processes;
    // The program files processes were read running, by their device and inode as a mark names
    // them (the kernel numbers devices its own way, and some filesystems, such as btrfs
    // subvolumes, show stat yet another device), with the path that named each file then, the file
    // stat found there and what it carries (pid and start left out).
    struct Program {
        Result result;
        platform::FilePlace place;
        // When its path was last seen naming it for a process gone: trusted for a second, so a
        // burst of one-shots of one program costs one look.
        std::optional<platform::Uptime> namedAt;
    };
    std::map<std::pair<std::uint32_t, std::uint64_t>, Program> programs;
    // The program files last looked for among the running processes, and when.
    std::map<std::pair<std::uint32_t, std::uint64_t>, platform::Uptime> lookedFor;
    std::optional<std::int64_t> bootSeconds;  // read once; guarded by processesMutex

    // Whether the program file was read already, and, given a path, under that path.
    bool knowsProgram(std::uint32_t device, std::uint64_t inode, const std::string* path = nullptr) {
        std::lock_guard lock(processesMutex);
        const auto found = programs.find({device, inode});
        return found != programs.end() && (!path || found->second.result.path == *path);
    }

    static std::optional<FileKey> keyOf(const std::filesystem::path& file) {
        const auto found = platform::placeAndChangeOfFile(file);
        if (!found) return std::nullopt;
        const auto& [place, changed] = *found;
        return FileKey{place.device, place.inode, place.size, changed};
    }

    std::optional<platform::EmbeddedIdentity> identity(const std::filesystem::path& executable) {
        const auto before = keyOf(executable);
        if (!before) return std::nullopt;
        {
            std::lock_guard lock(mutex);
            if (const auto found = files.find(*before); found != files.end()) return found->second;
        }
        auto read = platform::readEmbeddedIdentity(executable);
        // Kept only when the same file was there throughout: a program started in place of the one
        // looked at is never remembered under the other's key.
        if (keyOf(executable) != before) return read;
        std::lock_guard lock(mutex);
        if (files.size() >= rememberedFiles) files.clear();
        files.insert_or_assign(*before, read);
        return read;
    }

    // The machine's boot, read once.
    std::optional<std::int64_t> bootTime() {
        {
            std::lock_guard lock(processesMutex);
            if (bootSeconds) return bootSeconds;
        }
        const auto boot = platform::bootTime(root);
        std::lock_guard lock(processesMutex);
        if (boot) bootSeconds = boot;
        return boot;
    }

    // Whole seconds since 1970 of a start on the kernel's clock that counts sleep too, as /proc's
    // start reads it.
    std::optional<double> startOnBootClock(std::uint64_t nanoseconds) {
        const auto boot = bootTime();
        if (!boot) return std::nullopt;
        return static_cast<double>(*boot + static_cast<std::int64_t>(nanoseconds / 1'000'000'000));
    }

    // The first argument's last part, else the kernel's short name, else the program's.
    static std::string nameIn(const platform::ProcessFolder& folder, const std::string& path) {
        auto argument = folder.read("cmdline", maximumArgumentBytes, '\0');
        if (argument) argument->resize(std::min(argument->find('\0'), argument->size()));
        std::optional<std::string> name;
        if (argument && !argument->empty()) name = ProcessIdentity::lastComponent(*argument);
        if (!name) {
            auto comm = folder.read("comm", 64);
            if (comm && !comm->empty() && comm->back() == '\n') comm->pop_back();
            if (comm && !comm->empty()) name = std::move(*comm);
        }
        if (!name) name = ProcessIdentity::lastComponent(path);
        return name.value_or(std::string{});
    }

    // The process as its folder shows it, with `link` its executable link as read there. The start
    // comes from the kernel's mark where it carries the start /proc shows, so a process new to the
    // filter costs its folder's links and its first argument, not its stat file.
    Result read(std::int32_t pid, const platform::ProcessFolder* folder, const std::optional<std::string>& link,
                const std::optional<platform::net::ProcessMark>& mark) {
        Result result;
        result.pid = pid;
        std::optional<double> started;
        if (mark && mark->startedOnBootClock > 0) started = startOnBootClock(mark->startedOnBootClock);
        if (!started)
            if (const auto read = platform::processStartTime(pid, root)) started = static_cast<double>(*read);
        if (started) result.startedAt = *started;
        if (folder && link) {
            constexpr std::string_view deleted = " (deleted)";
            result.path = link->ends_with(deleted) ? link->substr(0, link->size() - deleted.size()) : *link;
            result.name = nameIn(*folder, result.path);
        } else {
            result.path = platform::executablePath(pid, root);
            nameOwner(result, pid, root);
        }
        takeIdentity(result, identity(root / "proc" / std::to_string(pid) / "exe"));
        return result;
    }

    // The file `path` names is the program a mark names as (device, inode) when its inode is the
    // mark's (and, where stat's device of the running program is known, the device too): a path
    // that names another file, or none, is never what a mark is resolved to.
    void rememberProgram(const std::string& path, std::uint32_t device, std::uint64_t inode,
                         std::optional<dev_t> runningDevice = std::nullopt) {
        if (path.empty()) return;
        const auto named = platform::placeOfFile(path);
        if (!named || named->inode != inode || (runningDevice && named->device != *runningDevice)) return;
        Program program{{}, *named, std::nullopt};
        program.result.path = path;
        program.result.name = ProcessIdentity::lastComponent(path).value_or(std::string{});
        takeIdentity(program.result, identity(path));
        std::lock_guard lock(processesMutex);
        if (programs.size() >= rememberedFiles) programs.clear();
        programs.insert_or_assign({device, inode}, std::move(program));
    }

    // A program file no process was read running: looked for among the running processes (a
    // shell running the program whose one-shots connect, say), at most once a second a file, so a
    // burst of one-shots costs one look. Only a file whose device and inode are the mark's is taken.
    std::optional<Program> runningProgram(std::int32_t pid, const platform::net::ProcessMark& mark) {
        const std::pair<std::uint32_t, std::uint64_t> file{mark.executableDevice, mark.executableInode};
        const auto now = platform::clock()->uptime();
        {
            std::lock_guard lock(processesMutex);
            const auto looked = lookedFor.find(file);
            if (looked != lookedFor.end() && now - looked->second < platform::seconds(processReadingsLast))
                return std::nullopt;
            if (lookedFor.size() >= rememberedFiles) lookedFor.clear();
            lookedFor.insert_or_assign(file, now);
        }
        std::size_t looked = 0;
        for (const auto other : platform::listProcesses(root)) {
            if (other == pid) continue;
            if (++looked > scannedProcesses) break;
            const auto place = platform::placeOfFile(root / "proc" / std::to_string(other) / "exe");
            if (!place || place->inode != mark.executableInode ||
                platform::net::kernelDeviceNumber(place->device) != mark.executableDevice)
                continue;
            rememberProgram(platform::executablePath(other, root), mark.executableDevice, mark.executableInode,
                            place->device);
            std::lock_guard lock(processesMutex);
            if (const auto found = programs.find(file); found != programs.end()) return found->second;
            return std::nullopt;
        }
        return std::nullopt;
    }

    // A process gone before it could be read: its start comes from the mark (the kernel's clock,
    // which stands still while the machine sleeps, so it can read earlier than /proc would have),
    // and its program file from those read for other processes, while the path read then still
    // names that file. Else it has no path, and no name but the one it gave itself.
    Result ended(std::int32_t pid, const platform::net::ProcessMark& mark, const std::string& kernelPath) {
        Result result;
        std::optional<Program> program;
        // The path the kernel read while it ran, held to the mark's file.
        if (!kernelPath.empty() && !knowsProgram(mark.executableDevice, mark.executableInode))
            rememberProgram(kernelPath, mark.executableDevice, mark.executableInode);
        {
            std::lock_guard lock(processesMutex);
            const auto found = programs.find({mark.executableDevice, mark.executableInode});
            if (found != programs.end()) program = found->second;
        }
        if (!program) program = runningProgram(pid, mark);
        if (program) {
            const auto now = platform::clock()->uptime();
            const bool named = program->namedAt && now - *program->namedAt < platform::seconds(processReadingsLast);
            if (named || platform::placeOfFile(program->result.path) == program->place) {
                if (!named) {
                    std::lock_guard lock(processesMutex);
                    const auto found = programs.find({mark.executableDevice, mark.executableInode});
                    if (found != programs.end() && found->second.place == program->place) found->second.namedAt = now;
                }
                result = std::move(program->result);
            }
        }
        result.pid = pid;
        // Where the mark has no start on the clock /proc reads, its other clock stands still while
        // the machine sleeps, so it can read earlier.
        if (const auto started = startOnBootClock(mark.startedOnBootClock > 0 ? mark.startedOnBootClock : mark.started))
            result.startedAt = *started;
        return result;
    }

    Result of(std::int32_t pid, const std::optional<platform::net::ProcessMark>& mark, const KernelHints& hints) {
        const auto now = platform::clock()->uptime();
        // The kernel counted a change to the pid since the process connected: it has ended or
        // started another program, so its folder shows another's, or nothing, and is not read.
        const bool changedSince =
            mark && hints.stamp && hints.stampWhenConnected && *hints.stamp != *hints.stampWhenConnected;
        std::optional<Result> ofSameProcess;
        {
            std::lock_guard lock(processesMutex);
            if (const auto known = processes.find(pid); known != processes.end()) {
                Known& kept = known->second;
                const bool sameMark = mark && kept.mark && *mark == *kept.mark;
                if (changedSince) {
                    // Named by what was read of it while it ran, else as one gone.
                    if (sameMark) return kept.result;
                    processes.erase(known);
                } else {
                    if (now - kept.readAt < platform::seconds(processReadingsLast)) {
                        // The kernel says so: the same process runs the same program file.
                        if (mark && kept.mark) {
                            if (sameMark) return kept.result;
                        } else if (!mark && hints.stamp && kept.stamp == hints.stamp) {
                            // The kernel says the pid neither ended nor started another program since.
                            return kept.result;
                        } else if (kept.folder.linkReads("exe", kept.executableLink)) {
                            // One link read says the process is the one read before and runs the same
                            // program.
                            if (mark) kept.mark = mark;
                            return kept.result;
                        }
                    }
                    // The kernel says the same process runs the same program: only what it may have
                    // changed since is read again, its name and what its program file carries, through
                    // the folder held open. Its link is read once, after those reads: a process gone or
                    // changed meanwhile fails it, so nothing read of another is kept.
                    const bool sameProcess = sameMark || (!mark && hints.stamp && kept.stamp == hints.stamp);
                    if (sameProcess) {
                        Result refreshed = kept.result;
                        refreshed.name = nameIn(kept.folder, refreshed.path);
                        refreshed.signingIdentifier.reset();
                        refreshed.teamIdentifier.reset();
                        refreshed.isVerified = false;
                        takeIdentity(refreshed, identity(root / "proc" / std::to_string(pid) / "exe"));
                        // Kept only when the folder still shows the same program after the reads.
                        if (kept.folder.linkReads("exe", kept.executableLink)) {
                            kept.result = std::move(refreshed);
                            kept.readAt = now;
                            return kept.result;
                        }
                    }
                    if (sameMark)
                        ofSameProcess = kept.result;
                    else
                        processes.erase(known);
                }
            }
        }
        if (changedSince) return ended(pid, *mark, hints.programPath);
        auto folder = platform::ProcessFolder::open(pid, root);
        // A process that ended since is named by what was read of it while it ran.
        if (!folder && ofSameProcess) return *ofSameProcess;
        if (!folder && mark) return ended(pid, *mark, hints.programPath);
        const auto linkBefore = folder ? folder->link("exe") : std::nullopt;
        Result result = read(pid, folder ? &*folder : nullptr, linkBefore, mark);
        // Kept only when the folder still shows the same process running the same program after
        // every reading, so none of them can be another's.
        if (linkBefore && folder->linkReads("exe", *linkBefore)) {
            // The mark numbers the running program's device as the kernel does; without one, or
            // with one of another file (a program started since it connected), stat's number is
            // turned into the kernel's.
            // A program file already read under the mark and the same path is not looked at again.
            if (!mark || !knowsProgram(mark->executableDevice, mark->executableInode, &result.path))
                if (const auto running = platform::placeOfFile(root / "proc" / std::to_string(pid) / "exe"))
                    rememberProgram(result.path,
                                    mark && mark->executableInode == running->inode
                                        ? mark->executableDevice
                                        : platform::net::kernelDeviceNumber(running->device),
                                    running->inode, running->device);
            std::lock_guard lock(processesMutex);
            if (processes.size() >= rememberedProcesses) processes.clear();
            processes.insert_or_assign(pid, Known{std::move(*folder), *linkBefore, mark, hints.stamp, result, now});
        } else if (mark) {
            // It ended, or started another program, before or while it was read, so its name may
            // have been read from what is left of it (one not yet reaped keeps its folder, start
            // and short name, but shows no program): it is named as one gone, by the mark, which
            // the path read may still show.
            if (ofSameProcess) return *ofSameProcess;
            rememberProgram(result.path, mark->executableDevice, mark->executableInode);
            auto gone = ended(pid, *mark, hints.programPath);
            if (result.startedAt > 0) gone.startedAt = result.startedAt;
            return gone;
        }
        return result;
    }
};

Reader::Reader(std::filesystem::path root) : state_(std::make_unique<State>()) { state_->root = std::move(root); }

Reader::~Reader() = default;

Result Reader::of(std::int32_t pid, const std::optional<platform::net::ProcessMark>& mark, const KernelHints& hints) {
    if (pid <= 0) return {};
    return state_->of(pid, mark, hints);
}

}  // namespace pellory::net::Identity
