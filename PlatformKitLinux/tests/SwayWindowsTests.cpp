// The sway window backends against a private headless compositor running foot.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "ActionKit/WindowManager.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/SwaySession.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/SystemBackends.h"
#include "PlatformKitLinux/evdev/InputTranslation.h"
#include "PlatformKitLinux/sway/SwayAccessibility.h"
#include "PlatformKitLinux/sway/SwayDesktop.h"
#include "PlatformKitLinux/sway/SwayScreens.h"
#include "PlatformKitLinux/sway/SwaySessionEvents.h"
#include "PlatformKitLinux/sway/SwayWorkspace.h"
#include "PlatformKitLinux/tests/InputEvents.h"
#include "PlatformKitLinux/wayland/Connection.h"
#include "PlatformKitLinux/workspace/LinuxWorkspace.h"

namespace pellory::platform::sway {
namespace {

using testing::offMainThread;
using testing::RunningProcess;
using testing::SwaySession;

constexpr auto modelBound = std::chrono::seconds(30);

// Logind's part is not under test: it never fires.
class QuietSessionEvents final : public SessionEvents {
public:
    platform::Connection observeWillSleep(std::function<void()>) override { return {}; }
    platform::Connection observeDidWake(std::function<void()>) override { return {}; }
    platform::Connection observeWillPowerOff(std::function<void()>) override { return {}; }
    platform::Connection observeDidActivateApplication(
        std::function<void(std::optional<RunningApplication>)>) override {
        return {};
    }
};

// A view's frame in the compositor's tree, with its title bar.
x11::Box frameInTree(const nlohmann::json& node) {
    const auto rect = node.value("rect", nlohmann::json::object());
    const int title = node.value("deco_rect", nlohmann::json::object()).value("height", 0);
    return x11::Box{rect.value("x", 0), rect.value("y", 0) - title, rect.value("width", 0),
                    rect.value("height", 0) + title};
}

class SwayWindows : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // Outer gaps keep the top of the output from windows, as a bar does. Without borders a
        // window's size is its program's, so a foot that starts at its tiled size has nothing
        // late to commit that could undo a resize.
        session_ = SwaySession::start(&why, 1600, 1000, "gaps top 40\ndefault_border none");
        if (!session_) GTEST_SKIP() << why;
        auto ipc = SwayIpc::connect(session_->ipcSocket());
        ASSERT_TRUE(ipc) << ipc.error();
        ipc_ = *ipc;
    }

    // The backends over the session, read once the windows the test opened are there.
    void startBackends() {
        desktop_ = std::make_shared<SwayDesktop>(ipc_);
        work_.runAll();
        ASSERT_TRUE(desktop_->isLoaded());
        workspace_ = std::make_shared<SwayWorkspace>(std::make_shared<LinuxWorkspace>(), desktop_);
        accessibility_ = std::make_shared<SwayAccessibility>(desktop_);
        screens_ = std::make_shared<SwayScreens>(desktop_);
    }

    // As the program does: the outputs' changes sway's IPC does not tell come from Wayland. The
    // readings they cause ask the compositor whenever Wayland's word comes, so a test that counts
    // requests does not follow them.
    void followOutputs() {
        auto connection = wayland::Connection::open(session_->waylandDisplay(), session_->runtimeFolder());
        ASSERT_TRUE(connection) << connection.error();
        wayland_ = *connection;
        desktop_->followOutputs(*wayland_);
    }

    // A foot window with this app id, running until the test ends.
    std::optional<nlohmann::json> openFoot(const std::string& appId) {
        programs_.push_back(
            session_->run("foot", {"--app-id", appId, "--window-size-pixels=1600x960", "sleep", "600"}));
        return session_->waitForView([&](const nlohmann::json& view) { return view.value("app_id", "") == appId; });
    }

    bool waitForFocus(const std::string& appId) {
        return desktop_->waitUntil(
            [&](const DesktopModel& model) { return model.focusedView() && model.focusedView()->appId == appId; },
            modelBound);
    }

