#pragma once
// A private headless GNOME Shell for one test, with its own runtime folder, home, session bus and
// a stand-in system bus. Run as root, the shell runs as the user nobody inside a mount namespace
// where /run/systemd is hidden, so it does without logind; the session bus lets root in too, so
// the test can talk to it. Extensions given to start() are installed in the private home and
// enabled before the shell starts. Every wait is for a bus signal, with a generous bound.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sd_bus;

namespace pellory::platform::testing {

class RunningProcess;

class GnomeShellSession {
public:
    struct Extension {
        std::string uuid;
        std::filesystem::path folder;  // copied into the home's extensions folder
    };

    // Nothing when gnome-shell is not installed or did not come up; `why` says which. A second
    // monitor of `second` (width, height) stands to the right of the first where given.
    static std::unique_ptr<GnomeShellSession> start(std::string* why, const std::vector<Extension>& extensions = {},
                                                    int width = 1600, int height = 1000,
                                                    std::optional<std::pair<int, int>> second = std::nullopt);
    ~GnomeShellSession();
    GnomeShellSession(const GnomeShellSession&) = delete;
    GnomeShellSession& operator=(const GnomeShellSession&) = delete;

    // The session bus, as a D-Bus address.
    std::string busAddress() const;
    const std::filesystem::path& runtimeFolder() const { return runtime_; }
    // XDG_RUNTIME_DIR, WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME and PATH for a client.
    std::map<std::string, std::string> environment() const;

    // Starts a client of the session (foot, wl-copy), as the session's user.
    std::unique_ptr<RunningProcess> run(const std::string& program, const std::vector<std::string>& arguments);
    std::optional<int> runToEnd(const std::string& program, const std::vector<std::string>& arguments);
    // A method call on the session bus through gdbus (`method` with its interface), as gdbus prints
    // the answer; nothing when the call failed.
    std::optional<std::string> call(const std::string& service, const std::string& path, const std::string& method,
                                    const std::vector<std::string>& arguments = {});
    // The address a service's door on the bus names (`doorMethod` with its interface, answering
    // one string); empty when it names none.
    std::string doorAddress(const std::string& service, const std::string& path, const std::string& doorMethod);
    // The same over a connection made at `address` rather than through the bus (a peer of the
    // test's own, through gjs), answered as gdbus prints answers.
    std::optional<std::string> callPeer(const std::string& address, const std::string& path, const std::string& method,
                                        const std::vector<std::string>& arguments = {});

    // Whether the shell's overview is gone. Shown, or still sliding away, it holds the pointer and
    // the keyboard, whichever window has the focus; the shell tells its change on the bus.
    bool overviewHidden();
    // Waits until `name` has an owner on the session bus.
    bool waitForName(const std::string& name, std::chrono::milliseconds bound = std::chrono::seconds(30));
    // Waits until `done` holds, checking again whenever a signal goes out on the session bus
    // (the shell announces its windows' changes there).
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30));
    // Presses the keys (kernel key codes) in order and lets them go in reverse, through a
    // virtual keyboard of the shell's remote desktop service: the shell handles them as typed.
    bool pressKeys(const std::vector<std::uint32_t>& keys);
    // One key of that keyboard down or up, as a user holding it.
    bool sendKey(std::uint32_t key, bool pressed);

private:
    GnomeShellSession() = default;
    bool startKeyboard();

    std::filesystem::path folder_;
    std::filesystem::path runtime_;
    std::filesystem::path home_;
    std::unique_ptr<RunningProcess> shell_;
    sd_bus* bus_ = nullptr;
    std::string keyboard_;  // the remote desktop session's object path, once started
};

}  // namespace pellory::platform::testing
