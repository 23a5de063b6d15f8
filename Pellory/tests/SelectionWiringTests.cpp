// The selection bar in the coordinator: the mode applied at start, the "Show selection bar"
// route in every mode but off, Add to Note, and the watcher stopped on quit.
#include <gtest/gtest.h>

#include <string>

#include "ActionKit/ActionRunner.h"
#include "CoreKit/settings/AppSettings.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/SelectionWiring.h"
#include "Pellory/selection/SelectionController.h"
#include "Pellory/tests/LaunchFixture.h"
#include "Pellory/ui/panels/Toast.h"

using namespace pellory;

namespace {

class SelectionWiringTest : public pellory::testing::LaunchFixture {
protected:
    void launchIn(SelectionMode mode) {
        {
            AppSettings settings(std::make_shared<platform::Defaults>(defaultsDomain), diagnostics);
            settings.setSelectionMode(mode);
        }
        launch();
    }
    selection::SelectionController& selection() { return *coordinator->selection(); }
    std::size_t looks() {
        const auto text = notes();
        std::size_t count = 0;
        for (auto at = text.find("[selection] looking — asked for"); at != std::string::npos;
             at = text.find("[selection] looking — asked for", at + 1))
            ++count;
        return count;
    }
};

TEST_F(SelectionWiringTest, TheModeIsAppliedAtStartAndTheWatcherStopsOnQuit) {
    launchIn(SelectionMode::automatic);
    EXPECT_TRUE(selection().watcher().isRunning());
    EXPECT_EQ(selection().error(), std::nullopt);
    coordinator->quit();
    EXPECT_FALSE(selection().watcher().isRunning());
}

// Off, the action looks for nothing and says where the mode is turned on, even with
// confirmations turned off.
TEST_F(SelectionWiringTest, ShowSelectionBarLooksInEveryModeButOffWhereItSaysSo) {
    struct Case {
        SelectionMode mode;
        std::size_t looks;
        bool toldOff;
    };
    for (const auto& c : {Case{SelectionMode::onDemand, 1, false}, Case{SelectionMode::automatic, 1, false},
                          Case{SelectionMode::off, 0, true}}) {
        SCOPED_TRACE(std::string(rawValue(c.mode)));
        coordinator.reset();
        {
            AppSettings settings(std::make_shared<platform::Defaults>(defaultsDomain), diagnostics);
            settings.setShowConfirmations(false);
        }
        launchIn(c.mode);
        EXPECT_EQ(selection().watcher().isRunning(), c.mode == SelectionMode::automatic);
        const auto before = looks();
        coordinator->actions()->run(ActionSpec::showSelectionBar());
        main.advance(platform::seconds(selection::SelectionController::settleDelay));
        EXPECT_EQ(looks() - before, c.looks);
        const auto toast = shell.toast.viewForTesting();
        const bool toldOff = toast && toast->message == selectionBarOffMessage;
        EXPECT_EQ(toldOff, c.toldOff);
        if (toldOff) {
            EXPECT_EQ(toast->detail, selectionBarOffDetail);
        }
    }
}

TEST_F(SelectionWiringTest, AddToNoteAppendsAndConfirms) {
    launchIn(SelectionMode::onDemand);
    ASSERT_TRUE(selection().onSendToNotepad);
    selection().onSendToNotepad("three little words");
    const auto toast = shell.toast.viewForTesting();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->message, "Added to the note");
    EXPECT_EQ(toast->detail, "3 words");
}

}  // namespace
