// The Pellory shell extension in a real headless GNOME Shell, and the program's end of its
// interface held against the interface file both sides are built from.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

#include "ActionKit/WindowManager.h"
#include "ActionKit/WindowSnapper.h"
#include "ClipboardKit/ClipboardMonitor.h"
#include "ClipboardKit/ClipboardPolicy.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/GnomeShellSession.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/PollingMainQueueDriver.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/gnome/GnomeAccessibility.h"
#include "PlatformKitLinux/gnome/GnomeClipboardReader.h"
#include "PlatformKitLinux/gnome/GnomeEventSystem.h"
#include "PlatformKitLinux/gnome/GnomePasteboard.h"
#include "PlatformKitLinux/gnome/GnomeScreens.h"
#include "PlatformKitLinux/gnome/GnomeWorkspace.h"
#include "PlatformKitLinux/gnome/ShellExtension.h"
#include "PlatformKitLinux/selection/CompositorPrimary.h"
#include "PlatformKitLinux/selection/LinuxSelectionAccessibility.h"
#include "PlatformKitLinux/tests/GnomeShellFixture.h"
#include "PlatformKitLinux/tests/MainQueueDriving.h"
#include "PlatformKitLinux/workspace/LinuxWorkspace.h"
#include "SelectionKit/SelectionReader.h"

namespace pellory::platform {
namespace {

using gnome::ShellExtension;
using testing::GnomeShellSession;

const std::filesystem::path shellExtensionSource = testing::shellExtensionFolder();
const std::filesystem::path interfaceFile = std::filesystem::path(PELLORY_SOURCE_DIR) /
                                            "PlatformKitLinux/gnome/extension" /
                                            (std::string(gnome::interfaceName) + ".xml");

std::string readExtensionFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the interface file declares: each method's "in" and "out" signatures, each signal's.
std::map<std::string, std::pair<std::string, std::string>> declaredMembers() {
    const auto xml = readExtensionFile(interfaceFile);
    std::map<std::string, std::pair<std::string, std::string>> members;
    const std::regex member(R"re(<(method|signal) name="(\w+)"(?:/>|>([\s\S]*?)</\1>))re");
    const std::regex argument(R"re(<arg name="\w+" type="([^"]+)"(?: direction="(in|out)")?/>)re");
    for (std::sregex_iterator m(xml.begin(), xml.end(), member), end; m != end; ++m) {
        auto& [in, out] = members[(*m)[2]];
        const std::string body = (*m)[3];
        for (std::sregex_iterator a(body.begin(), body.end(), argument); a != end; ++a)
            ((*a)[2] == "out" ? out : in) += (*a)[1];
        if ((*m)[1] == "signal") out = "signal";
    }
    return members;
}

TEST(GnomeShellInterface, EveryCallAndSignalTheProgramUsesIsDeclaredAlike) {
    const auto declared = declaredMembers();
    ASSERT_FALSE(declared.empty());
    for (const auto& used : gnome::membersUsed()) {
        SCOPED_TRACE(used.name);
        const auto found = declared.find(used.name);
        ASSERT_NE(found, declared.end()) << "the interface file does not declare it";
        EXPECT_EQ(found->second.first, used.in);
        EXPECT_EQ(found->second.second, used.out ? used.out : "signal");
    }
    EXPECT_EQ(declared.size(), gnome::membersUsed().size()) << "the interface declares what the program never uses";
}

// Each form the build makes carries the interface file, answers every call it declares, sends every
// signal, and claims exactly the shell versions that load it.
TEST(GnomeShellInterface, BothFormsOfTheExtensionServeTheInterfaceFileAlike) {
    const struct {
        const char* form;
        std::filesystem::path folder;
        const char* shellVersions;
    } forms[] = {
        {"legacy", PELLORY_GNOME_EXTENSION_LEGACY, R"("shell-version": ["43", "44"])"},
        {"module", PELLORY_GNOME_EXTENSION_MODULE, R"("shell-version": ["45", "46", "47", "48"])"},
    };
    const auto declared = declaredMembers();
    for (const auto& [form, folder, shellVersions] : forms) {
        SCOPED_TRACE(form);
        EXPECT_EQ(readExtensionFile(folder / interfaceFile.filename()), readExtensionFile(interfaceFile));
        EXPECT_NE(readExtensionFile(folder / "metadata.json").find(shellVersions), std::string::npos);
        const auto script = readExtensionFile(folder / "extension.js");
        for (const auto& [name, signatures] : declared) {
            SCOPED_TRACE(name);
            if (signatures.second == "signal")
                EXPECT_NE(script.find("this._emit('" + name + "'"), std::string::npos) << "never sent";
            else
                EXPECT_TRUE(script.find("\n    " + name + "(") != std::string::npos ||
                            script.find("\n    " + name + "Async(") != std::string::npos)
                    << "never answered";
        }
    }
}

// A copy of the extension that speaks another version of the interface.
std::filesystem::path extensionOfVersion(const std::filesystem::path& into, std::uint32_t version) {
    testing::extensionServingThisProgram(into);
    auto script = readExtensionFile(into / "extension.js");
    script = std::regex_replace(script, std::regex("const VERSION = \\d+;"),
                                "const VERSION = " + std::to_string(version) + ";");
    std::ofstream(into / "extension.js") << script;
    return into;
}

// Collects what the extension tells the program, for a test to wait on. The extension may
// outlive it and calls on its own thread, so what it collects into lives as long as either.
class ShellSignals {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<ProcessID> focused;
        std::vector<std::string> keys;
        std::vector<std::pair<ProcessID, std::string>> clipboard;
        std::vector<int> chosen;
        int opened = 0;

        void add(const std::function<void()>& change) {
            {
                std::lock_guard lock(mutex);
                change();
            }
            changed.notify_all();
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();

public:
    explicit ShellSignals(ShellExtension& extension) {
        const std::weak_ptr<State> weak = state_;
        extension.listen({.focusChanged =
                              [weak](const gnome::ShellWindow& window) {
                                  if (const auto state = weak.lock())
                                      state->add([&] { state->focused.push_back(window.pid); });
                              },
                          .keyBindingActivated =
                              [weak](const std::string& accelerator) {
                                  if (const auto state = weak.lock())
                                      state->add([&] { state->keys.push_back(accelerator); });
                              },
                          .clipboardChanged =
                              [weak](ProcessID pid, const std::string& app, bool) {
                                  if (const auto state = weak.lock())
                                      state->add([&] { state->clipboard.emplace_back(pid, app); });
                              },
                          .indicatorActivated =
                              [weak](int id) {
                                  if (const auto state = weak.lock()) state->add([&] { state->chosen.push_back(id); });
                              },
                          .indicatorOpened =
                              [weak] {
                                  if (const auto state = weak.lock()) state->add([&] { ++state->opened; });
                              },
                          .readinessChanged = nullptr});
    }

    bool waitFor(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(30)) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, bound, done);
    }

    std::vector<ProcessID>& focused = state_->focused;
    std::vector<std::string>& keys = state_->keys;
    std::vector<std::pair<ProcessID, std::string>>& clipboard = state_->clipboard;
    std::vector<int>& chosen = state_->chosen;
    int& opened = state_->opened;
};

using GnomeShellExtension = testing::GnomeShellSuite;

TEST_F(GnomeShellExtension, LoadsIntoTheShellAndDescribesItsMonitor) {
    // Calls to the shell wait for it, as they do off the program's main thread.
    testing::offMainThread([&] {
        ShellExtension extension(session_->busAddress());
        ASSERT_TRUE(extension.waitUntilLooked());
        ASSERT_TRUE(extension.isReady()) << extension.whyNotReady().value_or("");
        const auto monitors = extension.monitors();
        ASSERT_TRUE(monitors) << monitors.error().sentence;
        ASSERT_EQ(monitors->size(), 1u);
        EXPECT_EQ(monitors->front().geometry, (gnome::ShellRect{0, 0, 1600, 1000}));
        // The top bar takes its strip off the work area.
        EXPECT_GT(monitors->front().workArea.y, 0);
        EXPECT_EQ(monitors->front().workArea.y + monitors->front().workArea.height, 1000);
    });
}

TEST_F(GnomeShellExtension, RefusesAProgramOfAnotherVersionWithASentence) {
    sd_bus* bus = testing::openShellPeer(testing::shellPeerAddress(*session_));
    ASSERT_NE(bus, nullptr);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    EXPECT_LT(sd_bus_call_method(bus, nullptr, gnome::objectPath, gnome::interfaceName, "Hello", &error, nullptr, "u",
                                 gnome::interfaceVersion + 1),
              0);
    EXPECT_TRUE(sd_bus_error_has_name(&error, "com.veskor.pellory.GnomeShell.Error.Version"));
    EXPECT_NE(std::string(error.message ? error.message : "").find("install the extension of the same package"),
              std::string::npos);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
}

TEST(GnomeShellExtensionVersions, TheProgramRefusesAnExtensionOfAnotherVersion) {
    // Calls to the shell wait for it, as they do off the program's main thread.
    testing::offMainThread([&] {
        const auto folder = testing::scratchFolder("extension-version");
        std::string why;
        auto session = GnomeShellSession::start(
            &why, {{gnome::extensionUuid, extensionOfVersion(folder, gnome::interfaceVersion + 1)}});
        std::filesystem::remove_all(folder);
        if (!session) GTEST_SKIP() << why;
        ASSERT_TRUE(session->waitForName(gnome::busName));
        ShellExtension extension(session->busAddress());
        ASSERT_TRUE(extension.waitUntilLooked());
        EXPECT_FALSE(extension.isReady());
        EXPECT_NE(extension.whyNotReady().value_or("").find("install the extension of the same package"),
                  std::string::npos);
        const auto refused = extension.monitors();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, gnome::ShellError::Kind::refused);
    });
}

// A program of the session's user that calls the extension over a connection of its own, as any
// program may: `gjs -c peerCaller ADDRESS METHOD=ARGUMENTS...` (the arguments a GVariant tuple in
// text) prints "METHOD: answered" or "METHOD: " and the error, for each.
constexpr const char* peerCaller = R"js(
const {Gio, GLib} = imports.gi;
const [address, ...calls] = ARGV;
const connection = Gio.DBusConnection.new_for_address_sync(address,
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT, null, null);
for (const call of calls) {
    const at = call.indexOf('=');
    const method = call.slice(0, at);
    try {
        connection.call_sync(null, '/com/veskor/pellory/GnomeShell', 'com.veskor.pellory.GnomeShell', method,
            GLib.Variant.parse(null, call.slice(at + 1), null, null), null, Gio.DBusCallFlags.NONE, 10000, null);
        print(`${method}: answered`);
    } catch (e) {
        print(`${method}: ${e.message}`);
    }
}
)js";

// A session whose extension serves `program`, named as an install names it; none where the shell
// cannot run here, and why.
std::unique_ptr<GnomeShellSession> sessionServing(const std::filesystem::path& program, std::string& why) {
    const auto folder = testing::scratchFolder("extension-serving");
    testing::extensionServingThisProgram(folder);
    std::ofstream(folder / "program", std::ios::trunc) << program.string() << "\n";
    auto session = GnomeShellSession::start(&why, {{gnome::extensionUuid, folder}});
    std::filesystem::remove_all(folder);
    return session;
}

// In the shell, the extension tells its program from another by the file each runs: installed to
// serve dbus-send, it answers dbus-send run by the session's user and refuses gjs, with a sentence.
TEST(GnomeShellExtensionProgram, AnswersOnlyTheProgramFileItsInstallNames) {
    testing::offMainThread([&] {
        std::error_code missing;
        const auto dbusSend = std::filesystem::canonical("/usr/bin/dbus-send", missing);
        const auto gjs = std::filesystem::canonical("/usr/bin/gjs", missing);
        if (missing) GTEST_SKIP() << "dbus-send or gjs is not installed (Debian packages dbus-bin, gjs).";
        std::string why;
        auto session = sessionServing(dbusSend, why);
        if (!session) GTEST_SKIP() << why;
        ASSERT_TRUE(session->waitForName(gnome::busName));
        if (::geteuid() != 0) GTEST_SKIP() << "Only root may learn where an extension serving another program listens.";
        const auto address = testing::shellPeerAddress(*session);
        ASSERT_TRUE(gnome::isPeerAddress(address)) << address;
        auto served = session->run(dbusSend.string(), {"--peer=" + address, "--print-reply", gnome::objectPath,
                                                       std::string(gnome::interfaceName) + ".Monitors"});
        ASSERT_TRUE(served && served->waitForExit(std::chrono::seconds(30)));
        EXPECT_NE(served->standardOutput().find("int32 1600"), std::string::npos)
            << served->standardOutput() << served->standardError();
        auto other = session->run(gjs.string(), {"-c", peerCaller, address, "Monitors=()"});
        ASSERT_TRUE(other && other->waitForExit(std::chrono::seconds(30)));
        const auto refusal = other->standardOutput();
        EXPECT_NE(refusal.find("Monitors: GDBus.Error:org.freedesktop.DBus.Error.AccessDenied"), std::string::npos)
            << refusal << other->standardError();
        EXPECT_NE(refusal.find("answers only the Pellory program installed with it (" + dbusSend.string() + ")"),
                  std::string::npos)
            << refusal;
    });
}

// A message of one byte that carries one descriptor.
struct DescriptorMessage {
    char byte = 0;
    iovec vector{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};

