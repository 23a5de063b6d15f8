#include "PlatformKitLinux/sway/SwayEventSystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "ActionKit/WindowManager.h"
#include "ActionKit/WindowSnapper.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKit/process/ProcessStartTime.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/SwaySession.h"
#include "PlatformKitLinux/SystemBackends.h"
#include "PlatformKitLinux/events/UnavailableEventSystem.h"
#include "PlatformKitLinux/sway/SwayBindings.h"
#include "PlatformKitLinux/sway/SwayDesktop.h"
#include "PlatformKitLinux/sway/SwayIpc.h"
#include "PlatformKit/testing/RawTerminal.h"
#include "PlatformKitLinux/wayland/Connection.h"
#include "PlatformKitLinux/wayland/VirtualKeyboard.h"

namespace pellory::platform::sway {
namespace {

using testing::SwaySession;
using KeyCombination = Swallowable::KeyCombination;
namespace Flags = ModifierFlags;

const KeyCombination superCtrlAltLeft{.keyCode = KeyCodeTable::virtualKeyCode(KeyCodeTable::NamedKey::leftArrow),
                                      .flags = Flags::command | Flags::control | Flags::option};
const KeyCombination superCtrlRight{.keyCode = KeyCodeTable::virtualKeyCode(KeyCodeTable::NamedKey::rightArrow),
                                    .flags = Flags::command | Flags::control};
const KeyCombination superReturn{.keyCode = KeyCodeTable::virtualKeyCode(KeyCodeTable::NamedKey::returnKey),
                                 .flags = Flags::command};
const KeyCombination escape{.keyCode = KeyCodeTable::virtualKeyCode(KeyCodeTable::NamedKey::escape), .flags = 0};
const KeyCombination superShiftJ{.keyCode = *KeyCodeTable::usLayoutKeyCode(U'j'),
                                 .flags = Flags::command | Flags::shift};

// What the tap received, waited for as it comes.
class Received {
public:
    TapCallback callback() {
        return [this](EventType type, Event& event) {
            std::lock_guard lock(mutex_);
            if (type == EventTypes::keyDown) keyDowns_.push_back({event.keyCode, event.flags});
            changed_.notify_all();
            return false;
        };
    }
    bool waitFor(const KeyCombination& combination, std::ptrdiff_t times = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return std::ranges::count(keyDowns_, combination) >= times; });
    }
    std::vector<KeyCombination> keyDowns() const {
        std::lock_guard lock(mutex_);
        return keyDowns_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<KeyCombination> keyDowns_;
};

class SwayEventSystemTest : public ::testing::Test {
protected:
    void start(const std::string& extraConfig = {}) {
        std::string why;
        session_ = SwaySession::start(&why, 1600, 1000, extraConfig);
        if (!session_) GTEST_SKIP() << why;
        records_ = std::filesystem::temp_directory_path() / ("sway-events-" + std::to_string(::getpid()));
        std::filesystem::remove_all(records_);
        loop_ = RunLoop::spawn("tap.sway");
    }
    void TearDown() override {
        // The released system's last unbinding and record removal finish first.
        platform::testing::waitForAllWork();
        if (!records_.empty()) std::filesystem::remove_all(records_);
    }

    // The running copy's, which holds the claim, unless `claim` is false (a probe's or a second
    // launch's).
    std::shared_ptr<SwayEventSystem> makeSystem(std::shared_ptr<EventSystem> others = nullptr, bool claim = true,
                                                SwayEventSystem::Post post = nullptr) {
        auto ipc = SwayIpc::connect(session_->ipcSocket());
        EXPECT_TRUE(ipc) << ipc.error();
        auto system = std::make_shared<SwayEventSystem>(*ipc, records_, std::move(others), std::move(post));
        if (claim) system->claimCompositorState();
        return system;
    }
    std::shared_ptr<TapPort> keyTap(SwayEventSystem& system, Received& received, std::vector<KeyCombination> keys) {
        auto tap =
            system.createTap(TapOptions::defaultTap, maskBit(EventTypes::keyDown) | maskBit(EventTypes::flagsChanged),
                             received.callback(), *loop_);
        EXPECT_TRUE(tap);
        (*tap)->setSwallowable({.keyDowns = std::move(keys)});
        return *tap;
    }

