#pragma once
// A private headless sway for one test, with its own runtime folder, and a small IPC client that
// looks at its tree and waits for its events. Run as root, the compositor runs as the user nobody
// (it refuses root); clients started through run() get the session's environment. Every wait
// re-checks when the compositor reports an event, with a generous bound: no test waits a fixed
// time.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellory::platform::testing {

class RunningProcess;

class SwaySession {
public:
    // The IPC message types the tests use.
    enum MessageType : std::uint32_t {
        runCommand = 0,
        getWorkspaces = 1,
        subscribe = 2,
        getOutputs = 3,
        getTree = 4,
        getVersion = 7,
        getInputs = 100,
    };

    // Nothing when sway is not installed or did not come up; `why` says which. `extraConfig` is
    // appended to the session's configuration (bindings of "another program", say).
    static std::unique_ptr<SwaySession> start(std::string* why, int width = 1600, int height = 1000,
                                              const std::string& extraConfig = {});
    // A sway with a keyboard of its own, which headless sway lacks: nested in a headless host
    // whose seat a waiting typing tool gives a keyboard, so `extraConfig`'s `input` lines (a
    // layout, say) configure it as a user's keyboard. Its one output is 1280x720.
    static std::unique_ptr<SwaySession> startWithKeyboard(std::string* why, const std::string& extraConfig);
    ~SwaySession();
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    const std::filesystem::path& runtimeFolder() const { return runtime_; }
    const std::string& waylandDisplay() const { return waylandDisplay_; }
    const std::filesystem::path& ipcSocket() const { return ipcSocket_; }
    // sway's own process.
    pid_t compositorPid() const;
    // XDG_RUNTIME_DIR, WAYLAND_DISPLAY, SWAYSOCK, HOME and PATH for a client of this session.
    std::map<std::string, std::string> environment() const;

    // Starts a program in the session (a client such as foot, wtype or wl-copy).
    std::unique_ptr<RunningProcess> run(const std::string& program, const std::vector<std::string>& arguments);
    // Runs a program to its end; its exit status, or nothing when it could not start or did not end.
    std::optional<int> runToEnd(const std::string& program, const std::vector<std::string>& arguments);

    // One request and its decoded reply; nothing when the compositor did not answer.
    std::optional<nlohmann::json> request(MessageType type, const std::string& payload = {});
    // Runs sway commands; true when every one succeeded.
    bool command(const std::string& commands);
    std::optional<nlohmann::json> tree() { return request(getTree); }
    // The views (windows) in the tree, depth first, floating ones included.
    std::vector<nlohmann::json> views();
    // Waits until `found` picks a view, re-checking as the compositor reports changes.
    std::optional<nlohmann::json> waitForView(const std::function<bool(const nlohmann::json&)>& found,
                                              std::chrono::milliseconds bound = std::chrono::seconds(30));
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30));
    // The window, workspace, binding and input events received while waiting, oldest first (each
    // {"type": "window" | "workspace" | "binding" | "input", "event": ...}).
    const std::vector<nlohmann::json>& events() const { return events_; }

private:
    SwaySession() = default;
    static std::unique_ptr<SwaySession> launch(std::string* why, int width, int height, const std::string& extraConfig,
                                               const std::map<std::string, std::string>& backend);
    bool readEvent(std::chrono::steady_clock::time_point deadline);

    // A nested session's host, gone after it.
    std::unique_ptr<SwaySession> host_;
    std::unique_ptr<RunningProcess> hostKeyboard_;
    std::filesystem::path folder_;
    std::filesystem::path runtime_;
    std::filesystem::path home_;
    std::filesystem::path ipcSocket_;
    std::string waylandDisplay_;
    std::unique_ptr<RunningProcess> compositor_;
    int requests_ = -1;
    int eventStream_ = -1;
    std::vector<nlohmann::json> events_;
};

}  // namespace pellory::platform::testing
