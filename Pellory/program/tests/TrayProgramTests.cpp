// The real program's tray item on real headless compositors, with the session's own tray host:
// swaybar or waybar on sway, talking to the program over a private session bus; on KWin, which
// runs here without Plasma's shell, the test is the host. What shows is read from pictures of the
// output (grim on sway, KWin's own), kept beside the test's build folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "PlatformKit/testing/KWinSession.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/SwaySession.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using platform::testing::KWinSession;
using platform::testing::RunningProcess;
using platform::testing::SwaySession;

constexpr const char* trayStartedLine = "Started: the engines and the windows of the first launch are up";
constexpr int trayOutputWidth = 1200;
constexpr int trayOutputHeight = 700;

// A session bus of the test's own, which the compositor's user (nobody, when the test runs as
// root) may join as well as the program.
class TrayTestBus {
public:
    static std::unique_ptr<TrayTestBus> start(const fs::path& folder, std::string* why) {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0) {
            *why = "dbus-daemon is not installed (package dbus), so no session bus can be started.";
            return nullptr;
        }
        auto bus = std::unique_ptr<TrayTestBus>(new TrayTestBus);
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        bus->address_ = "unix:path=" + (folder / "bus").string();
        std::ofstream(folder / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            << "<busconfig><type>session</type><listen>" << bus->address_
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
               "</policy></busconfig>\n";
        bus->daemon_ = std::make_unique<RunningProcess>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--nofork", "--config-file=" + (folder / "bus.conf").string(),
                                     "--print-address=1"},
            std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}});
        if (!bus->daemon_->waitForOutput("unix:path=")) {
            *why = "The test's session bus did not start: " + bus->daemon_->standardError();
            return nullptr;
        }
        ::chmod((folder / "bus").c_str(), 0666);
        return bus;
    }

    // A session's own bus, which the session keeps.
    static std::unique_ptr<TrayTestBus> on(std::string address) {
        auto bus = std::unique_ptr<TrayTestBus>(new TrayTestBus);
        bus->address_ = std::move(address);
        return bus;
    }

    const std::string& address() const { return address_; }

    // A dbus-send of the test's; true when the call was answered without an error.
    bool send(const std::vector<std::string>& arguments, std::string* reply = nullptr) const {
        std::vector<std::string> all{"--bus=" + address_, "--print-reply"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        RunningProcess call("/usr/bin/dbus-send", all, {{"PATH", "/usr/bin:/bin"}});
        const auto exit = call.waitForExit();
        if (reply) *reply = call.standardOutput() + call.standardError();
        return exit && exit->status == 0;
    }

    // Watches the bus for the signals of one interface from now on.
    std::unique_ptr<RunningProcess> monitor(const std::string& interface) const {
        auto process = std::make_unique<RunningProcess>(
            "/usr/bin/dbus-monitor",
            std::vector<std::string>{"--address", address_, "type='signal',interface='" + interface + "'"},
            std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}});
        process->waitForOutput("NameAcquired");
        return process;
    }

private:
    TrayTestBus() = default;
    std::string address_;
    std::unique_ptr<RunningProcess> daemon_;
};

// The build tree's share folder: the program's icons, laid out as an install's.
fs::path trayBuildShare() { return fs::path(PELLORY_PROGRAM).parent_path().parent_path() / "share"; }

// Every pixel that differs between two pictures of one output, as the smallest rectangle holding them.
QRect changedBox(const QImage& before, const QImage& after) {
    QRect box;
    if (before.isNull() || before.size() != after.size()) return box;
    const QImage a = before.convertToFormat(QImage::Format_RGB32);
    const QImage b = after.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < b.height(); ++y) {
        const auto* one = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* two = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < b.width(); ++x)
            if (one[x] != two[x]) box |= QRect(x, y, 1, 1);
    }
    return box;
}

// Pictures taken by `take` until two in a row agree: what shows has stopped moving.
QImage stillPicture(const std::function<QImage()>& take) {
    QImage last = take();
    for (int tries = 0; tries < 20 && !last.isNull(); ++tries) {
        QImage again = take();
        if (again == last) break;
        last = again;
    }
    return last;
}

// The output once the launch toast has come and gone and the windows stand still: what the menu
// is then told apart from. Null when the toast never showed or never went.
QImage outputAfterTheToast(RunningProcess& process, const std::function<QImage()>& take) {
    if (!process.waitForError("The compositor placed the panel pellory-toast")) return {};
    if (!process.waitForError("The panel pellory-toast left the screen")) return {};
    return stillPicture(take);
}

// The menu as drawn: the box where pictures differ from `before`, taken until `drawn` holds for
// it (the compositor shows it a frame or more after the program said it opened), within a bound.
QRect drawnMenu(const std::function<QImage()>& take, const QImage& before, const std::function<bool(QRect)>& drawn) {
    QRect menu;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        menu = changedBox(before, take());
        if (drawn(menu)) break;
    }
    return menu;
}

// The program as the desktop's user starts it, in the test's home, with the build's icons
// installed and its debug lines in its log.
std::unique_ptr<RunningProcess> launchInHome(std::map<std::string, std::string> environment, const fs::path& home,
                                             const std::string& desktop) {
    environment.insert_or_assign("HOME", home.string());
    environment.insert_or_assign("XDG_DATA_HOME", (home / "data").string());
    environment.insert_or_assign("XDG_CONFIG_HOME", (home / "config").string());
    environment.insert_or_assign("XDG_DATA_DIRS", trayBuildShare().string() + ":/usr/share");
    environment.insert_or_assign("XDG_SESSION_TYPE", "wayland");
    environment.insert_or_assign("XDG_CURRENT_DESKTOP", desktop);
    environment.insert_or_assign("PELLORY_LOG_LEVEL", "debug");
    auto process = std::make_unique<RunningProcess>(fs::path(PELLORY_PROGRAM), std::vector<std::string>{}, environment);
    EXPECT_TRUE(process->started());
    return process;
}

