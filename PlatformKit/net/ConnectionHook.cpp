#include "PlatformKit/net/ConnectionHook.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <ranges>
#include <thread>
#include <vector>

#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/foundation/Environment.h"
#include "PlatformKit/net/AddressText.h"
#include "PlatformKit/system/ProcFiles.h"

extern "C" {
#include "ConnectionEvents.h"
}
#include "ConnectionHook.skel.h"

namespace pellory::platform::net {

namespace {

constexpr std::uint16_t hookFamilyIPv6 = 10;

// The text of one address field: 4 bytes for IPv4, else 16, read as IPv4 when it is mapped.
std::string hookAddressText(const std::uint8_t* bytes, bool isIPv6) {
    if (!isIPv6) return addressText(std::span(bytes, 4));
    constexpr std::array<std::uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(mapped.begin(), mapped.end(), bytes)) return addressText(std::span(bytes + 12, 4));
    return addressText(std::span(bytes, 16));
}

bool hookAddressIsMapped(const std::uint8_t* bytes) {
    constexpr std::array<std::uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(mapped.begin(), mapped.end(), bytes);
}

bool hookAddressIsZero(const std::uint8_t* bytes, std::size_t size) {
    return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}

// libbpf's own messages would go to standard error unasked; the reason is told in our sentence.
int quietLibbpf(enum libbpf_print_level, const char*, va_list) { return 0; }

std::string errnoText(int error) { return std::strerror(error < 0 ? -error : error); }

}  // namespace

std::uint32_t kernelDeviceNumber(std::uint64_t statDevice) {
    constexpr std::uint32_t minorBits = 20;
    return static_cast<std::uint32_t>(major(statDevice) << minorBits) |
           static_cast<std::uint32_t>(minor(statDevice) & ((1U << minorBits) - 1));
}

std::optional<ConnectionEvent> decodeConnectionEvent(std::span<const std::uint8_t> record) {
    pellory_connection_event raw{};
    if (record.size() < sizeof(raw)) return std::nullopt;
    std::memcpy(&raw, record.data(), sizeof(raw));
    ConnectionEvent event;
    event.pid = static_cast<std::int32_t>(raw.tgid);
    event.thread = static_cast<std::int32_t>(raw.pid);
    event.uid = raw.uid;
    event.protocol = raw.protocol;
    event.inbound = raw.direction == PELLORY_EVENT_INBOUND;
    const bool six = raw.family == hookFamilyIPv6;
    event.isIPv6 = six && !hookAddressIsMapped(raw.remote);
    if (!hookAddressIsZero(raw.local, six ? 16 : 4) || raw.local_port != 0)
        event.localAddress = hookAddressText(raw.local, six);
    event.localPort = raw.local_port;
    event.remoteAddress = hookAddressText(raw.remote, six);
    event.remotePort = raw.remote_port;
    event.command.assign(raw.comm, strnlen(raw.comm, sizeof(raw.comm)));
    event.processChanges = raw.changes;
    if (raw.exe_inode != 0 && raw.started != 0)
        event.process = ProcessMark{raw.started, raw.exe_inode, raw.exe_device, raw.started_boot};
    // The program's path follows a process's first event: the names from the file up, each ended
    // by a NUL, read back to front. Only a whole walk names a file.
    pellory_connection_record withPath{};
    if (event.process && record.size() >= sizeof(withPath)) {
        std::memcpy(&withPath, record.data(), sizeof(withPath));
        const auto& path = withPath.path;
        const std::string_view names(path.names, std::min<std::size_t>(path.length, sizeof(path.names)));
        if (path.complete == 1 && !names.empty() && names.back() == '\0') {
            std::vector<std::string_view> parts;
            for (const auto part : names.substr(0, names.size() - 1) | std::views::split('\0'))
                parts.emplace_back(part.begin(), part.end());
            const bool whole = std::ranges::none_of(parts, [](std::string_view part) {
                return part.empty() || part == "." || part == ".." || part.find('/') != std::string_view::npos;
            });
            if (whole)
                for (const auto part : parts | std::views::reverse) {
                    event.programPath += '/';
                    event.programPath += part;
                }
        }
    }
    return event;
}

std::string unescapedMountField(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The kernel writes space, tab, newline and backslash as \ooo; anything else stays as written.
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (value > 0 && value < 256) {
                text.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        text.push_back(field[i]);
    }
    return text;
}