    // Types the combination as the user would: its key (by code, as a real keyboard sends it) with
    // exactly its modifiers, on a virtual keyboard with the system's layout.
    void type(const KeyCombination& combination) {
        if (!userKeyboard_) {
            auto connection = wayland::Connection::open(session_->waylandDisplay(), session_->runtimeFolder());
            ASSERT_TRUE(connection) << connection.error();
            auto keyboard = wayland::VirtualKeyboard::open(*connection);
            ASSERT_TRUE(keyboard) << keyboard.error();
            userKeyboard_ = *keyboard;
        }
        Event down{.type = EventTypes::keyDown, .keyCode = combination.keyCode, .flags = combination.flags};
        Event up = down;
        up.type = EventTypes::keyUp;
        userKeyboard_->post(down);
        userKeyboard_->post(up);
        ASSERT_TRUE(userKeyboard_->sync());
    }
    // The commands of the compositor's binding events so far.
    std::vector<std::string> bindingCommands() {
        std::vector<std::string> commands;
        for (const auto& event : session_->events())
            if (event.value("type", "") == "binding")
                commands.push_back(event["event"]["binding"].value("command", ""));
        return commands;
    }
    // Waits for a binding event running `command` among those after the first `seen`.
    bool waitForBinding(const std::string& command, std::size_t seen = 0) {
        return session_->waitUntil([&] {
            const auto commands = bindingCommands();
            return commands.size() > seen &&
                   std::count(commands.begin() + static_cast<std::ptrdiff_t>(seen), commands.end(), command) > 0;
        });
    }

    // Returns once every task performed on the taps' loop so far has run.
    void drainLoop() {
        std::promise<void> ran;
        loop_->perform([&] { ran.set_value(); });
        ran.get_future().wait();
    }

