#include "PlatformKit/testing/GnomeShellSession.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "PlatformKit/testing/RunningProcess.h"

namespace pellory::platform::testing {

namespace {

constexpr uid_t sessionUserId = 65534;  // nobody

// Runs as the session's user: both buses, each awaited through the address it prints once it
// listens (a pipe of its own, so one bus closing its end never looks like the other's answer),
// then the shell. A TERM ends the shell first and the buses after it.
constexpr const char* sessionScript = R"(
run=$XDG_RUNTIME_DIR
mkfifo "$run/system-listening" "$run/session-listening"
dbus-daemon --nofork --config-file="$BUS_CONFIG" --address="unix:path=$run/system_bus" --print-address=3 3>"$run/system-listening" & system=$!
read -r _ < "$run/system-listening"
dbus-daemon --nofork --config-file="$BUS_CONFIG" --address="unix:path=$run/bus" --print-address=3 3>"$run/session-listening" & session=$!
read -r _ < "$run/session-listening"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$run/system_bus"
if [ -n "$EXTENSIONS" ]; then gsettings set org.gnome.shell enabled-extensions "$EXTENSIONS" || exit 1; fi
gnome-shell --headless --virtual-monitor "$SIZE" ${SECOND:+--virtual-monitor "$SECOND"} --wayland --no-x11 & shell=$!
trap 'kill $shell; wait $shell; kill $session $system; exit 0' TERM
echo started
wait $shell
kill $session $system
)";

// The session bus's own rules, and root let in beside the session's user.
constexpr const char* busConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="default"><allow user="root"/></policy>
</busconfig>
)";

std::optional<std::filesystem::path> findProgram(const std::string& name) {
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const auto path = std::filesystem::path(folder) / name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
}

bool giveToSessionUser(const std::filesystem::path& folder) {
    if (::chown(folder.c_str(), sessionUserId, sessionUserId) != 0) return false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (::lchown(entry.path().c_str(), sessionUserId, sessionUserId) != 0) return false;
    return true;
}

}  // namespace

std::unique_ptr<GnomeShellSession> GnomeShellSession::start(std::string* why, const std::vector<Extension>& extensions,
                                                            int width, int height,
                                                            std::optional<std::pair<int, int>> second) {
    const auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return nullptr;
    };
    if (!findProgram("gnome-shell") || !findProgram("dbus-daemon") || !findProgram("gsettings"))
        return fail("GNOME Shell is not installed (Debian package gnome-shell).");
    std::unique_ptr<GnomeShellSession> session(new GnomeShellSession);
    std::string folder = (std::filesystem::temp_directory_path() / "pellory-gnome-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return fail("Could not make a folder for the test's GNOME Shell session.");
    session->folder_ = folder;
    session->runtime_ = session->folder_ / "run";
    session->home_ = session->folder_ / "home";
    std::filesystem::create_directory(session->runtime_);
    std::filesystem::permissions(session->runtime_, std::filesystem::perms::owner_all);
    const auto installed = session->home_ / ".local/share/gnome-shell/extensions";
    std::filesystem::create_directories(installed);
    std::string enabled;
    for (const auto& extension : extensions) {
        std::error_code error;
        std::filesystem::copy(extension.folder, installed / extension.uuid, std::filesystem::copy_options::recursive,
                              error);
        if (error) return fail("Could not install the extension " + extension.uuid + ": " + error.message() + ".");
        enabled += (enabled.empty() ? "['" : ", '") + extension.uuid + "'";
    }
    if (!enabled.empty()) enabled += "]";
    std::ofstream(session->folder_ / "bus.conf") << busConfig;

    const bool asRoot = ::geteuid() == 0;
    if (asRoot && !giveToSessionUser(session->folder_))
        return fail("Could not give the test's GNOME Shell folder to the user nobody.");
    auto environment = session->environment();
    environment.erase("WAYLAND_DISPLAY");
    environment.erase("DBUS_SESSION_BUS_ADDRESS");
    environment.insert({{"BUS_CONFIG", (session->folder_ / "bus.conf").string()},
                        {"EXTENSIONS", enabled},
                        {"SIZE", std::to_string(width) + "x" + std::to_string(height)},
                        {"SECOND", second ? std::to_string(second->first) + "x" + std::to_string(second->second) : ""},
                        {"SESSION_SCRIPT", sessionScript}});
    if (asRoot) {
        // The shell talks to logind when /run/systemd says systemd runs; hidden, it uses its own
        // stand-in and needs no seat.
        session->shell_ = std::make_unique<RunningProcess>(
            "/usr/bin/unshare",
            std::vector<std::string>{"-m", "sh", "-c",
                                     "{ [ ! -d /run/systemd ] || mount -t tmpfs tmpfs /run/systemd; } && exec setpriv "
                                     "--reuid=65534 --regid=65534 --clear-groups sh -c \"$SESSION_SCRIPT\""},
            environment);
    } else {
        session->shell_ =
            std::make_unique<RunningProcess>("/bin/sh", std::vector<std::string>{"-c", sessionScript}, environment);
    }
    if (!session->shell_->waitForOutput("started", std::chrono::seconds(30)))
        return fail("GNOME Shell's session did not start: " + session->shell_->standardError());
    int joined = sd_bus_new(&session->bus_);
    if (joined >= 0) joined = sd_bus_set_address(session->bus_, session->busAddress().c_str());
    if (joined >= 0) joined = sd_bus_set_bus_client(session->bus_, 1);
    if (joined >= 0) joined = sd_bus_start(session->bus_);
    if (joined < 0) {
        // The session ends its buses when the shell ends: say what the shell said.
        session->shell_->waitForExit(std::chrono::seconds(10));
        return fail("The test could not join the GNOME Shell session's bus: " + std::string(std::strerror(-joined)) +
                    ". " + session->shell_->standardError());
    }
    if (!session->waitForName("org.gnome.Shell", std::chrono::seconds(60)))
        return fail("GNOME Shell did not come up: " + session->shell_->standardError());
    // A seat without a keyboard gives no window the focus.
    if (!session->waitForName("org.gnome.Mutter.RemoteDesktop") || !session->startKeyboard())
        return fail("GNOME Shell's remote desktop service gave the test no keyboard.");
    return session;
}