// The item's own second click closes the menu, and the menu exported for hosts that draw it lists
// the product's entries.
void expectASecondClickToCloseItAndTheExportedMenuToListTheEntries(TrayTestBus& bus, const std::string& item,
                                                                   RunningProcess& process,
                                                                   const std::function<bool(const char*)>& click) {
    ASSERT_TRUE(click("Activate"));
    ASSERT_TRUE(process.waitForNextError("The tray menu opened by the bar")) << process.standardError();
    ASSERT_TRUE(click("Activate"));
    ASSERT_TRUE(process.waitForNextError("The tray menu closed")) << process.standardError();
    std::string layout;
    ASSERT_TRUE(bus.send(
        {"--dest=" + item, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "int32:0", "int32:-1", "array:string:label"},
        &layout));
    for (const char* label : {"Settings…", "Quit Pellory", "Shortcuts _& Gestures Enabled"})
        EXPECT_NE(layout.find(label), std::string::npos) << label << "\n" << layout;
}

std::string describe(const QRect& box) {
    return std::to_string(box.x()) + "," + std::to_string(box.y()) + " " + std::to_string(box.width()) + "x" +
           std::to_string(box.height());
}

class SwayTray : public ::testing::Test {
protected:
    // The bar sway runs as the session's tray host, and its Debian package.
    virtual std::string host() const { return "swaybar"; }
    virtual std::string hostPackage() const { return "sway"; }
    // The script's line that starts the host, given sway's arguments.
    virtual std::string hostCommand() { return "exec /usr/bin/swaybar \"$@\""; }
    // More of sway's configuration.
    virtual std::string extraConfig() const { return {}; }

