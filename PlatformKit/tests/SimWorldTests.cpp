#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/sim/SimWorld.h"

using namespace pellory::platform;

namespace {

Rect rect(double x, double y, double width, double height) { return Rect{{x, y}, {width, height}}; }

class SimWorldTest : public ::testing::Test {
protected:
    SimWorldTest() {
        world.addScreen(rect(0, 0, 1440, 900), rect(0, 0, 1440, 875));
        world.setFrontmost(editor.pid());
    }

    ManualMainLoop loop;
    SimWorld world;
    SimWorld::App editor = world.addApp("com.example.editor", "Editor");
    WindowIdentifier window = editor.addWindow(rect(100, 200, 800, 600));
    SimWorld::Installation installed = world.installAll();
};

TEST_F(SimWorldTest, WindowsAreSeenInAccessibilitySpaceAndResizeAboutTheirTopLeft) {
    auto ax = accessibility();
    auto app = AXElement::application(editor.pid());
    auto focused = ax->focusedWindow(app);
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->windowIdentifier(), window);
    // Top edge at y 800 in screen space is 100 below the top of a 900-point primary display.
    EXPECT_EQ(ax->position(*focused), (Point{100, 100}));
    EXPECT_EQ(ax->size(*focused), (Size{800, 600}));

    ASSERT_TRUE(ax->setSize(*focused, Size{400, 300}));
    EXPECT_EQ(world.windowFrame(window), rect(100, 500, 400, 300));
    ASSERT_TRUE(ax->setPosition(*focused, Point{0, 0}));
    EXPECT_EQ(world.windowFrame(window), rect(0, 600, 400, 300));
}

TEST_F(SimWorldTest, FailuresComeBackAsValues) {
    auto ax = accessibility();
    auto app = AXElement::application(editor.pid());
    auto focused = *ax->focusedWindow(app);

    world.setFrameReadable(window, false);
    EXPECT_EQ(ax->position(focused).error().code, AXError::Code::attributeUnsupported);
    world.setFrameReadable(window, true);

    editor.clearFocus();
    EXPECT_EQ(ax->focusedWindow(app).error().code, AXError::Code::noValue);

    world.setTrusted(false);
    EXPECT_FALSE(ax->isProcessTrusted());
    EXPECT_EQ(ax->size(focused).error().code, AXError::Code::notTrusted);
    world.setTrusted(true);

    world.closeWindow(window);
    EXPECT_EQ(ax->size(focused).error().code, AXError::Code::invalidElement);
    world.quitApp(editor.pid());
    EXPECT_EQ(ax->focusedWindow(app).error().code, AXError::Code::invalidElement);
    EXPECT_FALSE(workspace()->frontmostApplication());
}

TEST_F(SimWorldTest, AHungApplicationTimesOutWithTheElementsTimeout) {
    editor.setHung(true);
    auto app = AXElement::application(editor.pid());
    EXPECT_EQ(app.messagingTimeout, seconds(6));
    app.setMessagingTimeout(0.5);
    auto result = accessibility()->focusedWindow(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, AXError::Code::cannotComplete);
    ASSERT_EQ(world.accessibilityCalls().size(), 1u);
    EXPECT_EQ(world.accessibilityCalls().front().messagingTimeout, seconds(0.5));

    editor.setHung(false);
    auto focused = accessibility()->focusedWindow(app);
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->messagingTimeout, seconds(0.5)) << "a window element keeps its application's time-out";
}

TEST_F(SimWorldTest, WritesAreRecordedWithTheEnhancedInterfaceState) {
    editor.setEnhancedUserInterface(true);
    auto ax = accessibility();
    auto app = AXElement::application(editor.pid());
    auto focused = *ax->focusedWindow(app);
    EXPECT_EQ(ax->enhancedUserInterface(app), true);
    ASSERT_TRUE(ax->setEnhancedUserInterface(app, false));
    ASSERT_TRUE(ax->setSize(focused, Size{10, 20}));
    auto writes = world.accessibilityWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].attribute, SimWorld::AXCall::Attribute::enhancedUserInterface);
    EXPECT_TRUE(writes[0].enhancedUserInterfaceOn);
    EXPECT_EQ(writes[1].attribute, SimWorld::AXCall::Attribute::size);
    EXPECT_FALSE(writes[1].enhancedUserInterfaceOn);
    EXPECT_EQ(writes[1].written, (std::variant<Point, Size, bool>{Size{10, 20}}));
}