    // The window's frame as the backend reads it, in the layout's pixels, and whether reading it
    // asked the compositor.
    struct Reading {
        std::optional<x11::Box> frame;
        bool asked = false;
    };
    Reading read(const std::string& appId) {
        const auto model = desktop_->model();
        const auto found = std::ranges::find(model.views, appId, &View::appId);
        if (found == model.views.end()) return {};
        AXElement window = AXElement::application(found->pid);
        window.windowNumber = static_cast<std::uint64_t>(found->id);
        const auto asked = ipc_->requestCount();
        const auto frame = offMainThread([&] { return accessibility_->frame(window); });
        Reading reading;
        reading.asked = ipc_->requestCount() != asked;
        if (frame)
            reading.frame = x11::Box{static_cast<int>(frame->origin.x), static_cast<int>(frame->origin.y),
                                     static_cast<int>(frame->size.width), static_cast<int>(frame->size.height)};
        return reading;
    }

    // Where the tree has the window. A floating window takes whatever size its program draws, which
    // the compositor reports to nobody (foot may still draw the size it was given before), so only
    // its place is compared; a tiled one's whole frame is the layout's.
    std::optional<x11::Box> inTree(const std::string& appId, const std::optional<x11::Box>& read = std::nullopt) {
        for (const auto& view : session_->views())
            if (view.value("app_id", "") == appId) {
                auto frame = frameInTree(view);
                if (read && view.value("type", "") == "floating_con") {
                    frame.width = read->width;
                    frame.height = read->height;
                }
                return frame;
            }
        return std::nullopt;
    }

    // The backend reads what the compositor's tree holds, asking it only when `mayAsk`.
    void expectTrue(const std::string& appId, bool mayAsk) {
        SCOPED_TRACE(appId);
        const auto reading = read(appId);
        ASSERT_TRUE(reading.frame);
        EXPECT_EQ(*reading.frame, inTree(appId, reading.frame));
        if (!mayAsk) {
            EXPECT_FALSE(reading.asked);
        }
    }

    // Moves the window by the backend a little from where the backend reads it, so a frame read
    // wrong puts it in the wrong place.
    void nudge(const std::string& appId) {
        SCOPED_TRACE("nudging " + appId);
        const auto from = read(appId).frame;
        ASSERT_TRUE(from);
        const auto model = desktop_->model();
        const auto found = std::ranges::find(model.views, appId, &View::appId);
        ASSERT_NE(found, model.views.end());
        AXElement window = AXElement::application(found->pid);
        window.windowNumber = static_cast<std::uint64_t>(found->id);
        const x11::Box to{from->x + 16, from->y + 8, 640, 480};
        const auto placed = offMainThread([&] {
            return accessibility_->setFrame(window,
                                            Rect{{double(to.x), double(to.y)}, {double(to.width), double(to.height)}});
        });
        ASSERT_TRUE(placed) << placed.error().description();
        EXPECT_EQ(inTree(appId, to), to);
        // The reading the move queued.
        work_.runAll();
    }

    testing::ManualWork work_{{SwayDesktop::queueLabel}};
    std::unique_ptr<SwaySession> session_;
    std::shared_ptr<SwayIpc> ipc_;
    std::vector<std::unique_ptr<RunningProcess>> programs_;
    std::shared_ptr<wayland::Connection> wayland_;
    std::shared_ptr<SwayDesktop> desktop_;
    std::shared_ptr<SwayWorkspace> workspace_;
    std::shared_ptr<SwayAccessibility> accessibility_;
    std::shared_ptr<SwayScreens> screens_;
};