    void SetUp() override {
        std::string why;
        // The compositor's user passes through the test's home to the bus's folder.
        fs::permissions(home_.path(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
        bus_ = TrayTestBus::start(home_.path() / "bus", &why);
        if (!bus_) GTEST_SKIP() << why;
        if (::access(("/usr/bin/" + host()).c_str(), X_OK) != 0 || ::access("/usr/bin/grim", X_OK) != 0)
            GTEST_SKIP() << host() << " or grim is not installed (packages " << hostPackage() << " and grim).";
        // The bar is the session's tray host; it sees the program's icons installed, as a user of
        // the package has them. sway runs the bar's command as one program name, so a script.
        const auto barScript = home_.path() / "bus/bar";
        std::ofstream(barScript) << "#!/bin/sh\nexport DBUS_SESSION_BUS_ADDRESS=" << bus_->address()
                                 << "\nexport XDG_DATA_DIRS=" << trayBuildShare().string() << ":/usr/share\n"
                                 << hostCommand() << "\n";
        fs::permissions(barScript, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
        const std::string bar = "bar {\n  position top\n  tray_output *\n  swaybar_command " + barScript.string() +
                                "\n}\n" + extraConfig();
        session_ = SwaySession::start(&why, trayOutputWidth, outputHeight_, bar);
        if (!session_) GTEST_SKIP() << why;
    }

    // The room the bar leaves: the workspace's top is the bar's height; 0 when sway tells none.
    int barTop() {
        const auto workspaces = session_->request(SwaySession::getWorkspaces);
        if (!workspaces || !workspaces->is_array() || workspaces->empty()) return 0;
        return (*workspaces)[0]["rect"].value("y", 0);
    }

    std::unique_ptr<RunningProcess> launch() {
        auto environment = session_->environment();
        environment.insert_or_assign("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        return launchInHome(std::move(environment), home_.path(), "sway");
    }
    // The program launched, once its item is registered with the session's watcher, with the
    // item's bus name and the room the bar leaves; no process, the failure said, when any of them
    // never came.
    struct Registered {
        std::unique_ptr<RunningProcess> process;
        std::string item;
        int barHeight = 0;
    };
    Registered launchRegistered();

    // A picture of the output, written and read in the session's own folder and kept under the
    // test's build folder, where another run of the test may be writing its own.
    QImage picture(const std::string& name) {
        const auto written = session_->runtimeFolder() / name;
        if (session_->runToEnd("grim", {written.string()}) != 0) return {};
        const auto path = fs::absolute("screenshots") / name;
        fs::create_directories(path.parent_path());
        std::error_code failed;
        fs::copy_file(written, path, fs::copy_options::overwrite_existing, failed);
        EXPECT_FALSE(failed) << failed.message();
        RecordProperty(name, path.string());
        return QImage(QString::fromStdString(written.string()));
    }

    // The host draws the item's icon, light on its black bar; pictures are named after `prefix`.
    void expectTheIconInTheTray(const std::string& prefix);
    // Activate and ContextMenu, as the host sends them, each open the program's own menu by the
    // bar, at its tray's end, and Escape closes it.
    void expectActivateAndContextMenuToOpenTheMenuByTheBar(RunningProcess& process);

    int outputHeight_ = trayOutputHeight;
    platform::testing::TemporaryHome home_;
    std::unique_ptr<TrayTestBus> bus_;
    std::unique_ptr<SwaySession> session_;
};

// How many pixels of the bar's right end, where the bar puts its tray, are light: the bar is
// black, and the item's picture is inked white for it.
int lightPixelsInTray(const QImage& image) {
    int light = 0;
    for (int y = 0; y < 20 && y < image.height(); ++y)
        for (int x = image.width() - 40; x < image.width(); ++x)
            if (x >= 0 && qGray(image.pixel(x, y)) > 150) ++light;
    return light;
}

void SwayTray::expectTheIconInTheTray(const std::string& prefix) {
    // The host draws the item once it has read the item's properties: the picture is taken again
    // until the icon shows there, within a bound.
    QImage image;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        image = picture(prefix + "-tray-icon.png");
        ASSERT_FALSE(image.isNull());
    } while (lightPixelsInTray(image) < 8 && std::chrono::steady_clock::now() < deadline);
    EXPECT_GE(lightPixelsInTray(image), 8) << "the tray's end of the bar shows no light icon";
}

// With the icons installed where swaybar finds them by name, it would draw the symbolic file's
// dark strokes on its black bar; the item shows its own light picture there.
TEST_F(SwayTray, SwaybarDrawsTheItemsIconWithTheIconsInstalled) {
    auto process = launchRegistered().process;
    ASSERT_TRUE(process);
    expectTheIconInTheTray("sway");
    process->signal(SIGTERM);
    EXPECT_TRUE(process->waitForExit());
}

// A property of the host's watcher, as dbus-send prints it; empty when unanswered.
std::string watcherProperty(const TrayTestBus& bus, const std::string& name) {
    std::string reply;
    if (!bus.send({"--dest=org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                   "org.freedesktop.DBus.Properties.Get", "string:org.kde.StatusNotifierWatcher", "string:" + name},
                  &reply))
        return {};
    return reply;
}

// The registered item's bus name, as the watcher lists it ("<name>/StatusNotifierItem").
std::string registeredItem(const TrayTestBus& bus) {
    const std::string reply = watcherProperty(bus, "RegisteredStatusNotifierItems");
    const auto start = reply.find("string \"");
    if (start == std::string::npos) return {};
    const auto from = start + 8;
    const auto slash = reply.find('/', from);
    return slash == std::string::npos ? std::string() : reply.substr(from, slash - from);
}

// The frame the program gave its menu, from the last line that says so.
QRect lastMenuFrame(const RunningProcess& process) {
    const std::string& log = process.standardError();
    const auto at = log.rfind("The tray menu opened by the bar at ");
    int x = 0, y = 0, width = 0, height = 0;
    if (at != std::string::npos)
        std::sscanf(log.c_str() + at, "The tray menu opened by the bar at %d,%d (%dx%d)", &x, &y, &width, &height);
    return QRect(x, y, width, height);
}

SwayTray::Registered SwayTray::launchRegistered() {
    auto watcher = bus_->monitor("org.kde.StatusNotifierWatcher");
    Registered launched{.process = launch()};
    if (!launched.process->waitForError(trayStartedLine)) {
        ADD_FAILURE() << "the program never said its tray item started\n" << launched.process->standardError();
        return {};
    }
    if (!watcher->waitForOutput("StatusNotifierItemRegistered")) {
        ADD_FAILURE() << "the item never registered with the watcher\n" << watcher->standardOutput();
        return {};
    }
    launched.item = registeredItem(*bus_);
    launched.barHeight = barTop();
    if (launched.item.empty() || launched.barHeight <= 0) {
        ADD_FAILURE() << "the watcher lists no item, or sway tells no bar";
        return {};
    }
    return launched;
}

bool lastMenuStoodAtThePointer(const RunningProcess& process) {
    const std::string& log = process.standardError();
    const auto at = log.rfind("The tray menu opened by the bar at ");
    return at != std::string::npos && log.substr(at, log.find('\n', at) - at).ends_with(", at the pointer");
}

bool isMenuWindow(const nlohmann::json& view) {
    return view.value("app_id", nlohmann::json()).is_string() && view["app_id"] == "com.veskor.pellory" &&
           view.value("name", nlohmann::json()).is_string() && view["name"] == "Pellory";
}

void SwayTray::expectActivateAndContextMenuToOpenTheMenuByTheBar(RunningProcess& process) {
    const std::string item = registeredItem(*bus_);
    ASSERT_FALSE(item.empty());
    const int barHeight = barTop();
    ASSERT_GT(barHeight, 0);
    for (const char* method : {"Activate", "ContextMenu"}) {
        SCOPED_TRACE(method);
        ASSERT_TRUE(bus_->send({"--dest=" + item, "/StatusNotifierItem",
                                std::string("org.kde.StatusNotifierItem.") + method, "int32:1190", "int32:10"}));
        ASSERT_TRUE(process.waitForNextError("The tray menu opened by the bar")) << process.standardError();
        for (const auto& view : session_->views()) EXPECT_FALSE(isMenuWindow(view)) << view.dump(1);
        const QRect frame = lastMenuFrame(process);
        EXPECT_EQ(frame.right(), trayOutputWidth - 1);
        EXPECT_EQ(frame.top(), barHeight);
        picture(host() + "-tray-menu-" + method + ".png");
        ASSERT_EQ(session_->runToEnd("wtype", {"-k", "Escape"}), 0);
        ASSERT_TRUE(process.waitForNextError("The tray menu closed")) << process.standardError();
    }
}

// swaybar sends Activate for the primary button and ContextMenu for the secondary one, and draws
// no exported menu: either opens Pellory's own menu as a menu by the bar, never a window of the
// layout. It stands under the bar at the tray's end (read from pictures of the output), holds the
// keyboard, and goes on Escape, on a click elsewhere and on the item's own click; an entry chosen
// runs. Hosts that draw the exported menu find the same items in it.
TEST_F(SwayTray, ActivateAndContextMenuOpenTheMenuByTheBarAndItClosesAsAMenu) {
    if (::access("/usr/bin/wtype", X_OK) != 0) GTEST_SKIP() << "wtype is not installed, so no key can be typed.";
    auto [process, item, barHeight] = launchRegistered();
    ASSERT_TRUE(process);
    const auto click = [&](const char* method) {
        return bus_->send({"--dest=" + item, "/StatusNotifierItem", std::string("org.kde.StatusNotifierItem.") + method,
                           "int32:1190", "int32:10"});
    };
    // Keys typed before the compositor gave the menu the keyboard would go to another window.
    const auto opened = [&] {
        return process->waitForNextError("The tray menu opened by the bar") &&
               process->waitForNextError("The tray menu has the keyboard");
    };
    const auto closed = [&] { return process->waitForNextError("The tray menu closed"); };
    const auto noMenuWindow = [&] {
        for (const auto& view : session_->views())
            if (isMenuWindow(view)) return false;
        return true;
    };
    // The output once the windows of the first launch have settled: two pictures alike.
    QImage before = picture("sway-before-tray-menu.png");
    for (int tries = 0; tries < 20; ++tries) {
        QImage again = picture("sway-before-tray-menu.png");
        if (!again.isNull() && again == before) break;
        before = again;
    }
    ASSERT_FALSE(before.isNull());

    for (const char* method : {"Activate", "ContextMenu"}) {
        SCOPED_TRACE(method);
        ASSERT_TRUE(click(method));
        ASSERT_TRUE(opened()) << process->standardError();
        EXPECT_TRUE(noMenuWindow()) << session_->tree()->dump(1);
        const QRect frame = lastMenuFrame(*process);
        EXPECT_EQ(frame.right(), trayOutputWidth - 1);
        EXPECT_EQ(frame.top(), barHeight);
        EXPECT_LT(frame.width(), trayOutputWidth) << "a menu as wide as the output";
        // Drawn once the compositor has placed it: pictures until the corner changes.
        const QRect menu =
            drawnMenu([&] { return picture(std::string("sway-tray-menu-") + method + ".png"); }, before,
                      [](const QRect& box) { return box.right() == trayOutputWidth - 1 && box.height() > 100; });
        EXPECT_EQ(menu.right(), trayOutputWidth - 1) << describe(menu);
        EXPECT_EQ(menu.top(), barHeight) << describe(menu);
        EXPECT_GT(menu.height(), 100);
        ASSERT_EQ(session_->runToEnd("wtype", {"-k", "Escape"}), 0);
        ASSERT_TRUE(closed()) << process->standardError();
    }

    // The item's own click closes it too. (Headless sway has no pointer of its own: the click
    // elsewhere is the pointer test's, which brings one.)
    expectASecondClickToCloseItAndTheExportedMenuToListTheEntries(*bus_, item, *process, click);
    if (HasFatalFailure()) return;

    // A submenu opens beside the menu, with the keys; Escape closes it, then the menu.
    ASSERT_TRUE(click("ContextMenu"));
    ASSERT_TRUE(opened()) << process->standardError();
    ASSERT_EQ(session_->runToEnd("wtype", {"-k", "Down", "-k", "Down", "-k", "Down", "-k", "Right"}), 0);
    ASSERT_TRUE(process->waitForNextError("The compositor placed the panel pellory-submenu"))
        << process->standardError();
    picture("sway-tray-submenu.png");
    ASSERT_EQ(session_->runToEnd("wtype", {"-k", "Escape", "-k", "Escape"}), 0);
    ASSERT_TRUE(closed()) << process->standardError();

    // The last entry, chosen with the keys, quits the program (Qt's D-Bus keeps a little to the
    // end, which the sanitizer's exit status may count: the program ending by itself is the proof).
    ASSERT_TRUE(click("ContextMenu"));
    ASSERT_TRUE(opened()) << process->standardError();
    ASSERT_EQ(session_->runToEnd("wtype", {"-k", "Up", "-k", "Return"}), 0);
    const auto exit = process->waitForExit();
    ASSERT_TRUE(exit) << process->standardError();
    EXPECT_FALSE(exit->signal) << process->standardError();
}

// The two places the pointer stands still in the pointer tests, on an output 1200x1000: the menu
// fits below and right of the first, its reasons wrapped and sections still reading included; at
// the second it is pushed back inside the room.
constexpr std::pair<QPoint, QPoint> stillPointerPlaces{QPoint(300, 120), QPoint(1150, 950)};

std::string place(QPoint point) { return std::to_string(point.x()) + "," + std::to_string(point.y()); }

// What a test of the menu at a still pointer needs of its session.
struct StillPointer {
    // A picture of the output, kept under that name.
    std::function<QImage(const std::string&)> picture;
    // Types Escape; true once typed.
    std::function<bool()> escape;
    // Moves the pointer to the second place and holds it there; true once there.
    std::function<bool()> moveOn;
    QSize output;
    // The room the bars leave starts this far down.
    int barHeight = 0;
    std::string prefix;
};

// Activate with the pointer held still at each place in turn opens the menu with its top-left
// corner there, or, where the menu would leave the room, pushed back inside at the bottom right;
// read from the program's frame and from pictures of the output. Escape closes it each time.
void expectTheMenuAtAStillPointer(RunningProcess& process, const TrayTestBus& bus, const StillPointer& session) {
    const std::string item = registeredItem(bus);
    ASSERT_FALSE(item.empty());
    const auto take = [&](const std::string& name) { return [&session, name] { return session.picture(name); }; };
    // Taken with the pointer where it stays, as what it hovers may be drawn otherwise.
    QImage before = outputAfterTheToast(process, take(session.prefix + "-before-pointer-menu.png"));
    ASSERT_FALSE(before.isNull()) << process.standardError();
    for (int step = 0; step < 2; ++step) {
        SCOPED_TRACE(step == 0 ? "at the pointer" : "pushed back inside the room at the bottom right");
        if (step == 1) {
            ASSERT_TRUE(session.moveOn());
            before = stillPicture(take(session.prefix + "-before-pointer-menu.png"));
        }
        // A loaded compositor may tell where the pointer stands after the menu stopped waiting: the
        // menu then stands at the bar's end, and the item is clicked again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_TRUE(bus.send({"--dest=" + item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate",
                                  "int32:0", "int32:0"}));
            ASSERT_TRUE(process.waitForNextError("The tray menu opened by the bar")) << process.standardError();
            if (lastMenuStoodAtThePointer(process)) break;
            ASSERT_TRUE(session.escape());
            ASSERT_TRUE(process.waitForNextError("The tray menu closed")) << process.standardError();
        }
        ASSERT_TRUE(lastMenuStoodAtThePointer(process)) << process.standardError();
        const QRect frame = lastMenuFrame(process);
        const QPoint expected = step == 0
                                    ? stillPointerPlaces.first
                                    : QPoint(session.output.width() - frame.width(),
                                             std::max(session.barHeight, session.output.height() - frame.height()));
        EXPECT_EQ(frame.topLeft(), expected) << describe(frame);
        const auto near = [&](const QRect& box) {
            return std::abs(box.left() - expected.x()) <= 3 && std::abs(box.top() - expected.y()) <= 3 &&
                   box.height() > 100;
        };
        const QRect menu =
            drawnMenu(take(session.prefix + "-pointer-menu-" + std::to_string(step + 1) + ".png"), before, near);
        EXPECT_TRUE(near(menu)) << describe(menu) << " instead of its corner at " << place(expected);
        ASSERT_TRUE(session.escape());
        ASSERT_TRUE(process.waitForNextError("The tray menu closed")) << process.standardError();
    }
}