TEST_F(SimWorldTest, WorkspaceAnswersAndRecordsEveryRequest) {
    auto ws = workspace();
    auto viewer = world.addApp("com.example.viewer", "Viewer");
    auto second = world.addApp("com.example.viewer", "Viewer");
    second.setRefusesTermination(true);

    EXPECT_EQ(ws->frontmostApplication(), (RunningApplication{editor.pid(), "com.example.editor", "Editor", true}));
    auto viewers = ws->runningApplications("com.example.viewer");
    ASSERT_EQ(viewers.size(), 2u);
    EXPECT_EQ(viewers[0].processIdentifier, viewer.pid());
    EXPECT_FALSE(viewers[0].isActive);

    EXPECT_TRUE(ws->activate(viewer.pid()));
    EXPECT_EQ(world.frontmost(), viewer.pid());
    EXPECT_FALSE(ws->activate(4242));

    auto refused = *URL::parse("https://example.com/nothing");
    world.refuseToOpen(refused);
    EXPECT_TRUE(ws->open(*URL::parse("https://example.com/")));
    EXPECT_FALSE(ws->open(refused));
    EXPECT_TRUE(ws->activateFileViewerSelecting({"/tmp/a"}));
    EXPECT_TRUE(ws->showFolder("/tmp/b"));

    EXPECT_TRUE(ws->terminate(viewer.pid()));
    EXPECT_FALSE(world.isRunning(viewer.pid()));
    EXPECT_FALSE(ws->frontmostApplication());
    EXPECT_TRUE(ws->terminate(second.pid()));
    EXPECT_TRUE(ws->isRunning(second.pid()));

    std::vector<SimWorld::WorkspaceRequest> expected{
        SimWorld::Activated{viewer.pid()},
        SimWorld::Activated{4242},
        SimWorld::OpenedURL{*URL::parse("https://example.com/")},
        SimWorld::OpenedURL{refused},
        SimWorld::Revealed{{"/tmp/a"}},
        SimWorld::ShownFolder{"/tmp/b"},
        SimWorld::Terminated{viewer.pid()},
        SimWorld::Terminated{second.pid()},
    };
    EXPECT_EQ(world.workspaceRequests(), expected);
}

TEST_F(SimWorldTest, LaunchStartsInstalledApplicationsAndReportsOnTheMainQueue) {
    auto ws = workspace();
    world.installApp("com.example.mail", "Mail", URL::fileURL("/usr/share/applications/com.example.mail.desktop"));
    world.installApp("com.example.broken", "Broken",
                     URL::fileURL("/usr/share/applications/com.example.broken.desktop"));
    world.setLaunchError("com.example.broken", "The file is damaged");
    EXPECT_EQ(ws->urlForApplication("com.example.mail"),
              URL::fileURL("/usr/share/applications/com.example.mail.desktop"));
    EXPECT_FALSE(ws->urlForApplication("com.example.none"));

    std::vector<std::expected<RunningApplication, WorkspaceError>> outcomes;
    auto record = [&](std::expected<RunningApplication, WorkspaceError> outcome) {
        outcomes.push_back(std::move(outcome));
    };
    ws->launchApplication("com.example.mail", true, record);
    ws->launchApplication("com.example.broken", true, record);
    ws->launchApplication("com.example.none", true, record);
    EXPECT_TRUE(outcomes.empty());
    loop.runUntilIdle();

    ASSERT_EQ(outcomes.size(), 3u);
    ASSERT_TRUE(outcomes[0]);
    EXPECT_EQ(outcomes[0]->localizedName, "Mail");
    EXPECT_EQ(world.frontmost(), outcomes[0]->processIdentifier);
    EXPECT_EQ(outcomes[1].error(), (WorkspaceError{WorkspaceError::Kind::launchFailed, "The file is damaged"}));
    EXPECT_EQ(outcomes[1].error().description(), "The application could not be launched: The file is damaged.");
    EXPECT_EQ(outcomes[2].error().kind, WorkspaceError::Kind::notInstalled);
}

TEST_F(SimWorldTest, WindowListIsFrontToBackWithLayersAndHiddenWindowsLeftOut) {
    auto viewer = world.addApp("com.example.viewer", "Viewer");
    auto panel = viewer.addWindow(rect(0, 0, 50, 50));
    auto hidden = editor.addWindow(rect(0, 0, 10, 10));
    world.setWindowLayer(panel, 3);
    world.setWindowOnScreen(hidden, false);
    world.setFrontmost(viewer.pid());

    auto windows = workspace()->onScreenWindows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0], (WindowInfo{panel.number, viewer.pid(), "Viewer", rect(0, 0, 50, 50), 3}));
    EXPECT_EQ(windows[1].number, window.number);
}

TEST_F(SimWorldTest, ScreensListThePrimaryFirstAndInstallationRestoresThePreviousBackends) {
    auto second = world.addScreen(rect(1440, 0, 1920, 1080), rect(1440, 0, 1920, 1040));
    auto list = screens()->screens();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].frame, rect(0, 0, 1440, 900));
    EXPECT_EQ(screens()->mainScreen()->id, list[0].id);
    world.setMainScreen(second);
    EXPECT_EQ(screens()->mainScreen()->id, second);

    auto outer = screens();
    {
        SimWorld other;
        auto inner = other.installAll();
        EXPECT_TRUE(screens()->screens().empty());
        EXPECT_FALSE(workspace()->frontmostApplication());
    }
    EXPECT_EQ(screens(), outer);
}

TEST(AXErrorTest, EveryCodeHasASentence) {
    using Code = AXError::Code;
    for (auto code : {Code::failure, Code::cannotComplete, Code::notTrusted, Code::noValue, Code::attributeUnsupported,
                      Code::invalidElement, Code::unavailable}) {
        auto text = AXError{code}.description();
        ASSERT_FALSE(text.empty());
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text.front())));
        EXPECT_EQ(text.back(), '.');
    }
}

}  // namespace
