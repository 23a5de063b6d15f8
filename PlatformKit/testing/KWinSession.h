#pragma once
// A private headless KWin (Wayland, virtual output) for one test, on a private session bus of its
// own, with its own runtime folder. Run as root, the bus and the compositor run as the user nobody;
// clients started through run() get the session's environment. The session is ready when KWin and
// its global shortcuts service own their names on the bus: the fixture waits for the bus to say
// so, never a fixed time.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellory::platform::testing {

class RunningProcess;

class KWinSession {
public:
    struct Options {
        int width = 1600, height = 1000;
        // Outputs side by side, each of that size in pixels (KWin's virtual outputs all share one).
        int outputs = 1;
        // With an X server of KWin's (Xwayland) for X11 programs.
        bool xwayland = false;
        // Files written into the session's home before KWin starts (desktop entries), by path
        // relative to it.
        std::map<std::filesystem::path, std::string> homeFiles;
        // Composited with OpenGL in software, so KWin can take pictures of the screen (its
        // screenshot interface needs OpenGL); slower, so only for tests that picture the screen.
        bool pictures = false;
        // Each output's scale, in KWin's order; those left out keep 1. A scaled output is smaller in
        // the layout's points, so outputs can differ in size though they share one mode. Set through
        // KDE's own output configuration before start() returns, once KWin reports it.
        std::vector<double> scales;
    };

    // An output as KWin reports it: its frame in the layout's (logical) points, and its scale.
    struct Output {
        std::string name;
        int x = 0, y = 0, width = 0, height = 0;
        double scale = 1;
    };

    // The screen as KWin drew it: rows of `stride` bytes in the QImage format numbered `format`.
    struct Picture {
        int width = 0, height = 0, stride = 0;
        unsigned format = 0;
        std::string bytes;
    };

    // The home file (a desktop entry) that lets `program` use KWin's fake input, for Options::homeFiles:
    // KWin offers it only to programs its desktop entries name.
    static std::pair<std::filesystem::path, std::string> fakeInputEntry(const std::filesystem::path& program);

    // Nothing when KWin is not installed or did not come up; `why` says which.
    static std::unique_ptr<KWinSession> start(std::string* why, int width = 1600, int height = 1000);
    static std::unique_ptr<KWinSession> start(std::string* why, const Options& options);
    ~KWinSession();
    KWinSession(const KWinSession&) = delete;
    KWinSession& operator=(const KWinSession&) = delete;

    const std::string& busAddress() const { return busAddress_; }
    const std::filesystem::path& runtimeFolder() const { return runtime_; }
    // A folder KWin can read, for the scripts a test has the program write.
    const std::filesystem::path& scriptFolder() const { return scripts_; }
    // XDG_RUNTIME_DIR, WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME and PATH for a client, and
    // DISPLAY with Xwayland.
    std::map<std::string, std::string> environment() const;

    // Starts a program in the session, as the compositor's user; an empty value in
    // `extraEnvironment` leaves that variable out.
    std::unique_ptr<RunningProcess> run(const std::string& program, const std::vector<std::string>& arguments,
                                        const std::map<std::string, std::string>& extraEnvironment = {});

    // The last `most` bytes KWin wrote to its standard error, for a failure's message.
    std::string log(std::size_t most = 8192) const;

    // The whole workspace as it is now; nothing when the session was started without pictures or
    // KWin did not answer, `why` says which.
    std::optional<Picture> picture(std::string* why = nullptr);

    // The outputs as KWin reports them now, in its order; nothing when KDE's output configuration
    // is not installed or KWin did not answer, `why` says which.
    std::optional<std::vector<Output>> outputs(std::string* why = nullptr);

private:
    KWinSession() = default;
    bool setScales(const std::vector<double>& scales, std::string* why);

    std::filesystem::path folder_;
    std::filesystem::path runtime_;
    std::filesystem::path home_;
    std::filesystem::path scripts_;
    std::string busAddress_;
    bool pictures_ = false;
    std::string waylandDisplay_ = "wayland-pellory";
    std::string xDisplay_;
    std::unique_ptr<RunningProcess> bus_;
    std::unique_ptr<RunningProcess> compositor_;
};

}  // namespace pellory::platform::testing