    DescriptorMessage() {
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

// A process that connects to the extension and hands the connection to the test, then runs
// `sh -c "read line; exec sleep 600"`: the shell until the test writes a line, sleep after. Run by
// the user nobody when the test is root, as the shell then is.
class ConnectionMaker {
public:
    ConnectionMaker(const std::string& socketPath, const std::filesystem::path& shell) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socketPath.size() >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        int channel[2], execed[2], input[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return;
        if (::pipe2(execed, O_CLOEXEC) != 0 || ::pipe2(input, O_CLOEXEC) != 0) return;
        const std::string program = shell.string();
        const char* arguments[] = {"sh", "-c", "read line; exec sleep 600", nullptr};
        const char* environment[] = {"PATH=/usr/bin:/bin", nullptr};
        const bool asRoot = ::geteuid() == 0;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls between fork and exec: the test has threads.
            if (asRoot && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(1);
            const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connection < 0 || ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                ::_exit(2);
            DescriptorMessage sent;
            cmsghdr* header = CMSG_FIRSTHDR(&sent.message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &connection, sizeof(int));
            if (::sendmsg(channel[1], &sent.message, 0) != 1 || ::dup2(input[0], 0) != 0) ::_exit(3);
            ::execve(program.c_str(), const_cast<char**>(arguments), const_cast<char**>(environment));
            ::_exit(4);
        }
        ::close(channel[1]);
        ::close(execed[1]);
        ::close(input[0]);
        input_ = input[1];
        if (pid_ > 0) {
            DescriptorMessage received;
            if (::recvmsg(channel[0], &received.message, MSG_CMSG_CLOEXEC) == 1 && CMSG_FIRSTHDR(&received.message))
                std::memcpy(&connection_, CMSG_DATA(CMSG_FIRSTHDR(&received.message)), sizeof(int));
            // The end closes on exec: once it reads as closed, the shell runs.
            char byte = 0;
            while (::read(execed[0], &byte, 1) > 0) {}
        }
        ::close(channel[0]);
        ::close(execed[0]);
    }
    ~ConnectionMaker() {
        if (peer_) sd_bus_flush_close_unref(peer_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (input_ >= 0) ::close(input_);
    }
    ConnectionMaker(const ConnectionMaker&) = delete;
    ConnectionMaker& operator=(const ConnectionMaker&) = delete;

    pid_t pid() const { return pid_; }
    // The connection, used by the test.
    sd_bus* peer() {
        if (!peer_ && connection_ >= 0 && sd_bus_new(&peer_) >= 0 &&
            (sd_bus_set_fd(peer_, connection_, connection_) < 0 || sd_bus_start(peer_) < 0)) {
            sd_bus_flush_close_unref(peer_);
            peer_ = nullptr;
        }
        return peer_;
    }
    void runSleep() { static_cast<void>(::write(input_, "\n", 1)); }
    void end() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int connection_ = -1;
    int input_ = -1;
    sd_bus* peer_ = nullptr;
};

// Monitors(), with the error's name and sentence when refused; empty when answered.
std::string monitorsRefusal(sd_bus* peer) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result =
        sd_bus_call_method(peer, nullptr, gnome::objectPath, gnome::interfaceName, "Monitors", &error, nullptr, "");
    std::string refusal = result >= 0 ? "" : std::string(error.name ? error.name : "no error name") + ": " +
                                                 (error.message ? error.message : std::strerror(-result));
    sd_bus_error_free(&error);
    return refusal;
}

// The extension judges a connection by what its maker runs, and again at every call: a process
// that ran the program when judged is answered no longer once it ended or runs another program,
// as when a stranger hands its connection on and makes its own process run the program briefly.
TEST(GnomeShellExtensionProgram, AConnectionIsAnsweredOnlyWhileItsMakerRunsTheProgram) {
    testing::offMainThread([&] {
        std::error_code missing;
        const auto shell = std::filesystem::canonical("/bin/sh", missing);
        const auto sleep = std::filesystem::canonical("/usr/bin/sleep", missing);
        if (missing) GTEST_SKIP() << "/bin/sh or /usr/bin/sleep is missing.";
        std::string why;
        auto session = sessionServing(shell, why);
        if (!session) GTEST_SKIP() << why;
        ASSERT_TRUE(session->waitForName(gnome::busName));
        if (::geteuid() != 0) GTEST_SKIP() << "Only root may learn where an extension serving another program listens.";
        const auto address = testing::shellPeerAddress(*session);
        ASSERT_TRUE(gnome::isPeerAddress(address)) << address;
        for (const bool ends : {true, false}) {
            SCOPED_TRACE(ends ? "the maker ends" : "the maker runs another program");
            ConnectionMaker maker(address.substr(std::string_view("unix:path=").size()), shell);
            ASSERT_GT(maker.pid(), 0);
            ASSERT_NE(maker.peer(), nullptr);
            EXPECT_EQ(monitorsRefusal(maker.peer()), "") << "the shell, named as the program, is answered";
            if (ends) {
                maker.end();
            } else {
                maker.runSleep();
                ASSERT_TRUE(session->waitUntil([&] {
                    std::error_code gone;
                    return std::filesystem::canonical("/proc/" + std::to_string(maker.pid()) + "/exe", gone) == sleep;
                }));
            }
            const auto refusal = monitorsRefusal(maker.peer());
            EXPECT_NE(refusal.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << refusal;
            EXPECT_NE(refusal.find("no longer answers this connection"), std::string::npos) << refusal;
            EXPECT_NE(monitorsRefusal(maker.peer()), "") << "the connection stays closed";
        }
    });
}

TEST(GnomeShellExtensionAbsent, CallsSayHowToSwitchTheExtensionOn) {
    // Calls to the shell wait for it, as they do off the program's main thread.
    testing::offMainThread([&] {
        std::string why;
        auto session = GnomeShellSession::start(&why);
        if (!session) GTEST_SKIP() << why;
        ShellExtension extension(session->busAddress());
        ASSERT_TRUE(extension.waitUntilLooked());
        EXPECT_FALSE(extension.isReady());
        const auto absent = extension.focusedWindow();
        ASSERT_FALSE(absent);
        EXPECT_EQ(absent.error().kind, gnome::ShellError::Kind::absent);
        EXPECT_NE(absent.error().sentence.find("gnome-extensions enable pellory@veskor.com"), std::string::npos);
    });
}

TEST_F(GnomeShellExtension, MovesAnotherProgramsWindowAndTellsOfTheFocus) {
    // Calls to the shell wait for it, as they do off the program's main thread.
    testing::offMainThread([&] {
        ShellExtension extension(session_->busAddress());
        ShellSignals heard(extension);
        ASSERT_TRUE(extension.waitUntilLooked());
        std::unique_ptr<testing::RunningProcess> foot;
        const auto window = testing::frontTerminal(*session_, extension, foot);
        ASSERT_NE(window, 0u);
        EXPECT_TRUE(heard.waitFor([&] { return std::ranges::count(heard.focused, foot->pid()) > 0; }));
        ASSERT_TRUE(extension.moveResize(window, {40, 60, 500, 300}));
        const auto frame = extension.frame(window);
        ASSERT_TRUE(frame);
        EXPECT_EQ(*frame, (gnome::ShellRect{40, 60, 500, 300}));
        const auto gone = extension.frame(window + 1000);
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error().kind, gnome::ShellError::Kind::noSuchWindow);
    });
}

// Activation answers once the window has the focus: a window command right after it moves the
// activated window, not the one in front before; a process without a window is answered no.
TEST_F(GnomeShellExtension, ActivateThenMoveMovesTheActivatedWindow) {
    testing::offMainThread([&] {
        ShellExtension extension(session_->busAddress());
        ASSERT_TRUE(extension.waitUntilLooked());
        std::unique_ptr<testing::RunningProcess> first, second;
        const auto firstWindow = testing::frontTerminal(*session_, extension, first);
        const auto secondWindow = testing::frontTerminal(*session_, extension, second);
        ASSERT_NE(firstWindow, 0u);
        ASSERT_NE(secondWindow, 0u);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            const bool toFirst = round % 2 == 0;
            const auto& wanted = toFirst ? first : second;
            const auto wantedWindow = toFirst ? firstWindow : secondWindow;
            ASSERT_EQ(extension.activateApplication(wanted->pid()), true);
            const auto focused = extension.focusedWindow();
            ASSERT_TRUE(focused);
            EXPECT_EQ(focused->window.id, wantedWindow);
            const gnome::ShellRect asked{30 + 20 * round, 40, 400, 300};
            ASSERT_TRUE(extension.moveResize(focused->window.id, asked));
            EXPECT_EQ(extension.frame(wantedWindow), asked);
        }
        EXPECT_EQ(extension.activateApplication(::getpid()), false);
    });
}

// Launch or activate finds a running program by the application the shell matched its window to,
// on another workspace too: a footclient window is drawn by the foot server, whose executable and
// command line name foot's server, and the shell lists the active workspace's windows alone. It
// activates that window where it is, so no second copy is started.
TEST_F(GnomeShellExtension, LaunchOrActivateFindsARunningProgramOnAnotherWorkspaceByItsWindow) {
    testing::offMainThread([&] {
        auto extension = std::make_shared<ShellExtension>(session_->busAddress());
        ASSERT_TRUE(extension->waitUntilLooked());
        const auto socket = session_->runtimeFolder() / "foot-server.sock";
        auto server = session_->run("foot", {"--server=" + socket.string()});
        ASSERT_TRUE(server && server->waitForError("accepting connections"));
        auto client = session_->run("footclient",
                                    {"--server-socket=" + socket.string(), "--app-id", "footclient", "sleep", "600"});
        ASSERT_TRUE(client && client->started());
        std::uint64_t window = 0;
        ASSERT_TRUE(session_->waitUntil([&] {
            window = extension->windowOf(server->pid()).value_or(0);
            if (window == 0) return false;
            extension->activateApplication(server->pid());
            const auto now = extension->focusedWindow();
            return now && now->window.id == window;
        }));
        EXPECT_EQ(extension->focusedWindow().value_or(gnome::FocusedWindow{}).window.appId, "footclient.desktop");
        ASSERT_EQ(extension->showAdjacentWorkspace(1), true);
        const auto shown = extension->windows();
        ASSERT_TRUE(shown);
        EXPECT_EQ(std::ranges::find(*shown, window, &gnome::ShellWindow::id), shown->end())
            << "the window is not on another workspace";

        const auto base = std::make_shared<LinuxWorkspace>();
        const auto drawnBy = [&](const std::vector<RunningApplication>& running) {
            return std::ranges::find(running, server->pid(), &RunningApplication::processIdentifier) != running.end();
        };
        // The process alone names foot's server.
        EXPECT_FALSE(drawnBy(base->runningApplications("footclient")));
        gnome::GnomeWorkspace workspace(base, extension);
        // The scan reads every process of the machine, so other tests' terminals may be listed too.
        EXPECT_TRUE(drawnBy(workspace.runningApplications("footclient")));
        EXPECT_FALSE(drawnBy(workspace.runningApplications("foot-server")));

        ASSERT_TRUE(workspace.activate(server->pid()));
        const auto focused = extension->focusedWindow();
        ASSERT_TRUE(focused);
        EXPECT_EQ(focused->window.id, window);
    });
}

TEST_F(GnomeShellExtension, AShortcutFiresThroughTheShellsOwnKeyHandling) {
    // Calls to the shell wait for it, as they do off the program's main thread.
    testing::offMainThread([&] {
        ShellExtension extension(session_->busAddress());
        ShellSignals heard(extension);
        ASSERT_TRUE(extension.waitUntilLooked());
        // Control+Option+T by its X key code (the kernel's 20, plus 8); Option+Tab is the shell's.
        const auto refused = extension.setKeyBindings({"<Control><Alt>0x1c", "<Alt>0x17"});
        ASSERT_TRUE(refused);
        EXPECT_EQ(*refused, std::vector<std::string>{"<Alt>0x17"});
        ASSERT_TRUE(session_->pressKeys({29, 56, 20}));
        ASSERT_TRUE(heard.waitFor([&] { return !heard.keys.empty(); }));
        EXPECT_EQ(heard.keys, std::vector<std::string>{"<Control><Alt>0x1c"});
    });
}

TEST_F(GnomeShellExtension, ACopyIsSeenWithTheWindowInFrontAsItsSource) {
    // Calls to the shell wait for it, as they do off the program's main thread.
    testing::offMainThread([&] {
        ShellExtension extension(session_->busAddress());
        ShellSignals heard(extension);
        ASSERT_TRUE(extension.waitUntilLooked());
        // wl-copy's window needs the focus, which the overview the shell starts in keeps.
        std::unique_ptr<testing::RunningProcess> foot;
        ASSERT_NE(testing::frontTerminal(*session_, extension, foot), 0u);
        auto copy = session_->run("wl-copy", {"--foreground", "copied text"});
        ASSERT_TRUE(copy && copy->started());
        ASSERT_TRUE(heard.waitFor([&] { return !heard.clipboard.empty(); })) << copy->standardError();
        // The focused window at the change names the source: wl-copy's own, which no desktop file names.
        EXPECT_EQ(heard.clipboard.front(), std::pair(copy->pid(), std::string()));
        // The program reads it without a window of its own.
        gnome::GnomeClipboardReader reader(std::shared_ptr<ShellExtension>(&extension, [](ShellExtension*) {}));
        const auto types = reader.types();
        EXPECT_NE(std::ranges::find(types, "text/plain;charset=utf-8"), types.end());
        EXPECT_EQ(reader.text(), "copied text");
    });
}

TEST_F(GnomeShellExtension, ThePasteboardCountsEveryCopyMadeWhileAnotherProgramHasTheFocus) {
    // A password manager's copy carries the marker among its types, where the history's rule reads
    // it; a copy over 1 MiB is counted but not read, and said to be too large.
    struct Case {
        const char* name;
        std::string command;
        std::optional<std::string> text;
        ClipboardPolicy::Decision decision;
    };
    const Case cases[] = {
        {"plain", "wl-copy --foreground 'seen without focus'", "seen without focus", ClipboardPolicy::Record{}},
        {"concealed", "wl-copy --foreground --type org.nspasteboard.ConcealedType 'a password'", std::nullopt,
         ClipboardPolicy::SkipConcealed{}},
        {"too large", "head -c 1048577 /dev/zero | tr '\\0' a | wl-copy --foreground", std::nullopt,
         ClipboardPolicy::SkipEmpty{}},
    };
    testing::offMainThread([&] {
        auto extension = std::make_shared<ShellExtension>(session_->busAddress());
        const auto pasteboard = gnome::GnomePasteboard::make(extension);
        // Told after the pasteboard, on the same thread: once heard, the count has moved.
        ShellSignals heard(*extension);
        ASSERT_TRUE(extension->waitUntilLooked());
        std::unique_ptr<testing::RunningProcess> foot;
        ASSERT_NE(testing::frontTerminal(*session_, *extension, foot), 0u);
        // Each copy stays held while the next is made: a holder that left would change hands too.
        std::vector<std::unique_ptr<testing::RunningProcess>> copies;
        for (const auto& [name, command, text, decision] : cases) {
            SCOPED_TRACE(name);
            const auto before = pasteboard->changeCount();
            const auto changes = heard.clipboard.size();
            auto& copy = copies.emplace_back(session_->run("sh", {"-c", command}));
            ASSERT_TRUE(copy && copy->started());
            ASSERT_TRUE(heard.waitFor([&] { return heard.clipboard.size() > changes; })) << copy->standardError();
            EXPECT_GT(pasteboard->changeCount(), before);
            const auto reading = pasteboard->readString();
            const auto& read = reading.text;
            EXPECT_EQ(read, text);
            if (std::string_view(name) == "too large") {
                EXPECT_EQ(reading.unread, TextUnread::tooLarge);
            }
            EXPECT_EQ(ClipboardPolicy{}.decide(pasteboard->types(), std::nullopt, read.value_or("").size()), decision);
        }
    });
}

// A password manager's mark is offered among the types, and its value read only when it comes whole:
// one longer than any mark is an error, so the pasteboard gives nothing for it.
TEST_F(GnomeShellExtension, APasswordManagersMarkIsReadOnlyWhenItsValueComesWhole) {
    struct Case {
        std::string marker;
        const char* answer;
        std::string command;
        std::optional<std::string> read;
    };
    std::vector<Case> cases;
    for (const std::string_view each :
         {PasteboardType::passwordManagerHint, std::string_view("org.nspasteboard.ConcealedType")}) {
        const std::string marker(each);
        const std::string copy = "wl-copy --foreground --type " + marker;
        cases.push_back({marker, "secret", copy + " secret", "secret"});
        cases.push_back({marker, "another value", copy + " public", "public"});
        cases.push_back({marker, "too long", "head -c 65 /dev/zero | tr '\\0' a | " + copy, std::nullopt});
    }
    testing::offMainThread([&] {
        auto extension = std::make_shared<ShellExtension>(session_->busAddress());
        const auto pasteboard = gnome::GnomePasteboard::make(extension);
        ShellSignals heard(*extension);
        ASSERT_TRUE(extension->waitUntilLooked());
        std::unique_ptr<testing::RunningProcess> foot;
        ASSERT_NE(testing::frontTerminal(*session_, *extension, foot), 0u);
        std::vector<std::unique_ptr<testing::RunningProcess>> copies;
        for (const auto& [marker, answer, command, read] : cases) {
            SCOPED_TRACE(marker + " answering " + answer);
            const auto changes = heard.clipboard.size();
            auto& copy = copies.emplace_back(session_->run("sh", {"-c", command}));
            ASSERT_TRUE(copy && copy->started());
            ASSERT_TRUE(heard.waitFor([&] { return heard.clipboard.size() > changes; })) << copy->standardError();
            const auto types = pasteboard->types();
            EXPECT_NE(std::ranges::find(types, marker), types.end());
            EXPECT_EQ(pasteboard->data(marker), read);
        }
    });
}

// Other programs paste the text alone; the markers of a concealed copy reach this program, whose
// history skips it, and the count read right after the write stands for it (the vault clears its
// copy only while the count has not moved since).
TEST_F(GnomeShellExtension, WhatThePasteboardWritesIsWhatOtherProgramsPaste) {
    struct Case {
        const char* text;
        bool concealed;
        ClipboardPolicy::Decision decision;
    };
    const Case cases[] = {{"written by Pellory", false, ClipboardPolicy::Record{}},
                          {"a secret", true, ClipboardPolicy::SkipConcealed{}}};
    testing::offMainThread([&] {
        auto extension = std::make_shared<ShellExtension>(session_->busAddress());
        const auto pasteboard = gnome::GnomePasteboard::make(extension);
        ShellSignals heard(*extension);
        ASSERT_TRUE(extension->waitUntilLooked());
        std::unique_ptr<testing::RunningProcess> foot;
        ASSERT_NE(testing::frontTerminal(*session_, *extension, foot), 0u);
        for (const auto& [text, concealed, decision] : cases) {
            SCOPED_TRACE(text);
            const auto before = pasteboard->changeCount();
            const auto changes = heard.clipboard.size();
            pasteboard->setString(text, concealed);
            EXPECT_EQ(pasteboard->changeCount(), before + 1);
            ASSERT_TRUE(heard.waitFor([&] { return heard.clipboard.size() > changes; }));
            EXPECT_EQ(pasteboard->changeCount(), before + 1);
            auto paste = session_->run("wl-paste", {"--no-newline"});
            ASSERT_TRUE(paste && paste->started());
            ASSERT_TRUE(paste->waitForExit(std::chrono::seconds(30)));
            EXPECT_EQ(paste->standardOutput(), text) << paste->standardError();
            const auto types = pasteboard->types();
            EXPECT_EQ(ClipboardPolicy{}.decide(types, std::nullopt, std::string_view(text).size()), decision);
            const bool hinted = std::ranges::find(types, PasteboardType::passwordManagerHint) != types.end();
            EXPECT_EQ(hinted, concealed);
            EXPECT_EQ(pasteboard->data(PasteboardType::passwordManagerHint),
                      concealed ? std::optional<std::string>("secret") : std::nullopt);
        }
        // Another program's copy ends the concealed one's markers.
        const auto changes = heard.clipboard.size();
        auto copy = session_->run("wl-copy", {"--foreground", "someone else's"});
        ASSERT_TRUE(copy && copy->started());
        ASSERT_TRUE(heard.waitFor([&] { return heard.clipboard.size() > changes; })) << copy->standardError();
        EXPECT_EQ(ClipboardPolicy{}.decide(pasteboard->types(), std::nullopt, 14),
                  ClipboardPolicy::Decision{ClipboardPolicy::Record{}});
    });
}

// A monitor of the session bus, run as the session's user as any of its programs may be, sees the
// program ask where the extension serves, and nothing of the clipboard it reads or writes there.
TEST_F(GnomeShellExtension, ABusMonitorSeesNoClipboardTextTheProgramReadsOrWrites) {
    testing::offMainThread([&] {
        auto monitor = session_->run("dbus-monitor", {"--session"});
        ASSERT_TRUE(monitor && monitor->started());
        ASSERT_TRUE(monitor->waitForOutput("NameLost")) << monitor->standardError();
        auto extension = std::make_shared<ShellExtension>(session_->busAddress());
        ShellSignals heard(*extension);
        ASSERT_TRUE(extension->waitUntilLooked());
        ASSERT_TRUE(extension->isReady()) << extension->whyNotReady().value_or("");
        std::unique_ptr<testing::RunningProcess> foot;
        ASSERT_NE(testing::frontTerminal(*session_, *extension, foot), 0u);
        const std::string copied = "copied by another program " + std::to_string(::getpid());
        const std::string secret = "the vault's secret " + std::to_string(::getpid());
        const auto changes = heard.clipboard.size();
        auto copy = session_->run("wl-copy", {"--foreground", copied});
        ASSERT_TRUE(copy && copy->started());
        ASSERT_TRUE(heard.waitFor([&] { return heard.clipboard.size() > changes; })) << copy->standardError();
        EXPECT_EQ(extension->clipboardContent("text/plain;charset=utf-8").value_or(""), copied);
        ASSERT_TRUE(extension->setClipboard(secret, true));
        // The monitor has seen all the bus carried once it sees a call made after.
        static_cast<void>(session_->call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus.GetNameOwner", {"com.veskor.pellory.EndOfTheTest"}));
        ASSERT_TRUE(monitor->waitForOutput("com.veskor.pellory.EndOfTheTest"));
        const auto seen = monitor->standardOutput();
        EXPECT_NE(seen.find(gnome::doorInterface), std::string::npos) << "the monitor never saw the door asked";
        EXPECT_EQ(seen.find(copied), std::string::npos);
        EXPECT_EQ(seen.find(secret), std::string::npos);

        // Only the session's user may enter the folder of the extension's socket.
        const auto address = testing::shellPeerAddress(*session_);
        ASSERT_TRUE(gnome::isPeerAddress(address)) << address;
        const auto socketFolder =
            std::filesystem::path(address.substr(std::string_view("unix:path=").size())).parent_path();
        struct stat folder {};
        ASSERT_EQ(::lstat(socketFolder.c_str(), &folder), 0) << socketFolder;
        EXPECT_TRUE(S_ISDIR(folder.st_mode));
        EXPECT_EQ(folder.st_mode & 07777, 0700u);
        EXPECT_EQ(folder.st_uid, ::geteuid() == 0 ? 65534u : ::geteuid());
    });
}

// A password manager of GTK's: a window that offers its text with a mark once it has the focus
// (printing "offered"), until it is ended. Arguments: the text, the mark, the mark's value.
constexpr const char* passwordManager = R"js(
imports.gi.versions.Gtk = '4.0';
const {Gdk, GLib, Gtk} = imports.gi;
const [text, mark, value] = ARGV;
Gtk.init();
const loop = GLib.MainLoop.new(null, false);
const window = new Gtk.Window({title: 'password manager'});
let offered = false;
window.connect('notify::is-active', () => {
    if (!window.is_active || offered)
        return;
    offered = true;
    const bytes = string => new GLib.Bytes(new TextEncoder().encode(string));
    window.get_clipboard().set_content(Gdk.ContentProvider.new_union([
        Gdk.ContentProvider.new_for_bytes('text/plain;charset=utf-8', bytes(text)),
        Gdk.ContentProvider.new_for_bytes(mark, bytes(value))]));
    print('offered');
});
window.present();
loop.run();
)js";

// GNOME Shell keeps the text of a copy whose program quit and offers it again without its marks:
// the history reads a marked copy's text only for its digest, and its bytes offered again stay out.
TEST_F(GnomeShellExtension, APasswordManagersCopyOfferedAgainOnceItQuitsStaysOutOfTheHistory) {
    if (::access("/usr/bin/gjs", X_OK) != 0) GTEST_SKIP() << "gjs is not installed (Debian package gjs).";
    ManualMainLoop loop;
    testing::WakingMainQueue waking;
    testing::TemporaryHome home;
    testing::SimPlatform sim;
    // The history's reads and writes run on their own threads, as in the program.
    testing::ManualWork work({"none"});
    auto extension = std::make_shared<ShellExtension>(session_->busAddress());
    ASSERT_TRUE(extension->waitUntilLooked());
    ASSERT_TRUE(extension->isReady()) << extension->whyNotReady().value_or("");
    const auto pasteboard = gnome::GnomePasteboard::make(extension);
    const auto before = installedPasteboard();
    installPasteboard(pasteboard);
    // Counted after the secret's own copy.
    const auto reoffered = [&](const ClipboardMonitor& monitor) {
        return monitor.lastSkipReason().value_or("").ends_with(", 1 secret offered again without its mark.");
    };
    for (const std::string& mark : {std::string(PasteboardType::passwordManagerHint),
                                   std::string("org.nspasteboard.ConcealedType")}) {
        SCOPED_TRACE(mark);
        markedSecrets().forget();
        const auto folder = home.path() / "support";
        std::filesystem::remove_all(folder);
        ClipboardMonitor monitor(ClipboardPolicy{}, true, folder);
        const std::string secret = "hunter2 under " + mark;
        auto manager = session_->run(
            "env", {"GSK_RENDERER=cairo", "gjs", "-c", passwordManager, secret, mark, "secret"});
        ASSERT_TRUE(manager && manager->started());
        // A new window takes the focus once the shell shows it: ask until it has.
        ASSERT_TRUE(session_->waitUntil([&] {
            const auto window = testing::offMainThread([&] { return extension->windowOf(manager->pid()); });
            if (!window || *window == 0) return false;
            testing::offMainThread([&] { return extension->activateApplication(manager->pid()); });
            return manager->standardOutput().find("offered") != std::string::npos;
        })) << manager->standardError();
        ASSERT_TRUE(testing::runUntilDecided(loop, work, *waking.driver,
                                             [&] { return monitor.lastSkipReason().has_value(); }));
        // Skipped as marked private (GTK sends an empty value for KDE's hint, which reads as no
        // plain "not secret").
        EXPECT_NE(monitor.lastSkipReason().value_or("").find("private"), std::string::npos)
            << monitor.lastSkipReason().value_or("");
        EXPECT_TRUE(monitor.history().items().empty());
        manager->signal(SIGTERM);
        ASSERT_TRUE(manager->waitForExit(std::chrono::seconds(30)));
        ASSERT_TRUE(testing::runUntilDecided(loop, work, *waking.driver,
                                             [&] { return reoffered(monitor); }))
            << "GNOME Shell never offered the text again, or the history " << monitor.lastSkipReason().value_or("");
        monitor.waitUntilStored();
        EXPECT_TRUE(monitor.history().items().empty());
        EXPECT_FALSE(std::filesystem::exists(monitor.storeURL()));
    }
    installPasteboard(before);
}

// The clipboard history on the shell's clipboard, as the program has it: its reads and writes on
// their own threads, a terminal in front (a copier's window needs the overview gone).
struct ShellHistory {
    explicit ShellHistory(GnomeShellSession& session) : session(session) {
        ready = extension->waitUntilLooked() && extension->isReady() &&
                testing::offMainThread([&] { return testing::frontTerminal(session, *extension, foot); }) != 0;
        installPasteboard(pasteboard);
        monitor = std::make_unique<ClipboardMonitor>(ClipboardPolicy{}, true, home.path() / "support");
    }
    ~ShellHistory() {
        monitor.reset();
        installPasteboard(before);
    }
    bool runUntil(const std::function<bool()>& decided) {
        return testing::runUntilDecided(loop, work, *waking.driver, decided);
    }
    std::vector<std::string> kept() const {
        std::vector<std::string> texts;
        for (const auto& item : monitor->history().items()) texts.push_back(item.text);
        return texts;
    }

