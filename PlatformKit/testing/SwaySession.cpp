#include "PlatformKit/testing/SwaySession.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "PlatformKit/testing/RunningProcess.h"

namespace pellory::platform::testing {

namespace {

constexpr uid_t nobodyId = 65534;
constexpr std::string_view magic = "i3-ipc";

std::optional<std::filesystem::path> findSwayProgram(const char* name) {
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const auto path = std::filesystem::path(folder) / name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readExactly(int fd, char* into, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) != 1) return false;
        const auto n = ::recv(fd, into + done, size - done, 0);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string message(std::uint32_t type, const std::string& payload) {
    std::string bytes(magic);
    const auto length = static_cast<std::uint32_t>(payload.size());
    bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    bytes.append(reinterpret_cast<const char*>(&type), sizeof type);
    return bytes + payload;
}

// One message from the compositor: its type and decoded payload.
std::optional<std::pair<std::uint32_t, nlohmann::json>> readMessage(int fd,
                                                                    std::chrono::steady_clock::time_point deadline) {
    std::array<char, 14> header{};
    if (!readExactly(fd, header.data(), header.size(), deadline)) return std::nullopt;
    if (std::string_view(header.data(), magic.size()) != magic) return std::nullopt;
    std::uint32_t length = 0, type = 0;
    std::memcpy(&length, header.data() + 6, sizeof length);
    std::memcpy(&type, header.data() + 10, sizeof type);
    std::string payload(length, '\0');
    if (!readExactly(fd, payload.data(), length, deadline)) return std::nullopt;
    auto decoded = nlohmann::json::parse(payload, nullptr, false);
    if (decoded.is_discarded()) return std::nullopt;
    return std::pair{type, std::move(decoded)};
}

int connectTo(const std::filesystem::path& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void collectViews(const nlohmann::json& node, std::vector<nlohmann::json>& into) {
    if (!node.is_object()) return;
    if (node.contains("pid") && node.value("type", "") != "workspace") into.push_back(node);
    for (const char* children : {"nodes", "floating_nodes"})
        if (auto found = node.find(children); found != node.end() && found->is_array())
            for (const auto& child : *found) collectViews(child, into);
}

}  // namespace

std::unique_ptr<SwaySession> SwaySession::start(std::string* why, int width, int height,
                                                const std::string& extraConfig) {
    return launch(why, width, height, extraConfig,
                  {{"WLR_BACKENDS", "headless"}, {"WLR_RENDERER", "pixman"}, {"WLR_LIBINPUT_NO_DEVICES", "1"}});
}

std::unique_ptr<SwaySession> SwaySession::startWithKeyboard(std::string* why, const std::string& extraConfig) {
    auto host = start(why);
    if (!host) return nullptr;
    // A typing tool that only waits gives the host's seat a keyboard for the nested compositor to take.
    auto keyboard = host->run("wtype", {"-s", "3600000"});
    if (!keyboard || !keyboard->started()) {
        if (why) *why = "wtype is not installed (Debian package wtype).";
        return nullptr;
    }
    const bool seated = host->waitUntil([&] {
        const auto inputs = host->request(getInputs);
        return inputs && inputs->is_array() && !inputs->empty();
    });
    if (!seated) {
        if (why) *why = "The host sway never had a keyboard.";
        return nullptr;
    }
    // The nested compositor reaches its host by the socket's whole path, from a runtime folder of its own.
    auto session = launch(why, 1280, 720, extraConfig,
                          {{"WLR_BACKENDS", "wayland"},
                           {"WLR_RENDERER", "pixman"},
                           {"WAYLAND_DISPLAY", (host->runtimeFolder() / host->waylandDisplay()).string()}});
    if (!session) return nullptr;
    session->hostKeyboard_ = std::move(keyboard);
    session->host_ = std::move(host);
    return session;
}

std::unique_ptr<SwaySession> SwaySession::launch(std::string* why, int width, int height,
                                                 const std::string& extraConfig,
                                                 const std::map<std::string, std::string>& backend) {
    const auto sway = findSwayProgram("sway");
    if (!sway) {
        if (why) *why = "sway is not installed (Debian package sway).";
        return nullptr;
    }
    std::unique_ptr<SwaySession> session(new SwaySession);
    std::string folder = (std::filesystem::temp_directory_path() / "pellory-sway-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        if (why) *why = "Could not make a folder for the test's sway session.";
        return nullptr;
    }
    session->folder_ = folder;
    session->runtime_ = session->folder_ / "run";
    session->home_ = session->folder_ / "home";
    std::filesystem::create_directory(session->runtime_);
    std::filesystem::create_directory(session->home_);
    ::chmod(session->runtime_.c_str(), 0700);

    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return nullptr;
    // The compositor runs its configuration's exec lines once it serves clients: the first tells us.
    {
        std::ofstream config(session->folder_ / "config");
        config << "xwayland disable\n"
               << "output HEADLESS-1 resolution " << width << "x" << height << " position 0 0\n"
               << extraConfig
               << "\n"
               // sway's shell (dash) names no descriptor above 9; bash does.
               << "exec " << (ready[1] > 9 ? "bash -c 'echo ready >&" : "echo ready >&") << ready[1]
               << (ready[1] > 9 ? "'" : "") << "\n";
    }
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        for (const auto& path : {session->folder_, session->runtime_, session->home_, session->folder_ / "config"})
            if (::chown(path.c_str(), nobodyId, nobodyId) != 0) {
                if (why) *why = "Could not give the test's sway folder to the user nobody.";
                return nullptr;
            }
    }
    std::map<std::string, std::string> environment = session->environment();
    environment.erase("WAYLAND_DISPLAY");
    environment.erase("SWAYSOCK");
    for (const auto& [name, value] : backend) environment[name] = value;
    std::vector<std::string> arguments{"-c", (session->folder_ / "config").string()};
    std::filesystem::path program = *sway;
    if (asRoot) {
        // sway refuses to run as root.
        arguments.insert(arguments.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--", sway->string()});
        program = "/usr/bin/setpriv";
    }
    session->compositor_ =
        std::make_unique<RunningProcess>(program, arguments, environment, std::vector<int>{ready[1]});
    ::close(ready[1]);
    std::string line;
    pollfd wait{ready[0], POLLIN, 0};
    while (::poll(&wait, 1, 30000) == 1) {
        char c = 0;
        if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    ::close(ready[0]);
    if (line != "ready") {
        if (why) *why = "sway did not start: " + session->compositor_->standardError();
        return nullptr;
    }
    for (const auto& entry : std::filesystem::directory_iterator(session->runtime_)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("sway-ipc.") && name.ends_with(".sock")) session->ipcSocket_ = entry.path();
        if (name.starts_with("wayland-") && !name.ends_with(".lock")) session->waylandDisplay_ = name;
    }
    session->requests_ = connectTo(session->ipcSocket_);
    session->eventStream_ = connectTo(session->ipcSocket_);
    if (session->requests_ < 0 || session->eventStream_ < 0 || session->waylandDisplay_.empty()) {
        if (why) *why = "sway started but its sockets could not be reached in " + session->runtime_.string() + ".";
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto subscribed =
        writeAll(session->eventStream_, message(subscribe, R"(["window","workspace","binding","input"])"))
            ? readMessage(session->eventStream_, deadline)
            : std::nullopt;
    if (!subscribed || !subscribed->second.value("success", false)) {
        if (why) *why = "sway did not accept the test's subscription to its events.";
        return nullptr;
    }
    return session;
}

SwaySession::~SwaySession() {
    if (requests_ >= 0) ::close(requests_);
    if (eventStream_ >= 0) ::close(eventStream_);
    if (compositor_) {
        compositor_->signal(SIGTERM);
        compositor_->waitForExit(std::chrono::seconds(10));
    }
    if (hostKeyboard_) {
        hostKeyboard_->signal(SIGTERM);
        hostKeyboard_->waitForExit(std::chrono::seconds(10));
    }
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

pid_t SwaySession::compositorPid() const { return compositor_ ? compositor_->pid() : -1; }

std::map<std::string, std::string> SwaySession::environment() const {
    return {{"XDG_RUNTIME_DIR", runtime_.string()},
            {"WAYLAND_DISPLAY", waylandDisplay_},
            {"SWAYSOCK", ipcSocket_.string()},
            {"HOME", home_.string()},
            {"PATH", "/usr/bin:/bin"},
            {"LANG", "C.UTF-8"}};
}

std::unique_ptr<RunningProcess> SwaySession::run(const std::string& program,
                                                 const std::vector<std::string>& arguments) {
    const auto path = findSwayProgram(program.c_str());
    if (!path) return nullptr;
    return std::make_unique<RunningProcess>(*path, arguments, environment());
}

std::optional<int> SwaySession::runToEnd(const std::string& program, const std::vector<std::string>& arguments) {
    auto process = run(program, arguments);
    if (!process || !process->started()) return std::nullopt;
    const auto exit = process->waitForExit(std::chrono::seconds(30));
    if (!exit) return std::nullopt;
    return exit->status;
}

std::optional<nlohmann::json> SwaySession::request(MessageType type, const std::string& payload) {
    if (!writeAll(requests_, message(type, payload))) return std::nullopt;
    auto reply = readMessage(requests_, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    if (!reply) return std::nullopt;
    return std::move(reply->second);
}

bool SwaySession::command(const std::string& commands) {
    const auto reply = request(runCommand, commands);
    if (!reply || !reply->is_array() || reply->empty()) return false;
    for (const auto& outcome : *reply)
        if (!outcome.value("success", false)) return false;
    return true;
}

std::vector<nlohmann::json> SwaySession::views() {
    std::vector<nlohmann::json> found;
    if (auto whole = tree()) collectViews(*whole, found);
    return found;
}

bool SwaySession::readEvent(std::chrono::steady_clock::time_point deadline) {
    auto event = readMessage(eventStream_, deadline);
    if (!event) return false;
    // Events carry the high bit; the low bits name them.
    const auto kind = event->first & 0x7fffffffU;
    const char* name = kind == 0    ? "workspace"
                       : kind == 3  ? "window"
                       : kind == 5  ? "binding"
                       : kind == 21 ? "input"
                                    : "other";
    events_.push_back({{"type", name}, {"event", std::move(event->second)}});
    return true;
}

bool SwaySession::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        if (done()) return true;
        if (!readEvent(deadline)) return done();
    }
}

std::optional<nlohmann::json> SwaySession::waitForView(const std::function<bool(const nlohmann::json&)>& found,
                                                       std::chrono::milliseconds bound) {
    std::optional<nlohmann::json> view;
    waitUntil(
        [&] {
            for (auto& candidate : views())
                if (found(candidate)) {
                    view = std::move(candidate);
                    return true;
                }
            return false;
        },
        bound);
    return view;
}

}  // namespace pellory::platform::testing
