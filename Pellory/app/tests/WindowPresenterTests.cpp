#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <vector>

#include "CoreKit/logs/DiagnosticLog.h"
#include "Pellory/app/WindowPresenter.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/sim/SimWorld.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

using platform::SimWorld;

// A window opened for the user is shown out of its minimised state, and the desktop is asked to
// bring it to the user by its title (off the main thread); a window the desktop cannot name (no
// title, no window of its own off X11) is Qt's alone.
TEST(WindowPresenter, AsksTheDesktopToBringATitledWindowToTheUser) {
    platform::ManualMainLoop main;
    platform::testing::SimPlatform sim;
    platform::testing::TemporaryHome home;
    DiagnosticLog diagnostics{home.path() / "support"};
    WindowPresenter presenter(diagnostics);

    QWidget settings;
    settings.setWindowTitle(QStringLiteral("Pellory Settings"));
    settings.resize(200, 100);
    settings.showMinimized();
    QWidget untitled;
    untitled.resize(200, 100);
    presenter.bringForward(settings);
    presenter.bringForward(untitled);
    platform::testing::waitForAllWork();
    main.runUntilIdle();

    EXPECT_TRUE(settings.isVisible());
    EXPECT_FALSE(settings.isMinimized());
    EXPECT_TRUE(untitled.isVisible());
    const auto requests = sim.world().workspaceRequests();
    EXPECT_EQ(requests, (std::vector<SimWorld::WorkspaceRequest>{
                            SimWorld::BroughtForward{platform::OwnWindow{"Pellory Settings", 0}}}));
}

}  // namespace
}  // namespace pellory