// On an output tall enough for the whole menu below a pointer in its upper half.
class SwayPointerTray : public SwayTray {
protected:
    SwayPointerTray() { outputHeight_ = 1000; }
};

// A pointer held still (a virtual one of the test's) as the item is clicked: the menu's top-left
// corner stands at the pointer, the menu opening down from the top bar, and where it would leave
// the room it is pushed back in. Read from the program's frame and from pictures of the output.
// A click elsewhere closes the menu.
TEST_F(SwayPointerTray, TheMenuOpensAtAStillPointerAndAClickElsewhereClosesIt) {
    if (::access("/usr/bin/wtype", X_OK) != 0) GTEST_SKIP() << "wtype is not installed, so no key can be typed.";
    const auto [process, item, barHeight] = launchRegistered();
    ASSERT_TRUE(process);
    const auto size = std::to_string(trayOutputWidth) + "x" + std::to_string(outputHeight_);
    const auto [first, second] = stillPointerPlaces;
    auto pointer = session_->run(PELLORY_VIRTUAL_POINTER, {size, place(first), place(second), place(first), "click"});
    ASSERT_TRUE(pointer && pointer->waitForOutput("at " + place(first))) << (pointer ? pointer->standardOutput() : "");
    expectTheMenuAtAStillPointer(*process, *bus_,
                                 {.picture = [this](const std::string& name) { return picture(name); },
                                  .escape =
                                      [this] {
                                          return session_->runToEnd("wtype", {"-k", "Escape"}) == 0;
                                      },
                                  .moveOn =
                                      [&] {
                                          pointer->signal(SIGUSR1);
                                          return pointer->waitForOutput("at " + place(second));
                                      },
                                  .output = QSize(trayOutputWidth, outputHeight_),
                                  .barHeight = barHeight,
                                  .prefix = "sway"});
    if (HasFatalFailure()) return;

    // The menu, open at the second place, closes on a click at the first, outside it.
    ASSERT_TRUE(bus_->send({"--dest=" + registeredItem(*bus_), "/StatusNotifierItem",
                            "org.kde.StatusNotifierItem.Activate", "int32:0", "int32:0"}));
    ASSERT_TRUE(process->waitForNextError("The compositor placed the panel pellory-menu ("))
        << process->standardError();
    // One step per signal, each taken before the next is sent (signals of a kind do not queue).
    ASSERT_TRUE(pointer->waitForNextOutput("at " + place(second)));
    pointer->signal(SIGUSR1);
    ASSERT_TRUE(pointer->waitForNextOutput("at " + place(first))) << pointer->standardOutput();
    // What the program wrote so far, read now: the move alone did not close it.
    ASSERT_FALSE(process->waitForNextError("The tray menu closed", std::chrono::milliseconds(1)));
    pointer->signal(SIGUSR1);
    ASSERT_TRUE(pointer->waitForNextOutput("clicked")) << pointer->standardOutput();
    EXPECT_TRUE(process->waitForNextError("The tray menu closed")) << process->standardError();
}