    GnomeShellSession& session;
    ManualMainLoop loop;
    testing::WakingMainQueue waking;
    testing::TemporaryHome home;
    testing::SimPlatform sim;
    testing::ManualWork work{std::vector<std::string>{"none"}};
    std::shared_ptr<ShellExtension> extension = std::make_shared<ShellExtension>(session.busAddress());
    std::shared_ptr<gnome::GnomePasteboard> pasteboard = gnome::GnomePasteboard::make(extension);
    std::shared_ptr<Pasteboard> before = installedPasteboard();
    std::unique_ptr<ClipboardMonitor> monitor;
    std::unique_ptr<testing::RunningProcess> foot;
    bool ready = false;
};

// Copies made 200 ms apart are each read as the shell announces them, so every one is kept, in
// order, and none is counted lost.
TEST_F(GnomeShellExtension, TenCopiesMadeTwoHundredMillisecondsApartAreEachKept) {
    ShellHistory history(*session_);
    ASSERT_TRUE(history.ready) << history.extension->whyNotReady().value_or("");
    // Each wl-copy returns once the shell took its copy.
    auto copier = session_->run("sh", {"-c", "for i in 1 2 3 4 5 6 7 8 9 10; do wl-copy \"copy $i\" || exit 1; "
                                             "sleep 0.2; done"});
    ASSERT_TRUE(copier && copier->started());
    std::vector<std::string> expected;
    for (int i = 10; i >= 1; --i) expected.push_back("copy " + std::to_string(i));
    EXPECT_TRUE(history.runUntil([&] { return history.kept().size() >= expected.size(); }))
        << history.monitor->lastSkipReason().value_or("") << copier->standardError();
    EXPECT_EQ(history.kept(), expected);
    EXPECT_EQ(history.monitor->lastSkipReason(), std::nullopt);
    const auto copied = copier->waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->status, 0) << copier->standardError();
}

// Copies larger than the clipboard reads are not kept, and the footer counts each with its reason.
TEST_F(GnomeShellExtension, TheFooterCountsEachCopyTooLargeToRead) {
    ShellHistory history(*session_);
    ASSERT_TRUE(history.ready) << history.extension->whyNotReady().value_or("");
    const auto& monitor = *history.monitor;
    const struct {
        const char* bytes;
        const char* line;
    } copies[] = {
        {"50000000", "A copy was not kept: its text was larger than 1 MiB, more than the clipboard reads."},
        {"2000000", "2 copies were not kept: 2 larger than the 1 MiB the clipboard reads."},
    };
    for (const auto& [bytes, line] : copies) {
        SCOPED_TRACE(bytes);
        auto copier =
            session_->run("sh", {"-c", std::string("head -c ") + bytes + " /dev/zero | tr '\\0' a | wl-copy"});
        ASSERT_TRUE(copier && copier->started());
        EXPECT_TRUE(history.runUntil([&] { return monitor.lastSkipReason() == line; }))
            << monitor.lastSkipReason().value_or("") << copier->standardError();
    }
    EXPECT_TRUE(history.kept().empty());
}

// A window of GTK's that offers text when Ctrl+C is pressed in it (printing "offered") and never
// sends it: each request for the text is held open, unanswered, until the program is ended
// (printing "asked for" and the type). The shell takes a copy from the focused window only with
// the serial of a key or click newer than the copy it replaces, so it copies on a user's keys.
constexpr const char* silentOwner = R"js(
imports.gi.versions.Gdk = '4.0';
imports.gi.versions.Gtk = '4.0';
const {Gdk, GLib, GObject, Gtk} = imports.gi;
// Offered as text through a serializer that never writes; GTK keeps the pipe open while it waits.
const Silent = GObject.registerClass({GTypeName: 'PellorySilentText'}, class extends GObject.Object {});
const held = [];
Gdk.content_register_serializer(Silent.$gtype, 'text/plain;charset=utf-8', serializer => {
    held.push(serializer);
    print(`asked for ${serializer.get_mime_type()}`);
});
Gtk.init();
const loop = GLib.MainLoop.new(null, false);
const window = new Gtk.Window({title: 'silent owner'});
const keys = new Gtk.EventControllerKey();
let offered = false;
keys.connect('key-pressed', (controller, keyval, code, state) => {
    if (offered || keyval !== Gdk.KEY_c || (state & Gdk.ModifierType.CONTROL_MASK) === 0)
        return false;
    offered = true;
    const value = new GObject.Value();
    value.init(Silent.$gtype);
    value.set_object(new Silent());
    window.get_clipboard().set_content(Gdk.ContentProvider.new_for_value(value));
    print('offered');
    return true;
});
window.add_controller(keys);
window.present();
loop.run();
)js";