GnomeShellSession::~GnomeShellSession() {
    if (bus_) sd_bus_flush_close_unref(bus_);
    if (shell_) {
        shell_->signal(SIGTERM);
        shell_->waitForExit(std::chrono::seconds(20));
    }
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::string GnomeShellSession::busAddress() const { return "unix:path=" + (runtime_ / "bus").string(); }

std::map<std::string, std::string> GnomeShellSession::environment() const {
    return {{"XDG_RUNTIME_DIR", runtime_.string()},
            {"WAYLAND_DISPLAY", "wayland-0"},
            {"DBUS_SESSION_BUS_ADDRESS", busAddress()},
            {"HOME", home_.string()},
            {"PATH", "/usr/bin:/bin"},
            {"LANG", "C.UTF-8"}};
}

std::unique_ptr<RunningProcess> GnomeShellSession::run(const std::string& program,
                                                       const std::vector<std::string>& arguments) {
    const auto path = findProgram(program);
    if (!path) return nullptr;
    if (::geteuid() != 0) return std::make_unique<RunningProcess>(*path, arguments, environment());
    std::vector<std::string> asUser{"--reuid=65534", "--regid=65534", "--clear-groups", "--", path->string()};
    asUser.insert(asUser.end(), arguments.begin(), arguments.end());
    return std::make_unique<RunningProcess>("/usr/bin/setpriv", asUser, environment());
}

std::optional<int> GnomeShellSession::runToEnd(const std::string& program, const std::vector<std::string>& arguments) {
    auto process = run(program, arguments);
    if (!process || !process->started()) return std::nullopt;
    const auto exit = process->waitForExit(std::chrono::seconds(30));
    if (!exit) return std::nullopt;
    return exit->status;
}

std::optional<std::string> GnomeShellSession::call(const std::string& service, const std::string& path,
                                                   const std::string& method,
                                                   const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"call",          "--address", busAddress(), "--dest", service,
                                     "--object-path", path,        "--method",   method};
    command.insert(command.end(), arguments.begin(), arguments.end());
    RunningProcess gdbus("/usr/bin/gdbus", command, environment());
    const auto exit = gdbus.waitForExit();
    if (!exit || exit->status != 0) return std::nullopt;
    return gdbus.standardOutput();
}