// A second output, smaller, right of the first; sway's focus stays where it is put, whatever the
// pointer does, as a click on a bar does not move it either.
class SwayTwoOutputsTray : public SwayPointerTray {
protected:
    std::string extraConfig() const override { return "focus_follows_mouse no\nmouse_warping none\n"; }
    static constexpr QRect second{1200, 0, 1000, 900};
};

// The item clicked on the second output's bar, with the pointer held still there and the focus on
// the first: the menu opens at the pointer, inside the second output, as pictures of both show.
TEST_F(SwayTwoOutputsTray, TheMenuOpensOnTheOutputOfThePointerNotOfTheFocus) {
    ASSERT_TRUE(session_->command("create_output"));
    ASSERT_TRUE(session_->command("output HEADLESS-2 resolution " + std::to_string(second.width()) + "x" +
                                  std::to_string(second.height()) + " position " + std::to_string(second.x()) + " 0"));
    const auto secondStands = [&] {
        const auto outputs = session_->request(SwaySession::getOutputs);
        if (!outputs || !outputs->is_array()) return false;
        return std::ranges::any_of(*outputs, [](const nlohmann::json& output) {
            const auto& rect = output.value("rect", nlohmann::json::object());
            return output.value("name", "") == "HEADLESS-2" && rect.value("x", -1) == second.x() &&
                   rect.value("width", 0) == second.width() && rect.value("height", 0) == second.height();
        });
    };
    ASSERT_TRUE(session_->waitUntil(secondStands)) << session_->request(SwaySession::getOutputs)->dump(1);
    ASSERT_TRUE(session_->command("focus output HEADLESS-1"));
    const auto focusedOutput = [&] {
        const auto outputs = session_->request(SwaySession::getOutputs);
        if (outputs && outputs->is_array())
            for (const auto& output : *outputs)
                if (output.value("focused", false)) return output.value("name", std::string());
        return std::string();
    };
    ASSERT_EQ(focusedOutput(), "HEADLESS-1");

    auto [process, item, barHeight] = launchRegistered();
    ASSERT_TRUE(process);
    // The layout's box is both outputs side by side, as tall as the first.
    const QPoint still = second.topLeft() + QPoint(150, 120);
    const auto layout = std::to_string(second.right() + 1) + "x" + std::to_string(outputHeight_);
    auto pointer = session_->run(PELLORY_VIRTUAL_POINTER, {layout, place(still)});
    ASSERT_TRUE(pointer && pointer->waitForOutput("at " + place(still))) << (pointer ? pointer->standardOutput() : "");
    const QImage before = outputAfterTheToast(*process, [&] { return picture("sway-two-outputs-before-menu.png"); });
    ASSERT_FALSE(before.isNull()) << process->standardError();
    ASSERT_EQ(before.width(), second.right() + 1);

    // As with one output, a loaded compositor may tell where the pointer stands too late.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(bus_->send({"--dest=" + item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate",
                                "int32:0", "int32:0"}));
        ASSERT_TRUE(process->waitForNextError("The tray menu opened by the bar")) << process->standardError();
        if (lastMenuStoodAtThePointer(*process)) break;
        ASSERT_EQ(session_->runToEnd("wtype", {"-k", "Escape"}), 0);
        ASSERT_TRUE(process->waitForNextError("The tray menu closed")) << process->standardError();
    }
    ASSERT_TRUE(lastMenuStoodAtThePointer(*process)) << process->standardError();
    const QRect frame = lastMenuFrame(*process);
    EXPECT_EQ(frame.left(), still.x()) << describe(frame);
    EXPECT_TRUE(second.contains(frame)) << describe(frame);
    EXPECT_GE(frame.top(), barHeight) << describe(frame);
    const QRect menu = drawnMenu([&] { return picture("sway-two-outputs-menu.png"); }, before,
                                 [&](const QRect& box) { return box.height() > 100; });
    EXPECT_TRUE(second.contains(menu)) << describe(menu);
    EXPECT_LE(std::abs(menu.left() - still.x()), 3) << describe(menu);
    EXPECT_EQ(focusedOutput(), "HEADLESS-1");
    ASSERT_EQ(session_->runToEnd("wtype", {"-k", "Escape"}), 0);
    EXPECT_TRUE(process->waitForNextError("The tray menu closed")) << process->standardError();
}