TEST_F(SwayWindows, LayoutFloatsATiledWindowOnTheLeftHalfOfTheUsableArea) {
    const auto opened = openFoot("left");
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->value("type", ""), "con");  // tiled, the whole usable area
    startBackends();
    ASSERT_TRUE(waitForFocus("left"));

    const auto screens = screens_->screens();
    ASSERT_EQ(screens.size(), 1U);
    const Rect visible = screens[0].visibleFrame;
    EXPECT_LT(visible.size.height, 1000);
    const double primaryHeight = screens[0].frame.size.height;
    const Rect leftHalf{{visible.origin.x, primaryHeight - (visible.origin.y + visible.size.height)},
                        {visible.size.width / 2, visible.size.height}};

    const auto pid = workspace_->frontmostProcessIdentifier();
    ASSERT_TRUE(pid);
    const auto result = offMainThread([&]() -> AXResult<Rect> {
        const auto window = accessibility_->focusedWindow(AXElement::application(*pid));
        if (!window) return std::unexpected(window.error());
        if (auto placed = accessibility_->setFrame(*window, leftHalf); !placed) return std::unexpected(placed.error());
        const auto position = accessibility_->position(*window);
        const auto size = accessibility_->size(*window);
        if (!position || !size) return std::unexpected(AXError{});
        // The frame read whole is the same, for at most one reading of the tree.
        const auto asked = ipc_->requestCount();
        const auto frame = accessibility_->frame(*window);
        EXPECT_LE(ipc_->requestCount(), asked + 1);
        EXPECT_EQ(frame.value_or(Rect{}), (Rect{*position, *size}));
        return Rect{*position, *size};
    });
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(*result, leftHalf);

    const auto moved =
        session_->waitForView([](const nlohmann::json& view) { return view.value("app_id", "") == "left"; });
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->value("type", ""), "floating_con");
    EXPECT_EQ(frameInTree(*moved),
              (x11::Box{static_cast<int>(leftHalf.origin.x), static_cast<int>(leftHalf.origin.y),
                        static_cast<int>(leftHalf.size.width), static_cast<int>(leftHalf.size.height)}));
}

TEST_F(SwayWindows, FramesComeFromTheModelAndStayTrueThroughFocusWorkspaceOutputAndClosing) {
    for (const char* appId : {"one", "two", "three"}) ASSERT_TRUE(openFoot(appId));
    startBackends();
    ASSERT_TRUE(waitForFocus("three"));
    for (const char* appId : {"one", "two", "three"}) expectTrue(appId, false);

    // Floated by the move, it leaves the others more room; the reading after the move knows it.
    nudge("three");
    for (const char* appId : {"one", "two", "three"}) expectTrue(appId, false);

    // The focus moves nothing.
    ASSERT_TRUE(session_->command("[app_id=one] focus"));
    ASSERT_TRUE(waitForFocus("one"));
    for (const char* appId : {"one", "two", "three"}) expectTrue(appId, false);
    nudge("one");
    expectTrue("two", false);

    // A window opening beside a tiled one, and closing again, lays it out anew each time.
    ASSERT_TRUE(openFoot("four"));
    ASSERT_TRUE(waitForFocus("four"));
    expectTrue("two", true);
    ASSERT_TRUE(session_->command("[app_id=four] kill"));
    ASSERT_TRUE(desktop_->waitUntil(
        [](const DesktopModel& model) {
            return std::ranges::find(model.views, std::string("four"), &View::appId) == model.views.end();
        },
        modelBound));
    expectTrue("two", true);
    nudge("two");
    expectTrue("one", false);

    // Another workspace shown and left moves nothing on this one.
    ASSERT_TRUE(session_->command("workspace 2"));
    ASSERT_TRUE(openFoot("five"));
    ASSERT_TRUE(waitForFocus("five"));
    nudge("five");
    ASSERT_TRUE(session_->command("workspace 1"));
    ASSERT_TRUE(
        desktop_->waitUntil([](const DesktopModel& model) { return model.focusedWorkspace == "1"; }, modelBound));
    for (const char* appId : {"one", "two", "three"}) expectTrue(appId, false);

    // A new output, and a window moved onto it.
    ASSERT_TRUE(session_->command("create_output"));
    ASSERT_TRUE(desktop_->waitUntil([](const DesktopModel& model) { return model.outputs.size() == 2; }, modelBound));
    expectTrue("two", true);
    ASSERT_TRUE(session_->command("[app_id=two] move container to output right"));
    ASSERT_TRUE(desktop_->waitUntil(
        [](const DesktopModel& model) {
            const auto found = std::ranges::find(model.views, std::string("two"), &View::appId);
            return found != model.views.end() && !found->frameKnown;
        },
        modelBound));
    expectTrue("two", true);
    EXPECT_GE(read("two").frame.value_or(x11::Box{}).x, 1600);
    nudge("two");
    for (const char* appId : {"one", "two"}) expectTrue(appId, false);
}