// A program that offers text and never sends it holds the shell's read only until its bound: the
// copy is not kept, the footer says why, and the next copy, made while the first program still
// holds its request open, is kept.
TEST_F(GnomeShellExtension, TheFooterCountsACopyWhoseProgramNeverSendsItAndTheNextCopyIsKept) {
    if (::access("/usr/bin/gjs", X_OK) != 0) GTEST_SKIP() << "gjs is not installed (Debian package gjs).";
    ShellHistory history(*session_);
    ASSERT_TRUE(history.ready) << history.extension->whyNotReady().value_or("");
    ShellSignals heard(*history.extension);
    const auto& monitor = *history.monitor;
    auto owner = session_->run("env", {"GSK_RENDERER=cairo", "gjs", "-c", silentOwner});
    ASSERT_TRUE(owner && owner->started());
    // A new window takes the focus once the shell shows it: ask until it has.
    ASSERT_TRUE(session_->waitUntil([&] {
        return testing::offMainThread([&] {
            const auto window = history.extension->windowOf(owner->pid()).value_or(0);
            if (window == 0) return false;
            history.extension->activateApplication(owner->pid());
            const auto focused = history.extension->focusedWindow();
            return focused && focused->window.id == window;
        });
    })) << owner->standardError();
    ASSERT_TRUE(session_->pressKeys({29, 46}));
    ASSERT_TRUE(owner->waitForOutput("offered")) << owner->standardError();
    // The shell announces the copy with the owner's window in front as its source.
    ASSERT_TRUE(heard.waitFor([&] {
        return std::ranges::any_of(heard.clipboard, [&](const auto& change) { return change.first == owner->pid(); });
    })) << "the shell never announced the copy";
    EXPECT_TRUE(history.runUntil([&] { return monitor.lastSkipReason().has_value(); })) << owner->standardError();
    EXPECT_EQ(monitor.lastSkipReason(), "A copy was not kept: its program offered text but did not send it.");
    // The shell did ask it for the text.
    EXPECT_TRUE(owner->waitForOutput("asked for text/plain;charset=utf-8")) << owner->standardOutput();
    EXPECT_TRUE(history.kept().empty());

    auto copier = session_->run("wl-copy", {"copied after the silent one"});
    ASSERT_TRUE(copier && copier->started());
    EXPECT_TRUE(history.runUntil([&] { return !history.kept().empty(); }))
        << monitor.lastSkipReason().value_or("") << copier->standardError();
    EXPECT_EQ(history.kept(), std::vector<std::string>{"copied after the silent one"});
    EXPECT_EQ(monitor.lastSkipReason(), std::nullopt);
    // It still runs, so the request it never answered stayed open throughout.
    EXPECT_FALSE(owner->waitForExit(std::chrono::milliseconds(0))) << owner->standardError();
}