    std::unique_ptr<SwaySession> session_;
    std::filesystem::path records_;
    std::shared_ptr<RunLoop> loop_;
    std::shared_ptr<wayland::VirtualKeyboard> userKeyboard_;
};

TEST_F(SwayEventSystemTest, ATypedCombinationReachesTheTapAsItsKeyDown) {
    start();
    if (!session_) return;
    auto system = makeSystem();
    Received received;
    auto tap = keyTap(*system, received, {superCtrlAltLeft});
    system->sync();

    type(superCtrlAltLeft);
    EXPECT_TRUE(received.waitFor(superCtrlAltLeft));
    EXPECT_TRUE(tap->heldElsewhere().isEmpty());
}

// A tap whose callback may run where the event is read gets the press on the thread that read
// sway's binding event, never on its loop; with the desktop's events as the source, that thread has
// taken every change sway reported before the press.
TEST_F(SwayEventSystemTest, APressIsHandledWhereReadAfterTheChangesBeforeIt) {
    start();
    if (!session_) return;
    auto ipc = SwayIpc::connect(session_->ipcSocket());
    ASSERT_TRUE(ipc) << ipc.error();
    const auto desktop = std::make_shared<SwayDesktop>(*ipc);
    ASSERT_TRUE(desktop->waitUntil([](const DesktopModel& model) { return !model.outputs.empty(); },
                                   std::chrono::seconds(30)));
    auto system = std::make_shared<SwayEventSystem>(*ipc, records_, nullptr, nullptr, nullptr, desktop);
    system->claimCompositorState();

    std::mutex mutex;
    std::condition_variable pressed;
    std::vector<std::pair<std::thread::id, std::string>> presses;  // the thread, and the workspace focused there
    auto tap = system->createTap(
        TapOptions::defaultTap, maskBit(EventTypes::keyDown),
        [&](EventType, Event&) {
            const std::scoped_lock lock(mutex);
            presses.emplace_back(std::this_thread::get_id(), desktop->model().focusedWorkspace);
            pressed.notify_all();
            return false;
        },
        *loop_);
    ASSERT_TRUE(tap);
    (*tap)->setCalledWhereRead(true);
    (*tap)->setSwallowable({.keyDowns = {superCtrlAltLeft}});
    system->sync();
    std::promise<std::thread::id> loopThread;
    loop_->perform([&] { loopThread.set_value(std::this_thread::get_id()); });
    const auto loopId = loopThread.get_future().get();

    for (const std::string workspace : {"2", "3", "1"}) {
        ASSERT_TRUE(session_->command("workspace " + workspace));
        type(superCtrlAltLeft);
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(pressed.wait_for(lock, std::chrono::seconds(30), [&] { return presses.size() == 3; }));
    std::vector<std::string> focused;
    for (const auto& [thread, workspace] : presses) {
        EXPECT_NE(thread, loopId);
        EXPECT_NE(thread, std::this_thread::get_id());
        focused.push_back(workspace);
    }
    EXPECT_EQ(focused, (std::vector<std::string>{"2", "3", "1"}));
}

TEST_F(SwayEventSystemTest, ACombinationTheConfigurationBindsIsHeldElsewhereAndStaysSways) {
    start("set $mod Mod4\nbindsym Mod4+Return exec true\nbindsym $mod+Shift+j exec true\n");
    if (!session_) return;
    auto system = makeSystem();
    Received received;
    auto tap = keyTap(*system, received, {superReturn, superShiftJ, superCtrlRight});
    system->sync();
    EXPECT_EQ(tap->heldElsewhere(), (Swallowable{.keyDowns = {superReturn, superShiftJ}}));

    type(superReturn);
    type(superShiftJ);
    type(superCtrlRight);
    ASSERT_TRUE(received.waitFor(superCtrlRight));
    ASSERT_TRUE(waitForBinding(ourCommand(superCtrlRight)));
    EXPECT_EQ(received.keyDowns(), std::vector{superCtrlRight});
    EXPECT_EQ(bindingCommands(), (std::vector<std::string>{"exec true", "exec true", ourCommand(superCtrlRight)}));
}

// After each way of giving a combination up, typing it runs no binding of ours.
TEST_F(SwayEventSystemTest, AGivenUpCombinationIsUnbound) {
    start();
    if (!session_) return;
    struct Case {
        const char* name;
        std::function<void(std::shared_ptr<TapPort>&)> giveUp;
    };
    const Case cases[] = {
        {"a changed declaration", [](auto& tap) { tap->setSwallowable({.keyDowns = {superCtrlRight}}); }},
        {"a disabled tap", [](auto& tap) { tap->setEnabled(false); }},
        {"a removed tap", [](auto& tap) { tap.reset(); }},
    };
    auto system = makeSystem();
    for (const auto& [name, giveUp] : cases) {
        SCOPED_TRACE(name);
        Received received;
        auto tap = keyTap(*system, received, {superCtrlAltLeft});
        // A second tap keeps a binding made, so the system has one to type after the given-up one.
        Received witness;
        auto other = keyTap(*system, witness, {superCtrlRight});
        system->sync();
        giveUp(tap);
        system->sync();

        const auto before = bindingCommands().size();
        type(superCtrlAltLeft);
        type(superCtrlRight);
        ASSERT_TRUE(witness.waitFor(superCtrlRight));
        ASSERT_TRUE(waitForBinding(ourCommand(superCtrlRight), before));
        const auto commands = bindingCommands();
        EXPECT_EQ(std::vector(commands.begin() + static_cast<std::ptrdiff_t>(before), commands.end()),
                  std::vector{ourCommand(superCtrlRight)});
        EXPECT_EQ(std::ranges::count(received.keyDowns(), superCtrlAltLeft), 0);
        // A delivery queued before the tap went may still run: it must find its receiver alive.
        tap.reset();
        drainLoop();
    }
}

TEST_F(SwayEventSystemTest, QuitReleasesEveryBindingEvenWithTapsStillHeld) {
    start("bindsym Mod4+F12 exec true\n");
    if (!session_) return;
    auto system = makeSystem();
    Received first, second;
    auto left = keyTap(*system, first, {superCtrlAltLeft});
    auto right = keyTap(*system, second, {superCtrlRight});
    system->sync();
    system.reset();
    // A tap its owner lets go after the system must not bind what the others still declare.
    left.reset();
    platform::testing::waitForAllWork();

    type(superCtrlAltLeft);
    type(superCtrlRight);
    type({.keyCode = *KeyCodeTable::functionKeyCode(12), .flags = Flags::command});
    ASSERT_TRUE(waitForBinding("exec true"));
    EXPECT_EQ(bindingCommands(), std::vector<std::string>{"exec true"});
    std::vector<std::string> remaining;
    std::error_code absent;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(records_ / "pellory", absent))
        remaining.push_back(entry.path().filename().string());
    EXPECT_EQ(remaining, std::vector<std::string>{}) << "the records remaining after quit";
}

TEST_F(SwayEventSystemTest, AStartAfterACrashTakesTheBindingsOver) {
    start();
    if (!session_) return;
    // What an instance that bound two combinations leaves when it ends without cleaning up: its
    // bindings in sway and its record. (A forked child cannot start threads under every sanitizer.)
    std::vector<std::string> left;
    for (const auto& combination : {superCtrlAltLeft, superCtrlRight}) {
        const auto combo = swayCombo(combination);
        ASSERT_TRUE(combo);
        ASSERT_TRUE(session_->command(bindCommand(combination, *combo)));
        left.push_back(combo->text);
    }
    // Killed: its pid now names another process (or none). An earlier version's record names no owner.
    const struct {
        const char* name;
        std::optional<RecordOwner> owner;
    } cases[] = {{"an owner gone", RecordOwner{.pid = 1, .startTime = 1}}, {"an earlier version's record", {}}};
    for (const auto& [name, owner] : cases) {
        SCOPED_TRACE(name);
        for (const auto& combination : {superCtrlAltLeft, superCtrlRight})
            ASSERT_TRUE(session_->command(bindCommand(combination, *swayCombo(combination))));
        ASSERT_TRUE(testing::offMainThread(
            [&] { return writeRecord(recordPath(records_, session_->ipcSocket()), left, owner); }));

        // The next declares only one of them.
        auto system = makeSystem();
        Received received;
        auto tap = keyTap(*system, received, {superCtrlRight});
        system->sync();

        const auto before = bindingCommands().size();
        type(superCtrlAltLeft);
        type(superCtrlRight);
        ASSERT_TRUE(received.waitFor(superCtrlRight));
        ASSERT_TRUE(waitForBinding(ourCommand(superCtrlRight), before));
        const auto commands = bindingCommands();
        EXPECT_EQ(std::vector(commands.begin() + static_cast<std::ptrdiff_t>(before), commands.end()),
                  std::vector{ourCommand(superCtrlRight)});
        EXPECT_EQ(received.keyDowns(), std::vector{superCtrlRight});
        tap.reset();
        system.reset();
        platform::testing::waitForAllWork();
    }
}

// A probe or a second launch starts the backend without the claim: whatever it does, and however
// often, the running copy's binding still fires, and what it holds is reported held elsewhere.
TEST_F(SwayEventSystemTest, ProbesAndSecondLaunchesLeaveTheRunningCopysBindings) {
    start();
    if (!session_) return;
    auto running = makeSystem();
    Received received;
    auto tap = keyTap(*running, received, {superCtrlAltLeft});
    running->sync();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            auto probe = makeSystem(nullptr, false);
            Received probed;
            // It may bind for itself what no one holds.
            auto probeTap = keyTap(*probe, probed, {superCtrlAltLeft, superCtrlRight});
            probe->sync();
            EXPECT_EQ(probeTap->heldElsewhere(), Swallowable{.keyDowns = {superCtrlAltLeft}});
            type(superCtrlRight);
            EXPECT_TRUE(probed.waitFor(superCtrlRight));
            probeTap.reset();
            probe.reset();
            platform::testing::waitForAllWork();
        }
        const auto before = std::ranges::count(received.keyDowns(), superCtrlAltLeft);
        type(superCtrlAltLeft);
        ASSERT_TRUE(received.waitFor(superCtrlAltLeft, before + 1));
        EXPECT_EQ(std::ranges::count(received.keyDowns(), superCtrlAltLeft), before + 1);
    }
    // The probe's own binding went with it. (Each round ran one binding of the probe's and one of
    // the running copy's; the session reads them as it waits.)
    ASSERT_TRUE(session_->waitUntil([&] { return bindingCommands().size() >= 6; }));
    const auto before = bindingCommands().size();
    type(superCtrlRight);
    type(superCtrlAltLeft);
    ASSERT_TRUE(waitForBinding(ourCommand(superCtrlAltLeft), before));
    const auto commands = bindingCommands();
    EXPECT_EQ(std::vector(commands.begin() + static_cast<std::ptrdiff_t>(before), commands.end()),
              std::vector{ourCommand(superCtrlAltLeft)});
    tap.reset();
    drainLoop();
}