// The thread that reads a shortcut's binding must not wait: there a move is sent only from what the
// model keeps and is not waited for, and the next move waits for its answer; a frame the model does
// not know is missed there without a request, for the caller to move where it may wait.
TEST_F(SwayWindows, AMoveFromWhatIsKeptIsSentWithoutWaiting) {
    ASSERT_TRUE(openFoot("kept"));
    startBackends();
    ASSERT_TRUE(waitForFocus("kept"));
    const auto model = desktop_->model();
    const auto found = std::ranges::find(model.views, std::string("kept"), &View::appId);
    ASSERT_NE(found, model.views.end());
    AXElement window = AXElement::application(found->pid);
    window.windowNumber = static_cast<std::uint64_t>(found->id);
    const auto rect = [](const x11::Box& box) {
        return Rect{{double(box.x), double(box.y)}, {double(box.width), double(box.height)}};
    };
    const x11::Box to{120, 80, 640, 480};

    desktop_->forgetFrames();
    auto asked = ipc_->requestCount();
    offMainThread([&] {
        const KeptAnswersOnly kept;
        EXPECT_FALSE(accessibility_->frame(window).has_value());
        EXPECT_TRUE(kept.missed());
    });
    EXPECT_EQ(ipc_->requestCount(), asked);
    expectTrue("kept", true);

    asked = ipc_->requestCount();
    // Stopped, sway cannot answer the first move before the second is asked.
    ASSERT_EQ(::kill(session_->compositorPid(), SIGSTOP), 0);
    offMainThread([&] {
        const KeptAnswersOnly kept;
        EXPECT_TRUE(accessibility_->frame(window).has_value());
        EXPECT_TRUE(accessibility_->setFrame(window, rect(to)).has_value());
        EXPECT_FALSE(kept.missed());
        // One move at a time: a second waits for the first one's answer elsewhere.
        EXPECT_FALSE(accessibility_->setFrame(window, rect({0, 40, 800, 960})).has_value());
        EXPECT_TRUE(kept.missed());
    });
    ASSERT_EQ(::kill(session_->compositorPid(), SIGCONT), 0);
    EXPECT_EQ(ipc_->requestCount(), asked);
    offMainThread([&] { accessibility_->awaitSentChanges(modelBound); });
    EXPECT_EQ(inTree("kept", to), to);
    // The reading the answer queued: the next move's frame is known again.
    work_.runAll();
    expectTrue("kept", false);
}

// A shortcut's window command is carried out on the thread that read it when the model keeps all it
// needs, without a request on the connection that waits for answers; one missed there (a frame not
// known) goes to the window queue, which reads the tree and moves the window.
TEST_F(SwayWindows, AWindowCommandMissedWhereReadIsDoneOnTheWindowQueue) {
    ASSERT_TRUE(openFoot("commanded"));
    startBackends();
    ASSERT_TRUE(waitForFocus("commanded"));
    platform::testing::SimPlatform sim;
    install(Backends{.accessibility = accessibility_, .workspace = workspace_, .screens = screens_});
    const auto windows = std::make_shared<WindowManager>();
    const auto lies = [&](int x, int width) {
        const auto frame = inTree("commanded");
        return frame && frame->x == x && frame->y == 40 && frame->width == width && frame->height == 960;
    };

    desktop_->forgetFrames();
    auto asked = ipc_->requestCount();
    offMainThread([&] {
        windows->applyToFrontmost(WindowCommand::leftHalf);
        windows->waitUntilIdle();
    });
    EXPECT_GE(ipc_->requestCount(), asked + 2);
    EXPECT_TRUE(lies(0, 800));
    work_.runAll();

    asked = ipc_->requestCount();
    offMainThread([&] {
        windows->applyToFrontmost(WindowCommand::rightHalf);
        windows->waitUntilIdle();
    });
    EXPECT_EQ(ipc_->requestCount(), asked);
    EXPECT_TRUE(lies(800, 800));
    work_.runAll();
}