// A connection of this process that never calls the extension: it hears only what the extension
// sends to the whole bus.
class BusListener {
public:
    explicit BusListener(const std::string& address) {
        if (sd_bus_new(&bus_) < 0) return;
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        const std::string rule = std::string("type='signal',sender='") + gnome::busName + "',interface='" +
                                 gnome::interfaceName + "',path='" + gnome::objectPath + "'";
        started_ = sd_bus_start(bus_) >= 0 &&
                   sd_bus_add_match(
                       bus_, nullptr, rule.c_str(),
                       [](sd_bus_message* m, void* data, sd_bus_error*) {
                           static_cast<BusListener*>(data)->heard_.emplace_back(sd_bus_message_get_member(m));
                           return 0;
                       },
                       this) >= 0;
    }
    ~BusListener() { sd_bus_flush_close_unref(bus_); }
    BusListener(const BusListener&) = delete;
    BusListener& operator=(const BusListener&) = delete;

    bool started() const { return started_; }
    // What reached it so far: the bus answers a call after every message it queued before it.
    std::vector<std::string> heard() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                           &error, nullptr, "");
        sd_bus_error_free(&error);
        while (sd_bus_process(bus_, nullptr) > 0) {}
        return heard_;
    }

private:
    sd_bus* bus_ = nullptr;
    bool started_ = false;
    std::vector<std::string> heard_;
};

// Arguments of each method's types, as a GVariant tuple in text.
std::string sampleArguments(std::string_view signature) {
    std::vector<std::string> arguments;
    for (std::size_t i = 0; i < signature.size(); ++i) {
        if (signature.substr(i, 2) == "as") {
            arguments.emplace_back("@as []");
            ++i;
        } else if (signature.substr(i, 2) == "a(") {
            // An empty array of structures, its type named since the text cannot tell it.
            const auto end = signature.find(')', i);
            arguments.push_back("@" + std::string(signature.substr(i, end + 1 - i)) + " []");
            i = end;
        } else if (signature.substr(i, 6) == "(iiii)") {
            arguments.emplace_back("(0, 0, 0, 0)");
            i += 5;
        } else if (signature[i] == 's') {
            arguments.emplace_back("''");
        } else if (signature[i] == 'b') {
            arguments.emplace_back("false");
        } else {
            arguments.push_back("@" + std::string(1, signature[i]) + " 0");
        }
    }
    std::string tuple = "(";
    for (const auto& argument : arguments) tuple += argument + ", ";
    // A tuple of one keeps its comma.
    if (!arguments.empty()) tuple.resize(tuple.size() - (arguments.size() == 1 ? 1 : 2));
    return tuple + ")";
}

// Another program of the session's user calls every method and is refused each; it hears none of
// the signals, and neither the shortcuts nor a second copy of the program take the first's keys.
TEST_F(GnomeShellExtension, AnotherProgramIsRefusedEveryCallHearsNothingAndLeavesTheShortcuts) {
    testing::offMainThread([&] {
        ShellExtension extension(session_->busAddress());
        ShellSignals heard(extension);
        ASSERT_TRUE(extension.waitUntilLooked());
        ASSERT_TRUE(extension.isReady()) << extension.whyNotReady().value_or("");
        BusListener listener(session_->busAddress());
        ASSERT_TRUE(listener.started());
        const auto refused = extension.setKeyBindings({"<Control><Alt>0x1c"});
        ASSERT_TRUE(refused) << refused.error().sentence;

        // A second copy of the program (a probe, a second launch) reads, but takes no keys, and
        // leaving, however often, takes none of the first's with it.
        for (int round = 0; round < 3; ++round) {
            ShellExtension second(session_->busAddress());
            ASSERT_TRUE(second.waitUntilLooked());
            EXPECT_TRUE(second.isReady()) << second.whyNotReady().value_or("");
            EXPECT_TRUE(second.monitors());
            const auto taken = second.setKeyBindings({});
            ASSERT_FALSE(taken);
            EXPECT_EQ(taken.error().kind, gnome::ShellError::Kind::heldElsewhere) << taken.error().sentence;
        }

        std::vector<std::string> methods, calls;
        const auto address = testing::shellPeerAddress(*session_);
        ASSERT_TRUE(gnome::isPeerAddress(address)) << address;
        for (const auto& member : gnome::membersUsed()) {
            if (!member.out || std::string_view(member.name) == "Address") continue;
            methods.emplace_back(member.name);
            calls.push_back(std::string(member.name) + "=" + sampleArguments(member.in));
        }
        // The door tells a stranger nothing.
        auto door = session_->run("gdbus", {"call", "--session", "--dest", gnome::busName, "--object-path",
                                            gnome::objectPath, "--method",
                                            std::string(gnome::doorInterface) + ".Address"});
        ASSERT_TRUE(door && door->waitForExit(std::chrono::seconds(30)));
        EXPECT_NE(door->standardError().find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos)
            << door->standardOutput() << door->standardError();
        EXPECT_EQ(door->standardOutput().find("unix:path="), std::string::npos) << door->standardOutput();
        std::vector<std::string> arguments{"-c", peerCaller, address};
        arguments.insert(arguments.end(), calls.begin(), calls.end());
        auto stranger = session_->run("gjs", arguments);
        ASSERT_TRUE(stranger && stranger->started());
        ASSERT_TRUE(stranger->waitForExit(std::chrono::seconds(60)));
        for (const auto& method : methods) {
            SCOPED_TRACE(method);
            const auto line = stranger->standardOutput().find(method + ": ");
            ASSERT_NE(line, std::string::npos) << stranger->standardOutput() << stranger->standardError();
            const auto answer =
                stranger->standardOutput().substr(line, stranger->standardOutput().find('\n', line) - line);
            EXPECT_NE(answer.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << answer;
        }

        // The program hears the focus move, a copy and its shortcut; the listener hears none of it.
        std::unique_ptr<testing::RunningProcess> foot;
        ASSERT_NE(testing::frontTerminal(*session_, extension, foot), 0u);
        auto copy = session_->run("wl-copy", {"--foreground", "copied text"});
        ASSERT_TRUE(copy && copy->started());
        ASSERT_TRUE(session_->pressKeys({29, 56, 20}));
        ASSERT_TRUE(heard.waitFor([&] {
            return !heard.keys.empty() && !heard.clipboard.empty() && !heard.focused.empty();
        })) << "the first copy's shortcut no longer fires";
        EXPECT_EQ(heard.keys, std::vector<std::string>{"<Control><Alt>0x1c"});
        EXPECT_EQ(listener.heard(), std::vector<std::string>{});
    });
}

// The tests' own extension that puts the shell in a mode, and the keys that reach it there.
class ShellMode {
public:
    static constexpr const char* uuid = "shell-mode@tests.pellory.veskor.com";
    static constexpr const char* busName = "com.veskor.pellory.TestShellMode";
    static constexpr const char* objectPath = "/com/veskor/pellory/TestShellMode";

    explicit ShellMode(const std::string& address) {
        if (sd_bus_new(&bus_) < 0) return;
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        const std::string rule = std::string("type='signal',interface='") + busName + "',member='KeyPressed'";
        started_ = sd_bus_start(bus_) >= 0 && sd_bus_add_match(
                                                  bus_, nullptr, rule.c_str(),
                                                  [](sd_bus_message* m, void* data, sd_bus_error*) {
                                                      std::uint32_t key = 0;
                                                      if (sd_bus_message_read(m, "u", &key) >= 0)
                                                          static_cast<ShellMode*>(data)->keys_.push_back(key);
                                                      return 0;
                                                  },
                                                  this) >= 0;
    }
    ~ShellMode() { sd_bus_flush_close_unref(bus_); }
    ShellMode(const ShellMode&) = delete;
    ShellMode& operator=(const ShellMode&) = delete;

    bool started() const { return started_; }
    bool enter(std::uint32_t mode) { return call("Enter", mode); }
    // The shell's own pointer moves to a place of the screens, or its left button goes down or up.
    bool pointerMove(double x, double y) {
        return sd_bus_call_method(bus_, busName, objectPath, busName, "PointerMove", nullptr, nullptr, "dd", x, y) >= 0;
    }
    bool pointerButton(bool pressed) {
        return sd_bus_call_method(bus_, busName, objectPath, busName, "PointerButton", nullptr, nullptr, "b",
                                  static_cast<int>(pressed)) >= 0;
    }
    // The shell's own pointer's wheel turns by steps, down for positive ones.
    bool pointerScroll(int steps) {
        return sd_bus_call_method(bus_, busName, objectPath, busName, "PointerScroll", nullptr, nullptr, "i", steps) >=
               0;
    }
    bool leave() { return call("Leave"); }
    // What the top bar's item of this role shows, as JSON ("{}" for no item); empty when unanswered.
    std::string statusItem(const std::string& role) { return json("StatusItem", "s", role.c_str()); }
    // Where the shell has the pointer and what would take a click there, as JSON; empty when
    // unanswered.
    std::string pointer() { return json("Pointer", ""); }
    // Waits until the keysym reached the shell's modal grab, not taken by a key binding first.
    bool waitForKey(std::uint32_t keysym) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::ranges::find(keys_, keysym) == keys_.end()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (sd_bus_process(bus_, nullptr) > 0) continue;
            sd_bus_wait(bus_, 1'000'000);
        }
        keys_.clear();
        return true;
    }
    void forgetKeys() {
        while (sd_bus_process(bus_, nullptr) > 0) {}
        keys_.clear();
    }