// waybar, the other common bar of sway, with only its tray: it is its own watcher and host.
class WaybarTray : public SwayTray {
protected:
    std::string host() const override { return "waybar"; }
    std::string hostPackage() const override { return "waybar"; }
    std::string hostCommand() override {
        // A black bar as tall as swaybar's, with the tray at its right end, as the pictures read it.
        const auto folder = home_.path() / "bus";
        std::ofstream(folder / "waybar.json") << R"({"layer": "top", "position": "top", "height": 20,
"modules-left": [], "modules-center": [], "modules-right": ["tray"], "tray": {"icon-size": 16, "spacing": 4}})";
        std::ofstream(folder / "waybar.css")
            << "* { min-height: 0; font-size: 12px; }\nwindow#waybar { background: #000000; color: #ffffff; }\n";
        // waybar runs as the compositor's user, who may write only this file of the folder.
        log_ = folder / "waybar.log";
        std::ofstream{log_};
        fs::permissions(log_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
        return "exec /usr/bin/waybar -c " + (folder / "waybar.json").string() + " -s " +
               (folder / "waybar.css").string() + " >" + log_.string() + " 2>&1";
    }
    // What waybar said, for a failure's message.
    std::string log() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path log_;
};

// waybar registers as the host, shows the item's icon, and its Activate and ContextMenu open the
// program's own menu by the bar, as swaybar's do.
TEST_F(WaybarTray, WaybarIsTheHostShowsTheIconAndActivateAndContextMenuOpenTheMenu) {
    if (::access("/usr/bin/wtype", X_OK) != 0) GTEST_SKIP() << "wtype is not installed, so no key can be typed.";
    auto watcher = bus_->monitor("org.kde.StatusNotifierWatcher");
    auto process = launch();
    ASSERT_TRUE(process->waitForError(trayStartedLine)) << process->standardError();
    ASSERT_TRUE(watcher->waitForOutput("StatusNotifierItemRegistered")) << watcher->standardOutput() << log();
    EXPECT_NE(watcherProperty(*bus_, "IsStatusNotifierHostRegistered").find("boolean true"), std::string::npos)
        << "no host registered with waybar's watcher\n"
        << log();
    expectTheIconInTheTray("waybar");
    expectActivateAndContextMenuToOpenTheMenuByTheBar(*process);
    if (HasFailure()) std::cerr << process->standardError() << log();
    process->signal(SIGTERM);
    EXPECT_TRUE(process->waitForExit());
}