// A copy that holds the claim leaves alone what a copy still running recorded (another install's).
TEST_F(SwayEventSystemTest, ARecordWhoseOwnerRunsIsNotTakenOver) {
    start();
    if (!session_) return;
    const auto combo = swayCombo(superCtrlAltLeft);
    ASSERT_TRUE(session_->command(bindCommand(superCtrlAltLeft, *combo)));
    const auto started = processStartTime(::getppid());
    ASSERT_TRUE(started);
    const RecordOwner owner{.pid = ::getppid(), .startTime = *started};
    const auto record = recordPath(records_, session_->ipcSocket());
    ASSERT_TRUE(testing::offMainThread([&] { return writeRecord(record, {combo->text}, owner); }));

    auto system = makeSystem();
    Received received;
    auto tap = keyTap(*system, received, {superCtrlAltLeft});
    system->sync();
    EXPECT_EQ(tap->heldElsewhere(), Swallowable{.keyDowns = {superCtrlAltLeft}});
    tap.reset();
    system.reset();
    platform::testing::waitForAllWork();

    type(superCtrlAltLeft);
    EXPECT_TRUE(waitForBinding(ourCommand(superCtrlAltLeft)));
    const auto kept = testing::offMainThread([&] { return readRecord(record); });
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->owner, owner);
}