private:
    template <class... Arguments>
    std::string json(const char* method, const char* signature, Arguments... arguments) {
        sd_bus_message* reply = nullptr;
        const char* text = nullptr;
        std::string read;
        if (sd_bus_call_method(bus_, busName, objectPath, busName, method, nullptr, &reply, signature, arguments...) >=
                0 &&
            sd_bus_message_read(reply, "s", &text) >= 0)
            read = text;
        sd_bus_message_unref(reply);
        return read;
    }
    template <class... Arguments>
    bool call(const char* method, Arguments... arguments) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const char* signature = sizeof...(arguments) ? "u" : "";
        const int result =
            sd_bus_call_method(bus_, busName, objectPath, busName, method, &error, nullptr, signature, arguments...);
        sd_bus_error_free(&error);
        return result >= 0;
    }

    sd_bus* bus_ = nullptr;
    bool started_ = false;
    std::vector<std::uint32_t> keys_;
};

// No shortcut of the program's fires on the lock screen, the unlock dialog or the login screen;
// one fires in the overview. The headless shell cannot lock (it needs the display manager), so
// the tests' own extension takes each mode the way the lock screen does, with a modal grab; a key
// that reaches that grab was not taken by a key binding.
TEST(GnomeShellModes, NoShortcutFiresOnTheLockScreenTheUnlockDialogOrTheLoginScreen) {
    testing::offMainThread([&] {
        const auto folder = testing::extensionServingThisProgram(testing::scratchFolder("extension-modes"));
        std::string why;
        auto session = GnomeShellSession::start(
            &why, {{gnome::extensionUuid, folder}, {ShellMode::uuid, PELLORY_GNOME_SHELL_MODE_EXTENSION}});
        std::filesystem::remove_all(folder);
        if (!session) GTEST_SKIP() << why;
        ASSERT_TRUE(session->waitForName(gnome::busName));
        if (!session->waitForName(ShellMode::busName))
            GTEST_SKIP()
                << "The tests' shell mode extension did not come up in this GNOME Shell (it is written for 43 and 44).";
        ShellExtension extension(session->busAddress());
        ShellSignals heard(extension);
        ASSERT_TRUE(extension.waitUntilLooked());
        ShellMode mode(session->busAddress());
        ASSERT_TRUE(mode.started());
        ASSERT_TRUE(extension.setKeyBindings({"<Control><Alt>0x1c"}));
        // Control+Option+T: the kernel's key codes; T's keysym is 0x74.
        const std::vector<std::uint32_t> controlOptionT{29, 56, 20};
        constexpr std::uint32_t t = 0x74;

        const struct {
            const char* name;
            std::uint32_t mode;  // Shell.ActionMode's value
        } locked[] = {{"lock screen", 4}, {"unlock dialog", 8}, {"login screen", 16}};
        for (const auto& [name, value] : locked) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(mode.enter(value));
            mode.forgetKeys();
            ASSERT_TRUE(session->pressKeys(controlOptionT));
            EXPECT_TRUE(mode.waitForKey(t)) << "a key binding took the key";
            ASSERT_TRUE(mode.leave());
        }
        // In the overview, under the same kind of grab, the shortcut fires.
        ASSERT_TRUE(mode.enter(2));
        mode.forgetKeys();
        ASSERT_TRUE(session->pressKeys(controlOptionT));
        ASSERT_TRUE(heard.waitFor([&] { return !heard.keys.empty(); })) << "the shortcut does not fire in the overview";
        EXPECT_EQ(heard.keys, std::vector<std::string>{"<Control><Alt>0x1c"});
        ASSERT_TRUE(mode.leave());
    });
}

// The centre of a [x, y, width, height] the tests' shell extension reads.
std::pair<double, double> centreOf(const nlohmann::json& box) {
    return {box[0].get<double>() + box[2].get<double>() / 2, box[1].get<double>() + box[3].get<double>() / 2};
}

// Clicks the top bar's item of `role` open as the user would: the bar slides in as the shell starts
// and lays the item out on a later frame, so the icon is clicked where it stands once two readings
// agree, and again while the menu stays shut. True once the program heard its menu open.
bool clickItemOpen(GnomeShellSession& session, ShellMode& shell, const std::string& role, ShellSignals& heard) {
    const auto read = [&] { return nlohmann::json::parse(shell.statusItem(role)); };
    const int before = heard.opened;
    for (int attempt = 0; attempt < 5; ++attempt) {
        nlohmann::json box;
        if (!session.waitUntil([&] {
                const auto item = read();
                const bool settled = item.contains("box") && item["box"] == box && box[2].get<int>() > 0;
                box = item.value("box", nlohmann::json());
                return settled;
            }))
            return false;
        // A menu the shell shows open was clicked open; only its word is late.
        if (!read().value("open", false)) {
            const auto [x, y] = centreOf(box);
            if (!shell.pointerMove(x, y) || !shell.pointerButton(true) || !shell.pointerButton(false)) return false;
        }
        if (heard.waitFor([&] { return heard.opened > before; }, std::chrono::seconds(6))) return true;
    }
    return false;
}

// GNOME Shell shows no program's status item by itself: the extension shows the program's in the
// top bar, with the text and the menu the program sent. Clicked with the shell's own pointer, it
// opens the menu (the program hears it opening), and a click on an entry runs it in the program.
// Another copy cannot replace it, and it goes when its program leaves the bus.
TEST(GnomeShellIndicator, TheProgramsItemShowsInTheTopBarAndAClickedEntryRunsInTheProgram) {
    testing::offMainThread([&] {
        const auto folder = testing::extensionServingThisProgram(testing::scratchFolder("extension-indicator"));
        std::string why;
        auto session = GnomeShellSession::start(
            &why, {{gnome::extensionUuid, folder}, {ShellMode::uuid, PELLORY_GNOME_SHELL_MODE_EXTENSION}});
        std::filesystem::remove_all(folder);
        if (!session) GTEST_SKIP() << why;
        ASSERT_TRUE(session->waitForName(gnome::busName));
        if (!session->waitForName(ShellMode::busName))
            GTEST_SKIP()
                << "The tests' shell mode extension did not come up in this GNOME Shell (it is written for 43 and 44).";
        ShellMode shell(session->busAddress());
        ASSERT_TRUE(shell.started());
        // The extension adds its item to the status area under its own name.
        const std::string role = gnome::extensionUuid;
        EXPECT_EQ(shell.statusItem(role), "{}") << "an item shows before the program sent one";

        auto extension = std::make_unique<ShellExtension>(session->busAddress());
        ShellSignals heard(*extension);
        ASSERT_TRUE(extension->waitUntilLooked());
        using Kind = gnome::IndicatorEntry::Kind;
        const gnome::Indicator indicator{.icon = "",
                                         .text = "24:59",
                                         .dimmed = false,
                                         .entries = {{1, 0, Kind::item, "Settings…", true, false},
                                                     {2, 0, Kind::check, "Shortcuts & Gestures Enabled", true, true},
                                                     {3, 0, Kind::separator, "", true, false},
                                                     {4, 0, Kind::submenu, "Keep Awake", true, false},
                                                     {5, 4, Kind::item, "For an Hour", false, false},
                                                     {6, 0, Kind::item, "Quit Pellory", true, false}}};
        const auto shown = extension->setIndicator(indicator);
        ASSERT_TRUE(shown) << shown.error().sentence;

        auto item = nlohmann::json::parse(shell.statusItem(role));
        ASSERT_TRUE(item.contains("inBar")) << item.dump(1);
        EXPECT_TRUE(item["inBar"].get<bool>());
        EXPECT_EQ(item["text"], "24:59");
        std::vector<std::tuple<std::string, std::string, bool, bool>> entries;
        for (const auto& entry : item["entries"])
            entries.emplace_back(entry["kind"], entry["label"], entry["sensitive"], entry["checked"]);
        // A separator is never sensitive in the shell, whatever was sent.
        const decltype(entries) expected{
            {"item", "Settings…", true, false},    {"item", "Shortcuts & Gestures Enabled", true, true},
            {"separator", "", false, false},       {"submenu", "Keep Awake", true, false},
            {"item", "For an Hour", false, false}, {"item", "Quit Pellory", true, false}};
        EXPECT_EQ(entries, expected) << item.dump(1);

        // Another copy of the program cannot replace the first's item.
        {
            ShellExtension second(session->busAddress());
            ASSERT_TRUE(second.waitUntilLooked());
            const auto replaced = second.setIndicator({.text = "other"});
            ASSERT_FALSE(replaced);
            EXPECT_EQ(replaced.error().kind, gnome::ShellError::Kind::heldElsewhere) << replaced.error().sentence;
            EXPECT_EQ(nlohmann::json::parse(shell.statusItem(role))["text"], "24:59");
        }

        ASSERT_TRUE(clickItemOpen(*session, shell, role, heard)) << "the program never heard its menu open";
        // The menu slides open: an entry is clicked once the shell has it still, and two readings
        // of its place agree.
        nlohmann::json quit;
        ASSERT_TRUE(session->waitUntil([&] {
            item = nlohmann::json::parse(shell.statusItem(role));
            if (!item.value("open", false) || item.value("moving", true)) return false;
            nlohmann::json found;
            for (const auto& entry : item["entries"])
                if (entry["label"] == "Quit Pellory" && entry["box"][2].get<int>() > 0) found = entry["box"];
            const bool settled = !found.is_null() && found == quit;
            quit = found;
            return settled;
        })) << item.dump(1);
        const auto [entryX, entryY] = centreOf(quit);
        ASSERT_TRUE(shell.pointerMove(entryX, entryY));
        ASSERT_TRUE(shell.pointerButton(true));
        ASSERT_TRUE(shell.pointerButton(false));
        ASSERT_TRUE(heard.waitFor([&] { return !heard.chosen.empty(); })) << "the program never heard the entry chosen";
        EXPECT_EQ(heard.chosen, std::vector<int>{6});

        // The program gone, its item goes.
        extension.reset();
        EXPECT_TRUE(session->waitUntil([&] { return shell.statusItem(role) == "{}"; }))
            << "the item stayed after its program left";
    });
}