// KWin without Plasma's shell, which is too big to have here: the test is the tray host (a least
// watcher on KWin's session bus, so Qt exports the item), calls the item's Activate and
// ContextMenu as Plasma does, and types and moves the pointer through KWin's fake input.
class KWinTray : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        session_ = KWinSession::start(&why, {.width = trayOutputWidth,
                                             .height = outputHeight_,
                                             .homeFiles = {KWinSession::fakeInputEntry(PELLORY_FAKE_INPUT_TYPER)},
                                             .pictures = true});
        if (!session_) GTEST_SKIP() << why;
        bus_ = TrayTestBus::on(session_->busAddress());
        if (hostAtStart_) startHost();
    }

    void startHost() {
        host_ = session_->run(PELLORY_STATUS_NOTIFIER_HOST, {});
        ASSERT_TRUE(host_ && host_->waitForOutput("watching")) << (host_ ? host_->standardOutput() : "");
    }

    std::unique_ptr<RunningProcess> launch() { return launchInHome(session_->environment(), home_.path(), "KDE"); }

    // KWin's picture of the output, kept under the test's build folder.
    QImage picture(const std::string& name) {
        std::string why;
        const auto taken = session_->picture(&why);
        EXPECT_TRUE(taken) << why;
        if (!taken) return {};
        const QImage image = QImage(reinterpret_cast<const uchar*>(taken->bytes.data()), taken->width, taken->height,
                                    taken->stride, QImage::Format(taken->format))
                                 .convertToFormat(QImage::Format_RGB32);
        const auto path = fs::absolute("screenshots") / name;
        fs::create_directories(path.parent_path());
        image.save(QString::fromStdString(path.string()));
        RecordProperty(name, path.string());
        return image;
    }

    // Each step as the typer takes it ("escape:none", "pointer:10,20"); true once KWin took them all.
    bool type(const std::vector<std::string>& steps) {
        auto typing = session_->run(PELLORY_FAKE_INPUT_TYPER, steps);
        return typing && typing->waitForOutput("typed", std::chrono::seconds(30));
    }

    int outputHeight_ = trayOutputHeight;
    bool hostAtStart_ = true;
    platform::testing::TemporaryHome home_;
    std::unique_ptr<KWinSession> session_;
    std::unique_ptr<RunningProcess> host_;
    std::unique_ptr<TrayTestBus> bus_;
};