std::optional<std::filesystem::path> unifiedCgroupRoot(std::string_view mountsText) {
    for (const auto range : mountsText | std::views::split('\n')) {
        // Fields are parted by single spaces: a name's own spaces, tabs and newlines are escaped,
        // while its carriage returns and form feeds are not and belong to it.
        std::array<std::string_view, 3> fields{};
        std::string_view rest(range.begin(), range.end());
        std::size_t count = 0;
        for (; count < fields.size() && !rest.empty(); ++count) {
            const auto space = rest.find(' ');
            fields[count] = rest.substr(0, space);
            rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
        }
        if (count == fields.size() && fields[2] == "cgroup2" && !fields[1].empty())
            return std::filesystem::path(unescapedMountField(fields[1]));
    }
    return std::nullopt;
}

struct ConnectionHook::State {
    // Twice the kernel's second between wake-ups: on a machine where waking a thread is dear, a
    // trickle of connections costs about one wake-up a second.
    static constexpr int quietWaitMilliseconds = 2000;

    connection_hook* skeleton = nullptr;
    std::vector<bpf_link*> links;
    ring_buffer* ring = nullptr;
    int cgroupDescriptor = -1;
    int wake = -1;  // an eventfd that ends the thread's wait
    std::filesystem::path cgroup;
    bool acceptTraced = false;
    bool processesCounted = false;

    std::mutex mutex;  // guards thread and handler
    std::thread thread;
    Handler handler;

    ~State() {
        if (ring) ring_buffer__free(ring);
        for (bpf_link* link : links) bpf_link__destroy(link);
        if (skeleton) connection_hook::destroy(skeleton);
        if (cgroupDescriptor >= 0) close(cgroupDescriptor);
        if (wake >= 0) close(wake);
    }

    static int onRecord(void* context, void* data, size_t size) {
        auto* state = static_cast<State*>(context);
        const auto event = decodeConnectionEvent(std::span(static_cast<const std::uint8_t*>(data), size));
        if (event && state->handler) state->handler(*event);
        return 0;
    }

    void run() {
        setCurrentThreadName("com.veskor.pellory.connectionhook");
        std::array<pollfd, 2> waits{pollfd{ring_buffer__epoll_fd(ring), POLLIN, 0}, pollfd{wake, POLLIN, 0}};
        // The kernel wakes the thread for an owner it was not woken for lately (so a process that
        // ends at once is still read while it runs), and at most every second for the rest; what
        // it wrote without a wake-up is taken when the wait below times out. A wait that took
        // nothing leaves a second behind the last wake-up, so the kernel's next
        // record wakes the thread, which then sleeps until one does.
        int timeout = -1;
        for (;;) {
            const int ready = poll(waits.data(), waits.size(), timeout);
            if (ready < 0 && errno != EINTR) break;
            if (waits[1].revents & POLLIN) break;
            timeout = ring_buffer__consume(ring) > 0 ? quietWaitMilliseconds : -1;
        }
        // What the ring holds at the end is still recorded.
        ring_buffer__consume(ring);
    }
};

ConnectionHook::ConnectionHook(std::unique_ptr<State> state) : state_(std::move(state)) {}

ConnectionHook::~ConnectionHook() { stop(); }