TEST_F(SwayWindows, FrontmostFollowsFocusWithoutAskingAndReportsEachActivation) {
    const auto first = openFoot("first");
    const auto second = openFoot("second");
    ASSERT_TRUE(first && second);
    startBackends();
    ASSERT_TRUE(waitForFocus("second"));
    ManualMainLoop loop;
    SwaySessionEvents events(std::make_shared<QuietSessionEvents>(), workspace_, desktop_);
    std::vector<ProcessID> activated;
    auto connection = events.observeDidActivateApplication([&](std::optional<RunningApplication> application) {
        activated.push_back(application ? application->processIdentifier : 0);
    });

    const auto asked = ipc_->requestCount();
    std::vector<ProcessID> frontmost;
    for (const auto* view : {&*first, &*second, &*first}) {
        ASSERT_TRUE(session_->command("[con_id=" + std::to_string(view->value("id", 0)) + "] focus"));
        ASSERT_TRUE(waitForFocus(view->value("app_id", "")));
        const auto application = workspace_->frontmostApplication();
        ASSERT_TRUE(application);
        EXPECT_TRUE(application->isActive);
        frontmost.push_back(application->processIdentifier);
    }
    EXPECT_EQ(ipc_->requestCount(), asked);
    const ProcessID firstPid = first->value("pid", 0);
    const ProcessID secondPid = second->value("pid", 0);
    EXPECT_EQ(frontmost, (std::vector<ProcessID>{firstPid, secondPid, firstPid}));

    platform::testing::waitForAllWork();
    loop.runUntilIdle();
    EXPECT_EQ(activated, (std::vector<ProcessID>{firstPid, secondPid, firstPid}));
}

TEST_F(SwayWindows, ClipboardOwnerIsTheProgramFocusedWhenItChanged) {
    const auto first = openFoot("first");
    const auto second = openFoot("second");
    ASSERT_TRUE(first && second);
    startBackends();
    ASSERT_TRUE(waitForFocus("second"));
    EXPECT_FALSE(offMainThread([&] { return workspace_->clipboardOwner(); }));

    workspace_->noteClipboardChanged();
    ASSERT_TRUE(session_->command("[app_id=first] focus"));
    ASSERT_TRUE(waitForFocus("first"));
    const auto owner = offMainThread([&] { return workspace_->clipboardOwner(); });
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->processIdentifier, second->value("pid", 0));
}

TEST_F(SwayWindows, OnScreenWindowsAreTheShownWorkspacesViewsFrontFirst) {
    const auto left = openFoot("left");
    const auto right = openFoot("right");
    ASSERT_TRUE(session_->command("workspace 2"));
    ASSERT_TRUE(openFoot("hidden"));
    ASSERT_TRUE(session_->command("workspace 1"));
    ASSERT_TRUE(left && right);
    startBackends();
    ASSERT_TRUE(waitForFocus("right"));

    const auto windows = offMainThread([&] { return workspace_->onScreenWindows(); });
    ASSERT_EQ(windows.size(), 2U);
    EXPECT_EQ(windows[0].number, right->value("id", 0U));
    EXPECT_EQ(windows[0].ownerPID, right->value("pid", 0));
    EXPECT_EQ(windows[1].number, left->value("id", 0U));
    // Side by side below the gap, in screen space (y up from the bottom).
    EXPECT_EQ(windows[0].bounds, (Rect{{800, 0}, {800, 960}}));
    EXPECT_EQ(windows[1].bounds, (Rect{{0, 0}, {800, 960}}));
}