// Whether [x, y, width, height] `inner` lies wholly inside `outer`.
bool liesWithin(const nlohmann::json& inner, const nlohmann::json& outer) {
    const auto at = [](const nlohmann::json& box, int i) { return box[i].get<int>(); };
    return at(inner, 0) >= at(outer, 0) && at(inner, 1) >= at(outer, 1) &&
           at(inner, 0) + at(inner, 2) <= at(outer, 0) + at(outer, 2) &&
           at(inner, 1) + at(inner, 3) <= at(outer, 1) + at(outer, 3);
}

// A menu taller than the screen stays within the work area and its entries scroll: the last entry,
// scrolled to with the wheel, is clicked and heard by the program, and a submenu near the end
// unfolds and its entry is reached the same way; the keyboard reaches the last entry as well.
TEST(GnomeShellIndicator, AMenuTallerThanTheScreenScrollsWithinTheWorkArea) {
    testing::offMainThread([&] {
        const auto folder = testing::extensionServingThisProgram(testing::scratchFolder("extension-long-menu"));
        std::string why;
        auto session = GnomeShellSession::start(
            &why, {{gnome::extensionUuid, folder}, {ShellMode::uuid, PELLORY_GNOME_SHELL_MODE_EXTENSION}});
        std::filesystem::remove_all(folder);
        if (!session) GTEST_SKIP() << why;
        ASSERT_TRUE(session->waitForName(gnome::busName));
        if (!session->waitForName(ShellMode::busName))
            GTEST_SKIP()
                << "The tests' shell mode extension did not come up in this GNOME Shell (it is written for 43 and 44).";
        ShellMode shell(session->busAddress());
        ASSERT_TRUE(shell.started());
        const std::string role = gnome::extensionUuid;
        ShellExtension extension(session->busAddress());
        ShellSignals heard(extension);
        ASSERT_TRUE(extension.waitUntilLooked());

        using Kind = gnome::IndicatorEntry::Kind;
        gnome::Indicator indicator{.text = "24:59"};
        for (int id = 1; id <= 77; ++id)
            indicator.entries.push_back({id, 0, Kind::item, "Entry " + std::to_string(id), true, false});
        indicator.entries.push_back({78, 0, Kind::submenu, "Keep Awake", true, false});
        indicator.entries.push_back({79, 78, Kind::item, "For an Hour", true, false});
        indicator.entries.push_back({80, 0, Kind::item, "Quit Pellory", true, false});
        const auto shown = extension.setIndicator(indicator);
        ASSERT_TRUE(shown) << shown.error().sentence;

        const auto read = [&] { return nlohmann::json::parse(shell.statusItem(role)); };
        const auto click = [&](const nlohmann::json& box) {
            const auto [x, y] = centreOf(box);
            return shell.pointerMove(x, y) && shell.pointerButton(true) && shell.pointerButton(false);
        };
        const auto open = [&] { return clickItemOpen(*session, shell, role, heard); };
        // The open menu once it stands still with the entry of this label laid out and shown in
        // full, where the entries scroll; null when it never is.
        const auto settledWithShown = [&](const std::string& label) {
            nlohmann::json last;
            nlohmann::json item;
            // Alike three times in a row (the waits look every 100 ms): a loaded shell can let
            // two readings fall between the frames of a scroll or a slide.
            int alike = 0;
            const bool settled = session->waitUntil([&] {
                item = read();
                if (!item.value("open", false)) return false;
                nlohmann::json found;
                for (const auto& entry : item["entries"])
                    if (entry["label"] == label && entry["box"][3].get<int>() > 0) found = entry["box"];
                if (found.is_null() || !liesWithin(found, item["shown"])) return false;
                // A loaded shell may draw no frame between two readings while the menu slides in:
                // only a menu within the work area has arrived (one running off it never is).
                if (!liesWithin(item["menu"], item["workArea"])) return false;
                const nlohmann::json now{item["menu"], found};
                alike = now == last ? alike + 1 : 0;
                last = now;
                return alike >= 2;
            });
            return settled ? item : nlohmann::json();
        };
        // Turns the wheel over the entries far enough to reach the end of any list here.
        const auto scrollToTheEnd = [&] {
            const auto [x, y] = centreOf(read()["shown"]);
            return shell.pointerMove(x, y) && shell.pointerScroll(200);
        };
        const auto boxOf = [](const nlohmann::json& item, const std::string& label) {
            for (const auto& entry : item["entries"])
                if (entry["label"] == label) return entry["box"];
            return nlohmann::json();
        };

        ASSERT_TRUE(open()) << "the program never heard its menu open";
        auto item = settledWithShown("Entry 1");
        ASSERT_FALSE(item.is_null()) << "the menu never stood within the work area: " << read().dump(1);
        EXPECT_TRUE(liesWithin(item["menu"], item["workArea"]))
            << "the menu " << item["menu"] << " leaves the work area " << item["workArea"];
        EXPECT_FALSE(liesWithin(boxOf(item, "Quit Pellory"), item["shown"])) << "the whole menu fits the screen";

        ASSERT_TRUE(scrollToTheEnd());
        item = settledWithShown("Quit Pellory");
        ASSERT_FALSE(item.is_null()) << "the last entry was never scrolled into view: " << read().dump(1);
        EXPECT_TRUE(liesWithin(item["menu"], item["workArea"])) << item["menu"];
        ASSERT_TRUE(click(boxOf(item, "Quit Pellory")));
        ASSERT_TRUE(heard.waitFor([&] { return !heard.chosen.empty(); })) << "the program never heard the entry chosen";
        EXPECT_EQ(heard.chosen, std::vector<int>{80});
        ASSERT_TRUE(session->waitUntil([&] { return !read().value("open", true); })) << "the menu stayed open";

        // The submenu unfolds inside the scrolling entries, and its own entry is reached there.
        // A loaded shell can lose the click that unfolds it (the menu shuts with nothing chosen):
        // the menu is opened and the submenu clicked again then, a few times at most.
        bool unfolded = false;
        for (int attempt = 0; attempt < 3 && !unfolded; ++attempt) {
            ASSERT_TRUE(open()) << "the program never heard its menu open again";
            ASSERT_TRUE(scrollToTheEnd());
            item = settledWithShown("Keep Awake");
            ASSERT_FALSE(item.is_null()) << read().dump(1);
            ASSERT_TRUE(click(boxOf(item, "Keep Awake")));
            ASSERT_TRUE(session->waitUntil([&] {
                const auto now = read();
                return !now.value("open", false) || boxOf(now, "For an Hour")[3].get<int>() > 0;
            })) << read().dump(1);
            unfolded = read().value("open", false);
            ASSERT_EQ(heard.chosen, std::vector<int>{80}) << "the submenu's click chose an entry";
        }
        ASSERT_TRUE(unfolded) << "the submenu never unfolded: " << read().dump(1);
        ASSERT_TRUE(scrollToTheEnd());
        item = settledWithShown("For an Hour");
        ASSERT_FALSE(item.is_null()) << "the submenu's entry was never shown: " << read().dump(1);
        EXPECT_TRUE(liesWithin(item["menu"], item["workArea"])) << item["menu"];
        ASSERT_TRUE(click(boxOf(item, "For an Hour")));
        ASSERT_TRUE(heard.waitFor([&] { return heard.chosen.size() == 2; }))
            << "the program never heard the submenu's entry chosen";
        EXPECT_EQ(heard.chosen, (std::vector<int>{80, 79}));

        // The keyboard reaches the last entry too: the list follows the focus down to it, and
        // Return there is heard.
        ASSERT_TRUE(open()) << "the program never heard its menu open a third time";
        constexpr std::uint32_t down = 108, enter = 28;
        const auto focused = [&] {
            const auto reading = read();
            for (const auto& entry : reading["entries"])
                if (entry.value("focused", false)) return entry["label"].get<std::string>();
            return std::string();
        };
        std::string now;
        for (int presses = 0; now != "Quit Pellory"; ++presses) {
            ASSERT_LT(presses, 100) << "Down never reached the last entry";
            ASSERT_TRUE(session->pressKeys({down}));
            const std::string before = now;
            ASSERT_TRUE(session->waitUntil([&] { return (now = focused()) != before; }))
                << "Down left the focus on \"" << before << '"';
        }
        item = settledWithShown("Quit Pellory");
        ASSERT_FALSE(item.is_null()) << "the focused last entry was never scrolled into view: " << read().dump(1);
        ASSERT_TRUE(session->pressKeys({enter}));
        ASSERT_TRUE(heard.waitFor([&] { return heard.chosen.size() == 3; }))
            << "the program never heard the focused entry chosen";
        EXPECT_EQ(heard.chosen, (std::vector<int>{80, 79, 80}));
    });
}