// Sway's whole configuration is the user's: what an included file binds (found through a
// variable and a glob, or relative to the including file) stays sway's, before and after quit.
TEST_F(SwayEventSystemTest, AnIncludedFilesBindingIsHeldElsewhereAndSurvivesQuit) {
    namespace fs = std::filesystem;
    const auto extra = fs::temp_directory_path() / ("sway-included-" + std::to_string(::getpid()));
    fs::remove_all(extra);
    fs::create_directories(extra / "nested");
    std::ofstream(extra / "50-keys.conf") << "bindsym $mod+Return exec true\ninclude nested/*\n";
    std::ofstream(extra / "nested" / "more") << "bindsym Mod4+Ctrl+Right exec false\n";
    start("set $mod Mod4\nset $extra " + extra.string() + "\ninclude $extra/*.conf\n");
    if (!session_) {
        fs::remove_all(extra);
        return;
    }
    auto system = makeSystem();
    Received received;
    auto tap = keyTap(*system, received, {superReturn, superCtrlRight, superCtrlAltLeft});
    system->sync();
    EXPECT_EQ(tap->heldElsewhere(), (Swallowable{.keyDowns = {superReturn, superCtrlRight}}));
    tap.reset();
    system.reset();
    platform::testing::waitForAllWork();

    type(superReturn);
    type(superCtrlRight);
    EXPECT_TRUE(waitForBinding("exec false"));
    EXPECT_EQ(bindingCommands(), (std::vector<std::string>{"exec true", "exec false"}));
    fs::remove_all(extra);
}

// A keystroke action typing a combination we bind comes back as that binding's press, as the
// user's own would (sway's binding event says nothing of who typed it): the shortcut engine, which
// knows what was typed, takes it for ours.
TEST_F(SwayEventSystemTest, OurOwnKeystrokeOfABoundCombinationComesBackAsItsPress) {
    start();
    if (!session_) return;
    auto connection = wayland::Connection::open(session_->waylandDisplay(), session_->runtimeFolder());
    ASSERT_TRUE(connection) << connection.error();
    auto keyboard = wayland::VirtualKeyboard::open(*connection);
    ASSERT_TRUE(keyboard) << keyboard.error();
    auto system = makeSystem(nullptr, true, [keyboard = *keyboard](const Event& event) { keyboard->post(event); });
    Received received;
    auto tap = keyTap(*system, received, {superCtrlAltLeft, superCtrlRight});
    system->sync();

    Event down{.type = EventTypes::keyDown, .keyCode = superCtrlAltLeft.keyCode, .flags = superCtrlAltLeft.flags};
    Event up = down;
    up.type = EventTypes::keyUp;
    system->post(down);
    system->post(up);
    ASSERT_TRUE((*keyboard)->sync());
    ASSERT_TRUE(received.waitFor(superCtrlAltLeft));
    type(superCtrlRight);
    ASSERT_TRUE(received.waitFor(superCtrlRight));
    EXPECT_EQ(received.keyDowns(), (std::vector{superCtrlAltLeft, superCtrlRight}));
}