namespace {

// Calls one method at a D-Bus address, its arguments typed by the object's own introspection as
// gdbus types them, and prints the answer as gdbus does. Arguments: address, path, method with its
// interface, then each argument in GVariant text.
constexpr const char* peerCall = R"js(
const {Gio, GLib} = imports.gi;
const [address, path, method, ...values] = ARGV;
const iface = method.slice(0, method.lastIndexOf('.'));
const name = method.slice(method.lastIndexOf('.') + 1);
const connection = Gio.DBusConnection.new_for_address_sync(address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT,
    null, null);
const [xml] = connection.call_sync(null, path, 'org.freedesktop.DBus.Introspectable', 'Introspect', null,
    new GLib.VariantType('(s)'), Gio.DBusCallFlags.NONE, -1, null).deepUnpack();
const types = Gio.DBusNodeInfo.new_for_xml(xml).lookup_interface(iface).lookup_method(name).in_args
    .map(argument => argument.signature).join('');
const text = `(${values.join(', ')}${values.length === 1 ? ',' : ''})`;
const answer = connection.call_sync(null, path, iface, name, GLib.Variant.parse(new GLib.VariantType(`(${types})`),
    text, null, null), null, Gio.DBusCallFlags.NONE, -1, null);
print(answer.print(true));
)js";

}  // namespace

std::string GnomeShellSession::doorAddress(const std::string& service, const std::string& path,
                                           const std::string& doorMethod) {
    const auto answer = call(service, path, doorMethod);
    if (!answer) return {};
    const auto start = answer->find('\'');
    const auto end = answer->rfind('\'');
    return start == std::string::npos || end <= start ? std::string() : answer->substr(start + 1, end - start - 1);
}

std::optional<std::string> GnomeShellSession::callPeer(const std::string& address, const std::string& path,
                                                       const std::string& method,
                                                       const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"-c", peerCall, address, path, method};
    command.insert(command.end(), arguments.begin(), arguments.end());
    RunningProcess gjs("/usr/bin/gjs", command, environment());
    const auto exit = gjs.waitForExit();
    if (!exit || exit->status != 0) return std::nullopt;
    return gjs.standardOutput();
}

bool GnomeShellSession::overviewHidden() {
    int shown = 1;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const bool read = sd_bus_get_property_trivial(bus_, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell",
                                                  "OverviewActive", &error, 'b', &shown) >= 0;
    sd_bus_error_free(&error);
    return read && shown == 0;
}

bool GnomeShellSession::waitForName(const std::string& name, std::chrono::milliseconds bound) {
    return waitUntil(
        [&] {
            sd_bus_message* reply = nullptr;
            int owned = 0;
            if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", nullptr, &reply, "s", name.c_str()) >= 0)
                sd_bus_message_read(reply, "b", &owned);
            sd_bus_message_unref(reply);
            return owned != 0;
        },
        bound);
}

bool GnomeShellSession::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match(bus_, &slot, "type='signal'", nullptr, nullptr) < 0) return false;
    bool found = false;
    while (!(found = done())) {
        // The bound holds even while signals keep coming (each look may itself cause some).
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // A signal handled here may be the change awaited: look again before waiting.
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        // The shell settles some things (a menu sliding open, a bar laid out) without a signal:
        // look again now and then as well.
        sd_bus_wait(bus_, static_cast<std::uint64_t>(std::min<std::int64_t>(left.count(), 100'000)));
    }
    sd_bus_slot_unref(slot);
    return found;
}

bool GnomeShellSession::startKeyboard() {
    if (!keyboard_.empty()) return true;
    sd_bus_message* reply = nullptr;
    const char* path = nullptr;
    if (sd_bus_call_method(bus_, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                           "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, &reply, "") < 0 ||
        sd_bus_message_read(reply, "o", &path) < 0) {
        sd_bus_message_unref(reply);
        return false;
    }
    std::string session = path;
    sd_bus_message_unref(reply);
    if (sd_bus_call_method(bus_, "org.gnome.Mutter.RemoteDesktop", session.c_str(),
                           "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, nullptr, "") < 0)
        return false;
    keyboard_ = session;
    return true;
}

bool GnomeShellSession::sendKey(std::uint32_t key, bool pressed) {
    if (!startKeyboard()) return false;
    return sd_bus_call_method(bus_, "org.gnome.Mutter.RemoteDesktop", keyboard_.c_str(),
                              "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeycode", nullptr, nullptr, "ub",
                              key, static_cast<int>(pressed)) >= 0;
}

bool GnomeShellSession::pressKeys(const std::vector<std::uint32_t>& keys) {
    if (!startKeyboard()) return false;
    const auto send = [this](std::uint32_t key, bool pressed) { return sendKey(key, pressed); };
    bool sent = true;
    for (const auto key : keys) sent = send(key, true) && sent;
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) sent = send(*key, false) && sent;
    return sent;
}

}  // namespace pellory::platform::testing