// Snapping follows the shell's own account of a window move, with no access to the input devices,
// and the shell's own edge tiling (on, as it comes) never undoes it: foot's window dragged to the
// top-left corner zone along the left edge, where the shell would tile the left half, with a
// pointer of the shell's own, holding Super, shows the quarter's preview and is left on the
// top-left quarter of the work area; the edge tiling is off while snapping runs and back after.
TEST(GnomeShellDrags, AWindowDraggedToTheTopLeftCornerTakesTheQuarterWithTheShellsEdgeTilingOn) {
    const auto folder = testing::extensionServingThisProgram(testing::scratchFolder("extension-drags"));
    std::string why;
    auto session = GnomeShellSession::start(
        &why, {{gnome::extensionUuid, folder}, {ShellMode::uuid, PELLORY_GNOME_SHELL_MODE_EXTENSION}});
    std::filesystem::remove_all(folder);
    if (!session) GTEST_SKIP() << why;
    ASSERT_TRUE(session->waitForName(gnome::busName));
    if (!session->waitForName(ShellMode::busName))
        GTEST_SKIP() << "The tests' shell mode extension did not come up in this GNOME Shell (it is written for 43 "
                        "and 44).";
    auto extension = std::make_shared<ShellExtension>(session->busAddress());
    // Read as the extension appears, while the terminal comes up.
    auto screens = std::make_shared<gnome::GnomeScreens>(extension);
    ASSERT_TRUE(testing::offMainThread([&] { return extension->waitUntilLooked(); }));
    std::unique_ptr<testing::RunningProcess> foot;
    // Sized to the pixel, not to whole character cells, so it takes the half as asked.
    const auto window = testing::offMainThread([&] {
        return testing::frontTerminal(*session, *extension, foot, {"-o", "resize-by-cells=no", "cat"});
    });
    ASSERT_NE(window, 0u);
    const auto start = testing::offMainThread([&] { return extension->frame(window); });
    ASSERT_TRUE(start);

    ManualMainLoop loop;
    auto driver = std::make_shared<testing::PollingMainQueueDriver>();
    mainQueue().setDriver(driver);
    testing::SimPlatform sim;
    auto events = std::make_shared<gnome::GnomeEventSystem>(extension);
    install(
        Backends{.events = events,
                 .accessibility = std::make_shared<gnome::GnomeAccessibility>(extension),
                 .workspace = std::make_shared<gnome::GnomeWorkspace>(std::make_shared<LinuxWorkspace>(), extension),
                 .screens = screens});
    // The screens' reading tells no one: look until it is in.
    const auto screensBound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (screens->screens().empty() && std::chrono::steady_clock::now() < screensBound) std::this_thread::yield();
    ASSERT_FALSE(screens->screens().empty()) << "the shell's monitors were never read";
    const auto visible = screens->screens().front().visibleFrame;
    const auto edgeTiling = [&] {
        return testing::offMainThread([&] {
            auto gsettings = session->run("gsettings", {"get", "org.gnome.mutter", "edge-tiling"});
            return gsettings && gsettings->waitForOutput("\n") ? gsettings->standardOutput() : std::string();
        });
    };
    // On, as GNOME's own session has it (the shell's schema override for GNOME; this session is none).
    ASSERT_EQ(testing::offMainThread(
                  [&] { return session->runToEnd("gsettings", {"set", "org.gnome.mutter", "edge-tiling", "true"}); }),
              0);
    ASSERT_EQ(edgeTiling(), "true\n");
    auto manager = std::make_shared<WindowManager>();
    WindowSnapper snapper(manager);
    std::vector<std::optional<Rect>> previews;
    snapper.onPreview = [&](std::optional<Rect> frame) { previews.push_back(frame); };
    ASSERT_TRUE(snapper.start());
    ASSERT_TRUE(snapper.isRunning());
    EXPECT_EQ(snapper.note(), events->windowDragsNote());
    // Heard after the snapper, so the loop that sees the move's end has run the snapper's too.
    std::vector<WindowDrag::Phase> phases;
    auto drags = events->observeWindowDrags([&phases](const WindowDrag& drag) {
        mainQueue().async([&phases, phase = drag.phase] { phases.push_back(phase); });
    });
    ASSERT_TRUE(drags) << "the shell's drags are not followed";
    ASSERT_TRUE(testing::offMainThread([&] { return session->waitUntil([&] { return edgeTiling() == "false\n"; }); }))
        << "the shell's edge tiling stayed on while snapping runs";

    // Super and the button start the shell's own move, with no answer from the client: a title
    // bar foot draws itself moves only once a loaded foot asks for the move.
    ShellMode pointer(session->busAddress());
    ASSERT_TRUE(pointer.started());
    constexpr std::uint32_t super = 125;
    const double grabX = start->x + start->width / 2.0, grabY = start->y + start->height / 2.0;
    ASSERT_TRUE(pointer.pointerMove(grabX, grabY));
    ASSERT_TRUE(session->sendKey(super, true));
    ASSERT_TRUE(pointer.pointerButton(true));
    // Where the window stood and whether it had the focus, to tell a press that missed the window
    // from a move the shell did not start.
    const auto where = [&] {
        const auto now = testing::offMainThread([&] { return extension->frame(window); });
        const auto focused = testing::offMainThread([&] { return extension->focusedWindow(); });
        const auto frame = [](const auto& f) {
            return std::to_string(f.x) + "," + std::to_string(f.y) + " " + std::to_string(f.width) + "x" +
                   std::to_string(f.height);
        };
        return "; the window stood at " + frame(*start) + ", now " + (now ? frame(*now) : std::string("gone")) +
               (focused && focused->window.id == window ? ", with the focus" : ", without the focus") +
               "; the shell's pointer: " + pointer.pointer();
    };
    // The pointer moves only once the shell's grab has begun, and the button stays down till then.
    ASSERT_TRUE(driver->runUntil(loop, [&] { return !phases.empty(); }))
        << "the shell never told the move's start" << where();
    // Along the left edge, 40 below the work area's top: the shell's left tile, our top-left corner.
    const double dropY = 1000 - visible.origin.y - visible.size.height + 40;
    for (double x = grabX - 20; x > 2; x -= 40) ASSERT_TRUE(pointer.pointerMove(x, dropY));
    ASSERT_TRUE(pointer.pointerMove(2, dropY));
    ASSERT_TRUE(pointer.pointerButton(false));
    ASSERT_TRUE(session->sendKey(super, false));
    ASSERT_TRUE(driver->runUntil(loop, [&] { return phases.back() == WindowDrag::Phase::ended; }))
        << "the shell never told the move's end";
    EXPECT_EQ(phases.front(), WindowDrag::Phase::began);
    manager->waitUntilIdle();

    // The top-left quarter of what the top bar leaves, y up from the bottom as the preview is.
    const Rect quarter{{visible.origin.x, visible.origin.y + visible.size.height / 2},
                       {visible.size.width / 2, visible.size.height / 2}};
    EXPECT_NE(std::ranges::find(previews, std::optional<Rect>(quarter)), previews.end());
    EXPECT_EQ(previews.back(), std::nullopt);
    const gnome::ShellRect expected{0, static_cast<int>(1000 - visible.origin.y - visible.size.height),
                                    static_cast<int>(quarter.size.width), static_cast<int>(quarter.size.height)};
    gnome::ShellResult<gnome::ShellRect> frame;
    ASSERT_TRUE(testing::offMainThread([&] {
        return session->waitUntil([&] {
            frame = extension->frame(window);
            return frame && *frame == expected;
        });
    })) << (frame ? std::to_string(frame->x) + "," + std::to_string(frame->y) + " " + std::to_string(frame->width) +
                        "x" + std::to_string(frame->height)
                  : frame.error().sentence);
    snapper.stop();
    drags->disconnect();
    EXPECT_TRUE(testing::offMainThread([&] { return session->waitUntil([&] { return edgeTiling() == "true\n"; }); }))
        << "the shell's edge tiling never came back once snapping stopped";
    mainQueue().setDriver(nullptr);
}

// Snapping tells the truth about the extension it needs: switched off, snapping is unavailable
// with how to switch it on; switched on again while snapping is on, snapping starts by itself;
// switched off again, it says so again.
TEST(GnomeShellDrags, SnappingFollowsTheExtensionComingAndGoing) {
    const auto folder = testing::extensionServingThisProgram(testing::scratchFolder("extension-snap-state"));
    std::string why;
    auto session = GnomeShellSession::start(&why, {{gnome::extensionUuid, folder}});
    std::filesystem::remove_all(folder);
    if (!session) GTEST_SKIP() << why;
    ASSERT_TRUE(session->waitForName(gnome::busName));
    auto extension = std::make_shared<ShellExtension>(session->busAddress());
    ASSERT_TRUE(testing::offMainThread([&] { return extension->waitUntilLooked(); }));
    ASSERT_TRUE(extension->isReady()) << extension->whyNotReady().value_or("");
    const auto switchExtension = [&](bool on) {
        return session->runToEnd("gnome-extensions", {on ? "enable" : "disable", gnome::extensionUuid});
    };
    ASSERT_EQ(switchExtension(false), 0);
    ASSERT_TRUE(testing::offMainThread([&] { return session->waitUntil([&] { return !extension->isReady(); }); }))
        << "the extension never went";

    ManualMainLoop loop;
    auto driver = std::make_shared<testing::PollingMainQueueDriver>();
    mainQueue().setDriver(driver);
    testing::SimPlatform sim;
    auto events = std::make_shared<gnome::GnomeEventSystem>(extension);
    install(Backends{.events = events});
    WindowSnapper snapper(std::make_shared<WindowManager>());
    int changes = 0;
    snapper.onStateChanged = [&] { ++changes; };
    ASSERT_TRUE(snapper.start());
    EXPECT_FALSE(snapper.isRunning());
    const auto unavailable = snapper.whyUnavailable().value_or("");
    EXPECT_NE(unavailable.find("Pellory follows drags through its GNOME Shell extension, which is not running."),
              std::string::npos)
        << unavailable;
    EXPECT_NE(unavailable.find("installed with Pellory: switch it on with `gnome-extensions enable "
                               "pellory@veskor.com`, then log out and in again"),
              std::string::npos)
        << unavailable;

    ASSERT_EQ(switchExtension(true), 0);
    EXPECT_TRUE(driver->runUntil(
        loop, [&] { return snapper.isRunning(); }, std::chrono::seconds(30)))
        << "snapping did not start when the extension came";
    EXPECT_EQ(snapper.whyUnavailable(), std::nullopt);
    EXPECT_EQ(changes, 1);

    ASSERT_EQ(switchExtension(false), 0);
    EXPECT_TRUE(driver->runUntil(
        loop, [&] { return snapper.whyUnavailable().has_value(); }, std::chrono::seconds(30)))
        << "snapping still says it runs with the extension gone";
    EXPECT_EQ(snapper.whyUnavailable(), unavailable);
    EXPECT_FALSE(snapper.isRunning());
    snapper.stop();
    mainQueue().setDriver(nullptr);
}

// A highlight counts while the program that made it keeps the focus; wl-copy shows a window of its
// own to make one, so once it is gone its highlight is no longer the focused program's.
TEST_F(GnomeShellExtension, ThePrimarySelectionIsReadOnlyWhenMadeAfterTheFocusedProgramTookTheFocus) {
    testing::offMainThread([&] {
        auto extension = std::make_shared<ShellExtension>(session_->busAddress());
        ShellSignals heard(*extension);
        ASSERT_TRUE(extension->waitUntilLooked());
        LinuxSelectionAccessibility backend(nullptr, "unix:path=/nonexistent/pellory-a11y", shellPrimary(extension));
        const auto read = [&] {
            return pellory::selection::SelectionReader::readSynchronously(backend, std::chrono::seconds(2));
        };
        const auto reason = [] { return pellory::selection::SelectionReader::lastFailureReason(); };
        const auto refusal = std::string(LinuxSelectionAccessibility::compositorSelectionRole) + ", " +
                             LinuxSelectionAccessibility::primaryBeforeFocus;

        // The terminal highlights through its own escape sequence once a line comes in.
        std::unique_ptr<testing::RunningProcess> foot;
        ASSERT_NE(testing::frontTerminal(*session_, *extension, foot,
                                         {"sh", "-c", "read line; printf '\\033]52;p;aW4gdGhlIHRlcm1pbmFs\\a'; cat"}),
                  0u);
        auto copy = session_->run("wl-copy", {"--foreground", "--primary", "by another program"});
        ASSERT_TRUE(copy && copy->started());
        ASSERT_TRUE(session_->waitUntil([&] {
            const auto primary = extension->primarySelection();
            const auto focused = extension->focusedWindow();
            return primary && primary->exists && focused && focused->window.pid == foot->pid();
        })) << copy->standardError();
        EXPECT_FALSE(read());
        EXPECT_TRUE(reason().starts_with(refusal)) << reason();

        ASSERT_TRUE(session_->pressKeys({28}));
        ASSERT_TRUE(session_->waitUntil([&] {
            const auto primary = extension->primarySelection();
            return primary && primary->afterFocus;
        })) << foot->standardError();
        const auto found = read();
        ASSERT_TRUE(found.has_value()) << reason();
        EXPECT_EQ(found->text, "in the terminal");
    });
}

}  // namespace
}  // namespace pellory::platform
