#include "PlatformKit/testing/KWinSession.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "PlatformKit/testing/RunningProcess.h"

namespace pellory::platform::testing {

namespace {

constexpr uid_t kwinNobodyId = 65534;

std::optional<std::filesystem::path> findKWinSessionProgram(const std::string& name) {
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const auto path = std::filesystem::path(folder) / name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
}

// Runs as nobody when the test runs as root.
std::pair<std::filesystem::path, std::vector<std::string>> asKWinSessionUser(const std::filesystem::path& program,
                                                                             std::vector<std::string> arguments) {
    if (::geteuid() != 0) return {program, std::move(arguments)};
    arguments.insert(arguments.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--", program.string()});
    return {"/usr/bin/setpriv", std::move(arguments)};
}

// Waits until every one of `names` has an owner on the bus at `address` and KWin serves scripting,
// woken by the bus's own NameOwnerChanged signals.
bool waitForKWinNames(const std::string& address, const std::vector<std::string>& names,
                      std::chrono::milliseconds bound) {
    sd_bus* bus = nullptr;
    int result = sd_bus_new(&bus);
    if (result >= 0) result = sd_bus_set_address(bus, address.c_str());
    if (result >= 0) result = sd_bus_set_bus_client(bus, 1);
    if (result >= 0) result = sd_bus_start(bus);
    if (result >= 0)
        result = sd_bus_match_signal(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "NameOwnerChanged", nullptr, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool owned = false;
    while (result >= 0 && !owned) {
        owned = true;
        for (const auto& name : names) {
            sd_bus_message* reply = nullptr;
            int has = 0;
            if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", nullptr, &reply, "s", name.c_str()) >= 0)
                sd_bus_message_read(reply, "b", &has);
            sd_bus_message_unref(reply);
            owned = owned && has != 0;
        }
        // KWin takes its name before it serves scripting: that comes with the names its effects
        // and plugins take after it.
        if (owned) {
            sd_bus_message* reply = nullptr;
            owned = sd_bus_call_method(bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "isScriptLoaded",
                                       nullptr, &reply, "s", "pellory-readiness") >= 0;
            sd_bus_message_unref(reply);
        }
        if (owned) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        while ((result = sd_bus_process(bus, nullptr)) > 0) {}
        if (result >= 0) result = sd_bus_wait(bus, static_cast<std::uint64_t>(left.count()));
    }
    sd_bus_flush_close_unref(bus);
    return owned;
}

}  // namespace

std::pair<std::filesystem::path, std::string> KWinSession::fakeInputEntry(const std::filesystem::path& program) {
    return {".local/share/applications/" + program.filename().string() + ".desktop",
            "[Desktop Entry]\nType=Application\nName=" + program.filename().string() + "\nExec=" +
                std::filesystem::canonical(program).string() + "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_kwin_keystate\n"};
}

std::unique_ptr<KWinSession> KWinSession::start(std::string* why, int width, int height) {
    return start(why, Options{.width = width, .height = height, .xwayland = false, .homeFiles = {}});
}

std::unique_ptr<KWinSession> KWinSession::start(std::string* why, const Options& options) {
    const int width = options.width, height = options.height;
    const auto kwin = findKWinSessionProgram("kwin_wayland");
    const auto daemon = findKWinSessionProgram("dbus-daemon");
    if (!kwin || !daemon) {
        if (why) *why = "KWin or the D-Bus daemon is not installed (Debian packages kwin-wayland and dbus).";
        return nullptr;
    }
    std::unique_ptr<KWinSession> session(new KWinSession);
    std::string folder = (std::filesystem::temp_directory_path() / "pellory-kwin-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        if (why) *why = "Could not make a folder for the test's KWin session.";
        return nullptr;
    }
    session->folder_ = folder;
    session->runtime_ = session->folder_ / "run";
    session->home_ = session->folder_ / "home";
    session->scripts_ = session->folder_ / "scripts";
    for (const auto& path : {session->runtime_, session->home_, session->scripts_})
        std::filesystem::create_directory(path);
    ::chmod(session->folder_.c_str(), 0755);
    ::chmod(session->runtime_.c_str(), 0700);
    ::chmod(session->scripts_.c_str(), 0755);
    // The installed program carries a file capability the test's bounding set may lack, which
    // keeps it from starting; a plain copy under the same name runs the same.
    const auto copy = session->folder_ / "kwin_wayland";
    std::error_code copied;
    std::filesystem::copy_file(*kwin, copy, copied);
    {
        std::ofstream config(session->folder_ / "bus.conf");
        config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               << "<busconfig><type>session</type><listen>unix:dir=" << session->folder_.string()
               << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                  "</policy></busconfig>\n";
    }
    if (copied || ::chmod(copy.c_str(), 0755) != 0) {
        if (why) *why = "Could not copy KWin for the test's session.";
        return nullptr;
    }
    for (const auto& [relative, text] : options.homeFiles) {
        const auto path = session->home_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    if (::geteuid() == 0)
        for (const auto& entry : std::filesystem::recursive_directory_iterator(session->home_))
            if (::chown(entry.path().c_str(), kwinNobodyId, kwinNobodyId) != 0) {
                if (why) *why = "Could not give the test's KWin home to the user nobody.";
                return nullptr;
            }
    if (::geteuid() == 0)
        for (const auto& path : {session->folder_, session->runtime_, session->home_})
            if (::chown(path.c_str(), kwinNobodyId, kwinNobodyId) != 0) {
                if (why) *why = "Could not give the test's KWin folder to the user nobody.";
                return nullptr;
            }

    int address[2];
    if (::pipe2(address, O_CLOEXEC) != 0) return nullptr;
    auto [busProgram, busArguments] =
        asKWinSessionUser(*daemon, {"--config-file=" + (session->folder_ / "bus.conf").string(), "--nofork",
                                    "--print-address=" + std::to_string(address[1])});
    session->bus_ = std::make_unique<RunningProcess>(busProgram, busArguments,
                                                     std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}},
                                                     std::vector<int>{address[1]});
    ::close(address[1]);
    pollfd wait{address[0], POLLIN, 0};
    while (::poll(&wait, 1, 30000) == 1) {
        char c = 0;
        if (::read(address[0], &c, 1) != 1 || c == '\n') break;
        session->busAddress_ += c;
    }
    ::close(address[0]);
    if (session->busAddress_.empty()) {
        if (why) *why = "The test's session bus did not start: " + session->bus_->standardError();
        return nullptr;
    }

    auto environment = session->environment();
    environment.erase("WAYLAND_DISPLAY");
    environment.insert({{"KWIN_COMPOSE", "Q"}, {"KWIN_FORCE_OWN_QPA", "1"}});
    if (options.pictures) {
        // The test's own private session stands in for the desktop entry that would grant it.
        environment.insert_or_assign("KWIN_COMPOSE", "O2");
        environment.insert({{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"KWIN_SCREENSHOT_NO_PERMISSION_CHECKS", "1"}});
        session->pictures_ = true;
    }
    std::vector<std::string> kwinArguments{"--virtual", "--no-lockscreen",     "--socket", session->waylandDisplay_,
                                           "--width",   std::to_string(width), "--height", std::to_string(height)};
    if (options.outputs > 1) kwinArguments.insert(kwinArguments.end(), {"--output-count", std::to_string(options.outputs)});
    // KWin names its X server to the programs it starts: one says the name through a FIFO.
    const auto xDisplayFifo = session->folder_ / "x-display";
    int xDisplayFd = -1;
    if (options.xwayland) {
        if (::mkfifo(xDisplayFifo.c_str(), 0600) != 0 ||
            (::geteuid() == 0 && ::chown(xDisplayFifo.c_str(), kwinNobodyId, kwinNobodyId) != 0) ||
            (xDisplayFd = ::open(xDisplayFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            if (why) *why = "Could not make the FIFO through which KWin names its X server.";
            return nullptr;
        }
        kwinArguments.insert(kwinArguments.end(),
                             {"--xwayland", "/bin/sh -c 'echo \"$DISPLAY\" > " + xDisplayFifo.string() + "'"});
    }
    auto [program, arguments] = asKWinSessionUser(copy, kwinArguments);
    session->compositor_ = std::make_unique<RunningProcess>(program, arguments, environment);
    if (!waitForKWinNames(session->busAddress_, {"org.kde.KWin", "org.kde.kglobalaccel"}, std::chrono::seconds(30))) {
        session->compositor_->signal(SIGTERM);
        session->compositor_->waitForExit(std::chrono::seconds(10));
        if (why) *why = "KWin did not start: " + session->compositor_->standardError();
        if (xDisplayFd >= 0) ::close(xDisplayFd);
        return nullptr;
    }
    if (xDisplayFd >= 0) {
        pollfd named{xDisplayFd, POLLIN, 0};
        while (::poll(&named, 1, 30000) == 1) {
            char c = 0;
            if (::read(xDisplayFd, &c, 1) != 1 || c == '\n') break;
            session->xDisplay_ += c;
        }
        ::close(xDisplayFd);
        if (session->xDisplay_.empty()) {
            if (why) *why = "KWin's X server did not start: " + session->compositor_->standardError();
            return nullptr;
        }
    }
    if (std::ranges::any_of(options.scales, [](double scale) { return scale != 1; }) &&
        !session->setScales(options.scales, why))
        return nullptr;
    return session;
}

std::optional<std::vector<KWinSession::Output>> KWinSession::outputs(std::string* why) {
    const auto fail = [&](std::string reason) -> std::optional<std::vector<Output>> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (!findKWinSessionProgram("kscreen-doctor"))
        return fail("KDE's output configuration is not installed (Debian packages libkf5screen-bin and qtwayland5).");
    // kscreen-doctor gives up when KWin has not told it everything within three seconds, as a busy
    // one may not: it asks again, a bounded number of times.
    std::string said;
    for (int tries = 0; tries < 5; ++tries) {
        // KScreen's Wayland backend reads KWin's output devices over Qt's own Wayland connection.
        auto doctor = run("kscreen-doctor", {"--json"}, {{"QT_QPA_PLATFORM", "wayland"}});
        const auto exit = doctor ? doctor->waitForExit() : std::nullopt;
        if (!exit) return fail("KDE's output configuration did not finish.");
        said = doctor->standardError();
        const auto report = nlohmann::json::parse(doctor->standardOutput(), nullptr, false);
        if (exit->status != 0 || !report.is_object() || !report.contains("outputs") || !report["outputs"].is_array())
            continue;
        std::vector<Output> outputs;
        for (const auto& each : report["outputs"]) {
            if (!each.is_object() || !each.value("enabled", false)) continue;
            const auto position = each.value("pos", nlohmann::json::object());
            const auto pixels = each.value("size", nlohmann::json::object());
            Output output{.name = each.value("name", ""),
                          .x = position.value("x", 0),
                          .y = position.value("y", 0),
                          .scale = each.value("scale", 1.0)};
            if (output.scale <= 0) return fail("KWin reported an output without a scale.");
            // KWin lays outputs out in points: the mode's pixels over the scale.
            output.width = int(std::lround(pixels.value("width", 0) / output.scale));
            output.height = int(std::lround(pixels.value("height", 0) / output.scale));
            outputs.push_back(std::move(output));
        }
        return outputs;
    }
    return fail("KWin did not report its outputs: " + said);
}

bool KWinSession::setScales(const std::vector<double>& scales, std::string* why) {
    // kscreen-doctor may leave before KWin applied what it asked: it asks again until KWin reports
    // every scale, a bounded number of times.
    for (int tries = 0; tries < 10; ++tries) {
        const auto now = outputs(why);
        if (!now) return false;
        if (scales.size() > now->size()) {
            if (why) *why = "KWin has fewer outputs than the session's scales name.";
            return false;
        }
        std::vector<std::string> changes;
        for (std::size_t index = 0; index < scales.size(); ++index)
            if (std::abs((*now)[index].scale - scales[index]) > 0.001) {
                std::ostringstream change;
                change << "output." << (*now)[index].name << ".scale." << scales[index];
                changes.push_back(change.str());
            }
        if (changes.empty()) return true;
        auto doctor = run("kscreen-doctor", changes, {{"QT_QPA_PLATFORM", "wayland"}});
        if (!doctor || !doctor->waitForExit()) {
            if (why) *why = "KDE's output configuration did not finish.";
            return false;
        }
    }
    if (why) *why = "KWin did not take the outputs' scales.";
    return false;
}

KWinSession::~KWinSession() {
    for (auto* process : {compositor_.get(), bus_.get()}) {
        if (!process) continue;
        process->signal(SIGTERM);
        process->waitForExit(std::chrono::seconds(10));
    }
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::map<std::string, std::string> KWinSession::environment() const {
    std::map<std::string, std::string> variables{{"XDG_RUNTIME_DIR", runtime_.string()},
                                                 {"WAYLAND_DISPLAY", waylandDisplay_},
                                                 {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
                                                 {"HOME", home_.string()},
                                                 {"PATH", "/usr/bin:/bin"},
                                                 {"LANG", "C.UTF-8"}};
    if (!xDisplay_.empty()) variables["DISPLAY"] = xDisplay_;
    return variables;
}

std::string KWinSession::log(std::size_t most) const {
    auto text = compositor_->standardError();
    return text.size() > most ? text.substr(text.size() - most) : text;
}

std::unique_ptr<RunningProcess> KWinSession::run(const std::string& program, const std::vector<std::string>& arguments,
                                                 const std::map<std::string, std::string>& extraEnvironment) {
    const auto path = findKWinSessionProgram(program);
    if (!path) return nullptr;
    auto variables = environment();
    for (const auto& [name, value] : extraEnvironment) {
        if (value.empty())
            variables.erase(name);
        else
            variables[name] = value;
    }
    auto [command, commandArguments] = asKWinSessionUser(*path, arguments);
    return std::make_unique<RunningProcess>(command, commandArguments, variables);
}

std::optional<KWinSession::Picture> KWinSession::picture(std::string* why) {
    const auto fail = [&](std::string reason) -> std::optional<Picture> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (!pictures_) return fail("The session was started without pictures.");
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return fail("Could not make a bus connection.");
    std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> owned(bus, sd_bus_flush_close_unref);
    if (sd_bus_set_address(bus, busAddress_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_negotiate_fds(bus, 1) < 0 || sd_bus_start(bus) < 0)
        return fail("Could not reach the session's bus.");
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return fail("Could not make a pipe.");
    const int readEnd = pipeFds[0];
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus, &call, "org.kde.KWin", "/org/kde/KWin/ScreenShot2",
                                           "org.kde.KWin.ScreenShot2", "CaptureWorkspace");
    if (r >= 0) r = sd_bus_message_append(call, "a{sv}", 0);
    if (r >= 0) r = sd_bus_message_append(call, "h", pipeFds[1]);
    if (r >= 0) r = sd_bus_call(bus, call, 30'000'000, &error, &reply);
    ::close(pipeFds[1]);
    sd_bus_message_unref(call);
    if (r < 0) {
        std::string reason =
            std::string("KWin took no picture: ") + (error.message ? error.message : "no answer") + ".";
        sd_bus_error_free(&error);
        ::close(readEnd);
        return fail(std::move(reason));
    }
    Picture picture;
    if (sd_bus_message_enter_container(reply, 'a', "{sv}") > 0) {
        while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(reply, "s", &key);
            const std::string name = key ? key : "";
            char type = 0;
            const char* contents = nullptr;
            std::uint32_t value = 0;
            const bool number = sd_bus_message_peek_type(reply, &type, &contents) > 0 && contents &&
                                (std::string(contents) == "u" || std::string(contents) == "i");
            if ((name == "width" || name == "height" || name == "stride" || name == "format") && number &&
                sd_bus_message_read(reply, "v", contents, &value) >= 0) {
                if (name == "width") picture.width = int(value);
                if (name == "height") picture.height = int(value);
                if (name == "stride") picture.stride = int(value);
                if (name == "format") picture.format = value;
            } else {
                sd_bus_message_skip(reply, "v");
            }
            sd_bus_message_exit_container(reply);
        }
        sd_bus_message_exit_container(reply);
    }
    sd_bus_message_unref(reply);
    // KWin writes the pixels after its answer; the pipe ends when they are all there.
    const std::size_t expected = std::size_t(picture.stride) * std::size_t(picture.height);
    pollfd wait{readEnd, POLLIN, 0};
    char buffer[65536];
    while (picture.bytes.size() < expected && ::poll(&wait, 1, 30000) == 1) {
        const auto got = ::read(readEnd, buffer, sizeof buffer);
        if (got <= 0) break;
        picture.bytes.append(buffer, std::size_t(got));
    }
    ::close(readEnd);
    if (expected == 0 || picture.bytes.size() != expected) return fail("KWin's picture came incomplete.");
    return picture;
}

}  // namespace pellory::platform::testing