std::expected<std::unique_ptr<ConnectionHook>, std::string> ConnectionHook::attach() {
    if (environmentVariable(refusalVariable))
        return std::unexpected(std::string("The connection hook was refused by ") + refusalVariable + ".");
    libbpf_set_print(quietLibbpf);
    const auto mounts = system::readTextFile("/proc/self/mounts");
    const auto root = mounts ? unifiedCgroupRoot(*mounts) : std::nullopt;
    if (!root)
        return std::unexpected(
            std::string("The connection hook needs the unified (v2) cgroup hierarchy, and none is mounted."));

    auto state = std::make_unique<State>();
    state->cgroup = *root;
    state->cgroupDescriptor = open(root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (state->cgroupDescriptor < 0)
        return std::unexpected("The connection hook could not open " + root->string() + ": " + errnoText(errno) + ".");
    state->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wake < 0)
        return std::unexpected("The connection hook could not make its wake-up event: " + errnoText(errno) + ".");

    // The accept path is traced where the kernel allows it (fexit needs its trampolines); where it
    // does not, the programs are loaded again without it and take accepted connections at the end
    // of their handshake. A kernel that does not let them read the calling task gets them without
    // that read, and every owner is then read from /proc.
    // The count of changes to each process comes from two tracepoints; a kernel that refuses them
    // leaves every process without a mark to be read from /proc on each of its connections.
    const bool mayTrace = !environmentVariable(untracedAcceptVariable);
    constexpr std::array<std::pair<bool, bool>, 4> ways{{{true, true}, {true, false}, {false, true}, {false, false}}};
    bool loaded = false;
    for (const auto& [traced, readProcess] : ways) {
        if (traced && !mayTrace) continue;
        for (const bool counted : {true, false}) {
            if (state->skeleton) connection_hook::destroy(state->skeleton);
            state->skeleton = connection_hook::open();
            if (!state->skeleton)
                return std::unexpected("The connection hook's programs could not be opened: " + errnoText(errno) + ".");
            bpf_program__set_autoload(state->skeleton->progs.pellory_accept, traced);
            bpf_program__set_autoload(state->skeleton->progs.pellory_exec, counted);
            bpf_program__set_autoload(state->skeleton->progs.pellory_exit, counted);
            state->skeleton->rodata->read_process = readProcess ? 1 : 0;
            const int error = connection_hook::load(state->skeleton);
            if (error == 0) {
                state->acceptTraced = traced;
                state->processesCounted = counted;
                loaded = true;
                break;
            }
            if (!traced && !readProcess && !counted)
                return std::unexpected("The kernel refused to load the connection hook's programs: " +
                                       errnoText(error) + " (it needs root and a kernel with BTF).");
        }
        if (loaded) break;
    }
    if (!state->acceptTraced) state->skeleton->bss->accept_by_handshake = 1;

    auto& programs = state->skeleton->progs;
    for (bpf_program* program : {programs.pellory_connect4, programs.pellory_connect6, programs.pellory_sendmsg4,
                                 programs.pellory_sendmsg6, programs.pellory_sockops}) {
        bpf_link* link = bpf_program__attach_cgroup(program, state->cgroupDescriptor);
        if (!link)
            return std::unexpected("The kernel refused to attach " + std::string(bpf_program__name(program)) + " to " +
                                   root->string() + ": " + errnoText(errno) + ".");
        state->links.push_back(link);
    }
    if (state->acceptTraced) {
        bpf_link* accept = bpf_program__attach(programs.pellory_accept);
        if (!accept)
            return std::unexpected(
                "The kernel refused to attach the connection hook to the accept path: " + errnoText(errno) + ".");
        state->links.push_back(accept);
    }

    if (state->processesCounted) {
        for (bpf_program* program : {programs.pellory_exec, programs.pellory_exit}) {
            bpf_link* link = bpf_program__attach(program);
            if (!link) {
                state->processesCounted = false;
                break;
            }
            state->links.push_back(link);
        }
    }

    state->ring = ring_buffer__new(bpf_map__fd(state->skeleton->maps.events), State::onRecord, state.get(), nullptr);
    if (!state->ring)
        return std::unexpected("The connection hook could not map its ring buffer: " + errnoText(errno) + ".");
    return std::unique_ptr<ConnectionHook>(new ConnectionHook(std::move(state)));
}

void ConnectionHook::start(Handler handler) {
    std::lock_guard lock(state_->mutex);
    if (state_->thread.joinable()) return;
    state_->handler = std::move(handler);
    std::uint64_t drain = 0;
    // A wake-up left from an earlier stop() would end the new thread at once.
    while (read(state_->wake, &drain, sizeof drain) > 0) {}
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

void ConnectionHook::stop() {
    std::lock_guard lock(state_->mutex);
    if (!state_->thread.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(state_->wake, &one, sizeof one);
    state_->thread.join();
}

std::uint64_t ConnectionHook::dropped() const {
    return __atomic_load_n(&state_->skeleton->bss->dropped, __ATOMIC_ACQUIRE);
}

std::vector<std::uint32_t> ConnectionHook::programIDs() const {
    std::vector<std::uint32_t> ids;
    bpf_program* program = nullptr;
    bpf_object__for_each_program(program, state_->skeleton->obj) {
        if (bpf_program__fd(program) < 0) continue;
        bpf_prog_info info{};
        std::uint32_t length = sizeof info;
        if (bpf_obj_get_info_by_fd(bpf_program__fd(program), &info, &length) == 0) ids.push_back(info.id);
    }
    return ids;
}

std::filesystem::path ConnectionHook::cgroup() const { return state_->cgroup; }

bool ConnectionHook::acceptTraced() const { return state_->acceptTraced; }

std::optional<std::uint32_t> ConnectionHook::processStamp(std::int32_t pid) const {
    if (!state_->processesCounted || pid <= 0) return std::nullopt;
    return __atomic_load_n(
        &state_->skeleton->bss->process_changes[static_cast<std::uint32_t>(pid) & (PELLORY_PROCESS_SLOTS - 1)],
        __ATOMIC_ACQUIRE);
}

std::int32_t ConnectionHook::listenerProcess(std::uint16_t port) const {
    return static_cast<std::int32_t>(__atomic_load_n(&state_->skeleton->bss->port_listener[port], __ATOMIC_ACQUIRE));
}

std::uint32_t ConnectionHook::listenerStamp(std::uint16_t port) const {
    return __atomic_load_n(&state_->skeleton->bss->port_listens[port], __ATOMIC_ACQUIRE);
}

}  // namespace pellory::platform::net