// Escape bound for a panel: its press comes to the tap and not to the terminal in front. Let go
// and typed on at once, as the selection bar does, it reaches the terminal, and so does the user's
// next Escape, which runs no binding of ours any more.
TEST_F(SwayEventSystemTest, AnEscapeLetGoAndTypedOnReachesTheTerminal) {
    start();
    if (!session_) return;
    auto terminal = testing::RawTerminal::start(
        [&](const std::vector<std::string>& arguments) { return session_->run("foot", arguments); },
        session_->runtimeFolder(), 2);
    ASSERT_TRUE(terminal) << "the terminal never said its line was raw";
    auto connection = wayland::Connection::open(session_->waylandDisplay(), session_->runtimeFolder());
    ASSERT_TRUE(connection) << connection.error();
    auto keyboard = wayland::VirtualKeyboard::open(*connection);
    ASSERT_TRUE(keyboard) << keyboard.error();
    auto system = makeSystem(nullptr, true, [keyboard = *keyboard](const Event& event) { keyboard->post(event); });
    Received received;
    auto tap = keyTap(*system, received, {escape});
    system->sync();
    ASSERT_TRUE(tap->heldElsewhere().isEmpty());
    const auto record = recordPath(records_, session_->ipcSocket());
    const auto held = testing::offMainThread([&] { return readRecord(record); });
    ASSERT_TRUE(held);
    EXPECT_EQ(held->combos, std::vector<std::string>{"09"});

    type(escape);
    ASSERT_TRUE(received.waitFor(escape));
    ASSERT_TRUE(waitForBinding(ourCommand(escape)));
    tap->setSwallowable({});
    for (const auto type : {EventTypes::keyDown, EventTypes::keyUp})
        system->post(Event{.type = type, .keyCode = escape.keyCode});
    system->sync();
    ASSERT_TRUE((*keyboard)->sync());
    type(escape);
    EXPECT_EQ(terminal->bytes(), "\x1b\x1b");
    EXPECT_EQ(received.keyDowns(), std::vector{escape});
    // Sway holds no binding of ours: the record of what we bound is gone with the last one.
    EXPECT_FALSE(std::filesystem::exists(record));
}

// A user's own Escape binding is sway's: nothing of ours is bound over it, and letting the tap go
// leaves it working.
TEST_F(SwayEventSystemTest, AnEscapeTheConfigurationBindsStaysSwaysAfterTheTapGoes) {
    start("bindsym Escape exec true\n");
    if (!session_) return;
    auto system = makeSystem();
    Received received;
    auto tap = keyTap(*system, received, {escape});
    system->sync();
    EXPECT_EQ(tap->heldElsewhere(), (Swallowable{.keyDowns = {escape}}));
    type(escape);
    ASSERT_TRUE(waitForBinding("exec true"));

    tap.reset();
    system->sync();
    type(escape);
    ASSERT_TRUE(waitForBinding("exec true", 1));
    EXPECT_EQ(bindingCommands(), (std::vector<std::string>{"exec true", "exec true"}));
    EXPECT_TRUE(received.keyDowns().empty());
}

// A reload drops what was bound over IPC and may bind combinations of its own.
TEST_F(SwayEventSystemTest, AReloadBindsOursAgainAndLeavesSwaysNewOnesToIt) {
    start();
    if (!session_) return;
    std::mutex mutex;
    std::condition_variable heldChanged;
    auto system = makeSystem();
    Received received;
    auto tap = keyTap(*system, received, {superCtrlRight, superReturn});
    system->sync();
    ASSERT_TRUE(tap->heldElsewhere().isEmpty());
    tap->setOnHeldElsewhereChanged([&] {
        std::lock_guard lock(mutex);
        heldChanged.notify_all();
    });
    {
        // The session's configuration file, beside its runtime folder.
        std::ofstream config(session_->runtimeFolder().parent_path() / "config", std::ios::app);
        config << "bindsym Mod4+Return exec true\n";
    }
    ASSERT_TRUE(session_->command("reload"));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(heldChanged.wait_for(lock, std::chrono::seconds(30), [&] {
            return tap->heldElsewhere() == Swallowable{.keyDowns = {superReturn}};
        }));
    }
    system->sync();

    type(superReturn);
    type(superCtrlRight);
    ASSERT_TRUE(received.waitFor(superCtrlRight));
    ASSERT_TRUE(waitForBinding(ourCommand(superCtrlRight)));
    EXPECT_EQ(bindingCommands(), (std::vector<std::string>{"exec true", ourCommand(superCtrlRight)}));
    EXPECT_EQ(received.keyDowns(), std::vector{superCtrlRight});
}