TEST_F(SwayWindows, AnOutputAddedLaterIsAScreenAndTheFocusedOneIsMain) {
    ASSERT_TRUE(openFoot("first"));
    startBackends();
    ASSERT_EQ(screens_->screens().size(), 1U);
    ASSERT_TRUE(session_->command("create_output"));
    ASSERT_TRUE(desktop_->waitUntil([](const DesktopModel& model) { return model.outputs.size() == 2; }, modelBound));
    const auto screens = screens_->screens();
    ASSERT_EQ(screens.size(), 2U);
    EXPECT_EQ(screens[0].frame, (Rect{{0, 0}, {1600, 1000}}));
    EXPECT_EQ(screens_->mainScreen(), screens[0]);

    ASSERT_TRUE(session_->command("focus output right"));
    ASSERT_TRUE(desktop_->waitUntil(
        [&](const DesktopModel& model) {
            const Output* focused = model.focusedOutput();
            return focused && focused->frame.x >= 1600;
        },
        modelBound));
    EXPECT_EQ(screens_->mainScreen(), screens[1]);
}

// sway 1.7 sends no output events, and no workspace event follows a change of an output's mode,
// place or scale once it is there: the model still takes each one.
TEST_F(SwayWindows, AnOutputsModePlaceAndScaleChangedLaterReachTheScreens) {
    ASSERT_TRUE(openFoot("first"));
    startBackends();
    followOutputs();
    ASSERT_TRUE(session_->command("create_output"));
    ASSERT_TRUE(desktop_->waitUntil([](const DesktopModel& model) { return model.outputs.size() == 2; }, modelBound));
    const x11::Box first{0, 0, 1600, 1000};
    const struct {
        std::string command;
        x11::Box second;
    } changes[] = {
        {"mode 1280x720", {1600, 0, 1280, 720}},
        {"position 0 1000", {0, 1000, 1280, 720}},
        {"scale 2", {0, 1000, 640, 360}},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.command);
        ASSERT_TRUE(session_->command("output HEADLESS-2 " + change.command));
        const bool taken = desktop_->waitUntil(
            [&](const DesktopModel& model) {
                return model.outputs.size() == 2 && model.outputs[0].frame == first &&
                       model.outputs[1].frame == change.second;
            },
            modelBound);
        std::string frames;
        for (const auto& output : desktop_->model().outputs)
            frames += " " + output.name + " " + std::to_string(output.frame.x) + "," + std::to_string(output.frame.y) +
                      " " + std::to_string(output.frame.width) + "x" + std::to_string(output.frame.height);
        ASSERT_TRUE(taken) << "the model has" << frames;
    }
    const auto screens = screens_->screens();
    ASSERT_EQ(screens.size(), 2U);
    // Below the first output, in screen space (y up from the primary's bottom).
    EXPECT_EQ(screens[1].frame, (Rect{{0, -360}, {640, 360}}));
}

// sway tells no program where its pointer is: the input devices' motion is kept within the outputs
// it reports, measured as pointer positions are (top left, y down), whatever their sizes.
TEST_F(SwayWindows, ThePointerIsKeptWithinTheOutputsSwayReports) {
    ASSERT_TRUE(openFoot("first"));
    startBackends();
    followOutputs();
    ASSERT_TRUE(session_->command("create_output"));
    // Its workspace's event has been taken: the mode and place set next come with none.
    ASSERT_TRUE(desktop_->waitUntil([](const DesktopModel& model) { return model.outputs.size() == 2; }, modelBound));
    ASSERT_TRUE(session_->command("output HEADLESS-2 mode 1280x720 position 1600 0"));
    ASSERT_TRUE(desktop_->waitUntil(
        [](const DesktopModel& model) {
            return model.outputs.size() == 2 && model.outputs[1].frame.width == 1280 &&
                   model.outputs[1].frame.x == 1600;
        },
        modelBound));
    const auto area = pointerArea(screens_->screens());
    EXPECT_EQ(area, (std::vector<Rect>{{{0, 0}, {1600, 1000}}, {{1600, 0}, {1280, 720}}}));

    evdev::InputTranslator translator;
    translator.setPointerArea([&] { return pointerArea(screens_->screens()); });
    for (const auto& input :
         {evdev::inputevents::rel(REL_X, 5000), evdev::inputevents::rel(REL_Y, 5000), evdev::inputevents::syn()})
        translator.translate(input);
    EXPECT_EQ(translator.pointer(), (Point{2879, 719}));
}