// Plasma's tray calls Activate for the primary button and ContextMenu for the secondary one where
// the item draws its own menu: either opens the menu as a panel of its own in the corner of the
// room KWin's panels leave (all of the output here), never a window KWin lays out; it has the
// keyboard, goes on Escape and on the item's own click, and an entry chosen with the keys runs.
TEST_F(KWinTray, ActivateAndContextMenuOpenTheMenuAsAPanelAndItClosesAsAMenu) {
    auto process = launch();
    ASSERT_TRUE(host_->waitForOutput("registered ")) << host_->standardOutput() << process->standardError();
    ASSERT_TRUE(process->waitForError(trayStartedLine)) << process->standardError();
    const std::string item = registeredItem(*bus_);
    ASSERT_FALSE(item.empty());
    const auto take = [&](const std::string& name) { return [this, name] { return picture(name); }; };
    const QImage before = outputAfterTheToast(*process, take("kwin-before-tray-menu.png"));
    ASSERT_FALSE(before.isNull()) << process->standardError();
    const auto click = [&](const char* method) {
        return bus_->send({"--dest=" + item, "/StatusNotifierItem", std::string("org.kde.StatusNotifierItem.") + method,
                           "int32:1190", "int32:690"});
    };
    const auto opened = [&] { return process->waitForNextError("The tray menu opened by the bar"); };
    const auto closed = [&] { return process->waitForNextError("The tray menu closed"); };

    // A row that goes while the menu is open (the fans' section, once a reading finds none) leaves
    // no room behind: the menu is as tall each time it shows the same rows. (Its width follows
    // the longest text, the memory's reading among them, which changes between two looks.)
    std::vector<int> heights;
    for (const char* method : {"Activate", "ContextMenu"}) {
        SCOPED_TRACE(method);
        ASSERT_TRUE(click(method));
        ASSERT_TRUE(opened()) << process->standardError();
        const QRect frame = lastMenuFrame(*process);
        EXPECT_EQ(frame.right(), trayOutputWidth - 1);
        EXPECT_EQ(frame.top(), 0);
        EXPECT_LT(frame.width(), trayOutputWidth) << "a menu as wide as the output";
        ASSERT_TRUE(process->waitForNextError("The compositor placed the panel pellory-menu ("))
            << process->standardError();
        const QRect menu =
            drawnMenu(take(std::string("kwin-tray-menu-") + method + ".png"), before,
                      [](const QRect& box) { return box.right() == trayOutputWidth - 1 && box.height() > 100; });
        EXPECT_EQ(menu.right(), trayOutputWidth - 1) << describe(menu) << "\n" << process->standardError();
        EXPECT_EQ(menu.top(), 0) << describe(menu);
        EXPECT_GT(menu.height(), 100) << describe(menu);
        ASSERT_TRUE(type({"escape:none"}));
        ASSERT_TRUE(closed()) << process->standardError();
        heights.push_back(lastMenuFrame(*process).height());
    }
    EXPECT_EQ(heights.front(), heights.back()) << process->standardError();

    expectASecondClickToCloseItAndTheExportedMenuToListTheEntries(*bus_, item, *process, click);
    if (HasFatalFailure()) return;

    // The last entry, chosen with the keys, quits the program.
    ASSERT_TRUE(click("ContextMenu"));
    ASSERT_TRUE(opened()) << process->standardError();
    ASSERT_TRUE(process->waitForNextError("The compositor placed the panel pellory-menu ("))
        << process->standardError();
    ASSERT_TRUE(type({"up:none", "return:none"}));
    const auto exit = process->waitForExit();
    ASSERT_TRUE(exit) << process->standardError();
    EXPECT_FALSE(exit->signal) << process->standardError();
}

class KWinLateTray : public KWinTray {
protected:
    KWinLateTray() { hostAtStart_ = false; }
};

// A tray that starts after the program (Plasma's panel coming up late, or restarted): the item
// registers with its watcher once it runs, and its menu opens from there.
TEST_F(KWinLateTray, TheItemRegistersWithAWatcherThatComesAfterTheProgram) {
    auto process = launch();
    ASSERT_TRUE(process->waitForError(trayStartedLine)) << process->standardError();
    ASSERT_TRUE(process->waitForError("No tray's watcher runs on the session bus")) << process->standardError();
    startHost();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(host_->waitForOutput("registered ")) << host_->standardOutput() << process->standardError();
    ASSERT_TRUE(process->waitForError("A tray's watcher runs on the session bus")) << process->standardError();
    // As for the other trays' menus: clicked once the launch toast has come and gone.
    ASSERT_TRUE(process->waitForError("The panel pellory-toast left the screen")) << process->standardError();
    const std::string item = registeredItem(*bus_);
    ASSERT_FALSE(item.empty());
    ASSERT_TRUE(bus_->send(
        {"--dest=" + item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "int32:0", "int32:0"}));
    EXPECT_TRUE(process->waitForNextError("The tray menu opened by the bar")) << process->standardError();
    process->signal(SIGTERM);
    const auto exit = process->waitForExit();
    ASSERT_TRUE(exit) << process->standardError();
    EXPECT_EQ(*exit, RunningProcess::Exit{}) << process->standardError();
}

class KWinPointerTray : public KWinTray {
protected:
    KWinPointerTray() { outputHeight_ = 1000; }
};

// On KWin too the menu opens at a pointer held still (KWin's fake input's, kept while the typer
// holds it), as on sway; and a click elsewhere closes it.
TEST_F(KWinPointerTray, TheMenuOpensAtAStillPointerAndAClickElsewhereClosesIt) {
    auto process = launch();
    ASSERT_TRUE(host_->waitForOutput("registered ")) << host_->standardOutput() << process->standardError();
    ASSERT_TRUE(process->waitForError(trayStartedLine)) << process->standardError();
    const auto [first, second] = stillPointerPlaces;
    auto pointer = session_->run(PELLORY_FAKE_INPUT_TYPER, {"pointer:" + place(first), "hold:on"});
    ASSERT_TRUE(pointer && pointer->waitForOutput("typed")) << (pointer ? pointer->standardOutput() : "");
    expectTheMenuAtAStillPointer(*process, *bus_,
                                 {.picture = [this](const std::string& name) { return picture(name); },
                                  .escape = [this] { return type({"escape:none"}); },
                                  .moveOn = [&] { return type({"pointer:" + place(second)}); },
                                  .output = QSize(trayOutputWidth, outputHeight_),
                                  .barHeight = 0,
                                  .prefix = "kwin"});
    if (HasFatalFailure()) return;

    const std::string item = registeredItem(*bus_);
    ASSERT_TRUE(bus_->send(
        {"--dest=" + item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "int32:0", "int32:0"}));
    ASSERT_TRUE(process->waitForNextError("The compositor placed the panel pellory-menu ("))
        << process->standardError();
    ASSERT_TRUE(type({"pointer:" + place(first), "click:left"}));
    EXPECT_TRUE(process->waitForNextError("The tray menu closed")) << process->standardError();
}

}  // namespace
}  // namespace pellory