TEST_F(SwayEventSystemTest, MouseAndListenOnlyTapsGoToTheInputDevicesAndSayWhyNot) {
    start();
    if (!session_) return;
    auto system = makeSystem(std::make_shared<UnavailableEventSystem>(
        TapCreationError{"no keyboard or mouse can be read", TapCreationError::Kind::permissionMissing}));
    const std::pair<TapOptions, std::uint64_t> needsDevices[] = {
        {TapOptions::listenOnly, maskBit(EventTypes::keyDown)},
        {TapOptions::defaultTap, maskBit(EventTypes::rightMouseDown)},
    };
    for (const auto& [options, mask] : needsDevices) {
        const auto tap = system->createTap(
            options, mask, [](EventType, Event&) { return true; }, *loop_);
        ASSERT_FALSE(tap);
        EXPECT_EQ(tap.error().kind, TapCreationError::Kind::permissionMissing);
        EXPECT_TRUE(tap.error().description().ends_with("no keyboard or mouse can be read."))
            << tap.error().description();
    }
    EXPECT_FALSE(system->canPostEvents());
    EXPECT_TRUE(system->whyCannotPost());
}

// sway tells no program of a window drag, so snapping reads the input devices; where none can be
// read it does not start, and says why rather than claiming to run.
TEST_F(SwayEventSystemTest, SnappingWithoutTheInputDevicesIsUnavailableAndSaysWhy) {
    start();
    if (!session_) return;
    const auto noDevices = records_ / "input";
    std::filesystem::create_directories(noDevices);
    auto system = makeSystem(deviceEvents(noDevices, records_ / "uinput"));
    EXPECT_FALSE(system->observeWindowDrags([](const WindowDrag&) {})) << "sway tells no drags";
    platform::testing::SimPlatform sim;
    install(Backends{.events = system});
    WindowSnapper snapper(std::make_shared<WindowManager>());
    const auto started = snapper.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().description(),
              "Could not create the event tap: on sway only the compositor reads the keyboard, and watching every "
              "key or the mouse needs the input devices, which are unavailable: there are no input devices in " +
                  noDevices.string() + ".");
    EXPECT_FALSE(snapper.isRunning());
}

// A stand-in for the compositor's IPC socket: every request is answered as sway would with
// nothing bound and an empty configuration, and each command it is asked to run is written down.
class StandInSway {
public:
    explicit StandInSway(const std::filesystem::path& socket) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket.c_str(), std::min(socket.native().size(), sizeof address.sun_path - 1));
        ready_ = listener_ >= 0 &&
                 ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, 8) == 0 && ::pipe2(wake_, O_CLOEXEC) == 0;
        if (ready_) thread_ = std::thread([this] { serve(); });
    }
    ~StandInSway() {
        if (thread_.joinable()) {
            (void)::write(wake_[1], "x", 1);
            thread_.join();
        }
        for (const int fd : {listener_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }
    bool ready() const { return ready_; }
    std::vector<std::string> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }

private:
    void serve() {
        std::map<int, std::string> clients;  // each connection's unread bytes
        for (;;) {
            std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const auto& [fd, buffer] : clients) watched.push_back({fd, POLLIN, 0});
            if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) break;
            if (watched[0].revents != 0) break;
            if (watched[1].revents & POLLIN)
                if (const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); client >= 0)
                    clients.emplace(client, std::string());
            for (std::size_t i = 2; i < watched.size(); ++i) {
                if (watched[i].revents == 0) continue;
                const int fd = watched[i].fd;
                char bytes[4096];
                const auto got = ::recv(fd, bytes, sizeof bytes, 0);
                auto& buffer = clients[fd];
                if (got > 0) buffer.append(bytes, static_cast<std::size_t>(got));
                bool open = got > 0;
                while (open) {
                    auto frame = takeFrame(buffer);
                    if (!frame || !*frame) {
                        open = frame.has_value();
                        break;
                    }
                    const auto reply = encodeFrame((*frame)->type, answer(**frame));
                    open = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size());
                }
                if (!open) {
                    ::close(fd);
                    clients.erase(fd);
                }
            }
        }
        for (const auto& [fd, buffer] : clients) ::close(fd);
    }
    std::string answer(const Frame& frame) {
        switch (static_cast<Message>(frame.type)) {
        case Message::runCommand: {
            std::lock_guard lock(mutex_);
            commands_.push_back(frame.payload);
            return R"([{"success":true}])";
        }
        case Message::subscribe: return R"({"success":true})";
        case Message::getConfig: return R"({"config":""})";
        default: return "{}";
        }
    }

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    bool ready_ = false;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
};