TEST_F(SwayWindows, QuitAsksEveryWindowOfTheProgramToClose) {
    // One foot server shows both windows: one program, two views.
    const auto socket = session_->runtimeFolder() / "foot-server.sock";
    programs_.push_back(session_->run("foot", {"--server=" + socket.string()}));
    ASSERT_TRUE(programs_.back()->waitForError("accepting connections"));
    for (const char* appId : {"served-1", "served-2"})
        programs_.push_back(
            session_->run("footclient", {"--server-socket=" + socket.string(), "--app-id", appId, "sleep", "600"}));
    const auto other = openFoot("other");
    ASSERT_TRUE(other);
    const auto served =
        session_->waitForView([](const nlohmann::json& view) { return view.value("app_id", "") == "served-1"; });
    ASSERT_TRUE(served && session_->waitForView(
                              [](const nlohmann::json& view) { return view.value("app_id", "") == "served-2"; }));
    const ProcessID server = served->value("pid", 0);
    startBackends();

    EXPECT_FALSE(workspace_->terminate(workspace_->ownProcessIdentifier()));
    EXPECT_FALSE(workspace_->terminate(999999));
    ASSERT_TRUE(workspace_->terminate(server));
    work_.runAll();
    ASSERT_TRUE(session_->waitUntil([&] {
        for (const auto& view : session_->views())
            if (view.value("pid", 0) == server) return false;
        return true;
    }));
    std::vector<std::string> left;
    for (const auto& view : session_->views()) left.push_back(view.value("app_id", ""));
    EXPECT_EQ(left, std::vector<std::string>{"other"});
}

TEST_F(SwayWindows, ActivateBringsTheProgramsLatestWindowForward) {
    const auto first = openFoot("first");
    const auto second = openFoot("second");
    ASSERT_TRUE(first && second);
    startBackends();
    ASSERT_TRUE(waitForFocus("second"));

    const ProcessID firstPid = first->value("pid", 0);
    EXPECT_FALSE(offMainThread([&] { return workspace_->activate(999999); }));
    ASSERT_TRUE(offMainThread([&] { return workspace_->activate(firstPid); }));
    // It answers once sway says the view has the focus: a window command right after it (which
    // acts on the frontmost program) acts on the activated one.
    EXPECT_EQ(workspace_->frontmostProcessIdentifier(), firstPid);
    ASSERT_TRUE(waitForFocus("first"));
    const auto focused = session_->waitForView([](const nlohmann::json& view) { return view.value("focused", false); });
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->value("app_id", ""), "first");
}