// Whatever a record holds, a start unbinds only the combinations it could have bound itself,
// from a record no one else could have written: a line is a command to the compositor.
TEST(SwayBindingRecordTakeOver, OnlyOurOwnCombinationsAreEverUnbound) {
    namespace fs = std::filesystem;
    const auto folder = fs::temp_directory_path() / ("sway-stand-in-" + std::to_string(::getpid()));
    const auto socket = folder / "ipc.sock";
    const auto records = folder / "runtime";
    const auto record = recordPath(records, socket);
    const auto sameUser = [] {};
    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::function<void()> change;
        std::vector<std::string> sent;
    } cases[] = {
        {"our own combinations",
         {"Mod4+F12", "Mod4+Mod1+Ctrl+Left", "Mod4+Shift+j", "Mod1+minus", "Mod4+Return", "Mod4+Mod1+Ctrl+113",
          "Mod4+96"},
         sameUser,
         {"unbindsym Mod4+F12", "unbindsym Mod4+Mod1+Ctrl+Left", "unbindsym Mod4+Shift+j", "unbindsym Mod1+minus",
          "unbindsym Mod4+Return", "unbindcode Mod4+Mod1+Ctrl+113", "unbindcode Mod4+96"}},
        {"commands joined to a combination",
         {"Mod4+F12;exit", "Mod4+F12;[app_id=\"victim\"]kill", "Mod4+F12,exit", "Mod4+F12 exec x",
          std::string("Mod4+F12\0exit", 13), "Mod4+Return"},
         sameUser,
         {"unbindsym Mod4+Return"}},
        {"texts we never write",
         {"exit", "mod4+f12", "Ctrl+Mod4+F12", "Mod4+Mod4+F12", "Mod4+", "+F12", "Mod4+plus", "Mod4+Left+Right",
          "Super+F12", "Mod4+NoSymbolAtAll", "Mod4+F12\texit", "Mod4+0096", "Mod4+96x", "Mod4+08", "Mod4+99999",
          "Mod4+96;exit"},
         sameUser,
         {}},
        {"a record folder others can change",
         {"Mod4+F12"},
         [&] { fs::permissions(record.parent_path(), fs::perms::others_write, fs::perm_options::add); },
         {}},
        {"a record others can change",
         {"Mod4+F12"},
         [&] { fs::permissions(record, fs::perms::group_write, fs::perm_options::add); },
         {}},
        {"a record of another user",
         {"Mod4+F12"},
         [&] {
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(record.c_str(), 65534, 65534), 0);
             } else {
                 // Only root can give a file away; a symbolic link is as foreign.
                 fs::rename(record, folder / "elsewhere");
                 fs::create_symlink(folder / "elsewhere", record);
             }
         },
         {}},
        {"a record that is a symbolic link",
         {"Mod4+F12"},
         [&] {
             fs::rename(record, folder / "elsewhere");
             fs::create_symlink(folder / "elsewhere", record);
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        StandInSway sway(socket);
        ASSERT_TRUE(sway.ready());
        ASSERT_TRUE(testing::offMainThread([&] { return writeRecord(record, c.lines); }));
        c.change();
        auto ipc = SwayIpc::connect(socket);
        ASSERT_TRUE(ipc) << ipc.error();
        {
            const auto system = std::make_shared<SwayEventSystem>(*ipc, records, nullptr, nullptr);
            system->claimCompositorState();
            system->sync();
            EXPECT_EQ(sway.commands(), c.sent);
        }
        platform::testing::waitForAllWork();
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace pellory::platform::sway