// Debian's three foot entries run one executable. A plain foot on another workspace is foot's
// (not its server's): Launch or activate finds it running and brings it forward, starting no
// second one, and a copy made in it is named Foot. A foot server's window with footclient's
// app_id is footclient's.
TEST_F(SwayWindows, LaunchOrActivateFindsARunningFootOnAnotherWorkspaceByItsEntry) {
    testing::TemporaryHome home;
    const std::string foot = "Type=Application\nIcon=foot\nTerminal=false\nCategories=System;TerminalEmulator;\n";
    testing::writeFixtureFile(home.path() / "share/applications/foot.desktop",
                              "[Desktop Entry]\n" + foot + "Exec=foot\nName=Foot\n");
    testing::writeFixtureFile(home.path() / "share/applications/foot-server.desktop",
                              "[Desktop Entry]\n" + foot + "Exec=foot --server\nName=Foot Server\n");
    testing::writeFixtureFile(home.path() / "share/applications/footclient.desktop",
                              "[Desktop Entry]\n" + foot + "Exec=footclient\nName=Foot Client\n");
    auto base = std::make_shared<LinuxWorkspace>(
        "/proc", [root = home.path()](const std::string& name) -> std::optional<std::string> {
            if (name == "XDG_DATA_HOME") return (root / "data-home").string();
            if (name == "XDG_DATA_DIRS") return (root / "share").string();
            if (name == "PATH") return LinuxWorkspace::processEnvironment("PATH");
            return std::nullopt;
        });

    ASSERT_TRUE(session_->command("workspace 2"));
    programs_.push_back(session_->run("foot", {"sleep", "600"}));
    const auto plain =
        session_->waitForView([](const nlohmann::json& view) { return view.value("app_id", "") == "foot"; });
    ASSERT_TRUE(plain);
    ASSERT_TRUE(session_->command("workspace 1"));
    const auto socket = session_->runtimeFolder() / "foot-server.sock";
    programs_.push_back(session_->run("foot", {"--server=" + socket.string()}));
    ASSERT_TRUE(programs_.back()->waitForError("accepting connections"));
    // Later foot releases give a client's window this app_id of their own accord.
    programs_.push_back(
        session_->run("footclient", {"--server-socket=" + socket.string(), "--app-id", "footclient", "sleep", "600"}));
    const auto client =
        session_->waitForView([](const nlohmann::json& view) { return view.value("app_id", "") == "footclient"; });
    ASSERT_TRUE(client);
    startBackends();
    workspace_ = std::make_shared<SwayWorkspace>(base, desktop_, applicationLookup(base));
    ASSERT_TRUE(waitForFocus("footclient"));

    const ProcessID footPid = plain->value("pid", 0);
    const ProcessID serverPid = client->value("pid", 0);
    auto pids = [&](const std::string& id) {
        std::vector<ProcessID> found;
        for (const auto& app : offMainThread([&] { return workspace_->runningApplications(id); }))
            found.push_back(app.processIdentifier);
        return found;
    };
    // The server drawing the window, besides the footclient process itself.
    const auto clients = pids("footclient");
    EXPECT_NE(std::ranges::find(clients, serverPid), clients.end());
    // The scan reads every process of the machine, so other tests' terminals may be listed too.
    const auto running = offMainThread([&] { return workspace_->runningApplications("foot"); });
    const auto plainFoot = std::ranges::find(running, footPid, &RunningApplication::processIdentifier);
    ASSERT_NE(plainFoot, running.end());
    EXPECT_EQ(plainFoot->localizedName, "Foot");
    EXPECT_EQ(std::ranges::find(running, serverPid, &RunningApplication::processIdentifier), running.end())
        << "the plain foot is foot's, not its server's";

    // What Launch or activate does with it: activated where it is, nothing started.
    ASSERT_TRUE(offMainThread([&] { return workspace_->activate(footPid); }));
    ASSERT_TRUE(waitForFocus("foot"));
    const auto focused = session_->waitForView([](const nlohmann::json& view) { return view.value("focused", false); });
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->value("pid", 0), footPid);
    EXPECT_EQ(desktop_->model().focusedWorkspace, "2");

    workspace_->noteClipboardChanged();
    const auto owner = offMainThread([&] { return workspace_->clipboardOwner(); });
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->localizedName, "Foot");
    EXPECT_EQ(owner->bundleIdentifier, "foot");
}

TEST_F(SwayWindows, AdjacentDesktopMovesAlongTheOutputsWorkspacesRoundTheEnds) {
    for (const char* name : {"1", "2", "3"}) {
        ASSERT_TRUE(session_->command(std::string("workspace ") + name));
        ASSERT_TRUE(openFoot(std::string("on-") + name));
    }
    startBackends();
    // The compositor has switched by the time it answers the command.
    const auto shown = [&] {
        std::string name;
        if (const auto workspaces = session_->request(SwaySession::getWorkspaces))
            for (const auto& workspace : *workspaces)
                if (workspace.value("focused", false)) name = workspace.value("name", "");
        return name;
    };
    ASSERT_EQ(shown(), "3");
    struct Step {
        int step;
        const char* shows;
    };
    for (const auto& [step, shows] : {Step{1, "1"}, Step{1, "2"}, Step{-1, "1"}, Step{-1, "3"}}) {
        SCOPED_TRACE(std::to_string(step) + " to " + shows);
        ASSERT_TRUE(workspace_->showAdjacentDesktop(step));
        work_.runAll();
        EXPECT_EQ(shown(), shows);
    }
}

}  // namespace
}  // namespace pellory::platform::sway
