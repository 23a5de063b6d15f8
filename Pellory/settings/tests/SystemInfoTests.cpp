#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/bindings/MappingStore.h"
#include "Pellory/app/UpdateController.h"
#include "Pellory/settings/GeneralPane.h"
#include "Pellory/settings/SystemInfoSections.h"
#include "Pellory/settings/tests/SettingsFixture.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/updates/SimPackageUpdates.h"

using namespace pellory;
using namespace std::chrono_literals;

namespace {

class SystemInfoTest : public settingstests::SettingsTest {
protected:
    // The system category of a shown General pane.
    QWidget* showSystem() {
        pane = std::make_unique<GeneralPane>(environment);
        pane->setCategory(GeneralCategory::system);
        pane->show();
        main.runUntilIdle();  // the sections after the first come one a turn
        // ...and are laid out, as Qt's loop would before a click could reach them.
        QCoreApplication::sendPostedEvents();
        settleWorkers();  // the log's size, read off the main thread
        return pane->content();
    }
    QString label(const char* name) { return find<QLabel>(pane->content(), name)->text(); }
    QString clipboard() { return QGuiApplication::clipboard()->text(); }

    std::unique_ptr<GeneralPane> pane;
};

TEST(ByteCountText, DecimalUnitsAsFileSizesAreWritten) {
    const std::vector<std::pair<std::uintmax_t, std::string>> cases{
        {0, "Zero KB"},        {1, "1 byte"},         {999, "999 bytes"},         {1000, "1 KB"},
        {1499, "1 KB"},        {1500, "2 KB"},        {999'499, "999 KB"},        {999'500, "1 MB"},
        {1'234'567, "1.2 MB"}, {45'000'000, "45 MB"}, {1'234'567'890, "1.23 GB"}, {2'000'000'000'000, "2 TB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(byteCountText(bytes), text) << bytes;
}

TEST(RelativeAge, TheTwoLargestUnits) {
    const std::vector<std::pair<std::chrono::seconds, std::string>> cases{
        {0s, "0 sec"},          {1s, "1 sec"},           {65s, "1 min, 5 sec"}, {120s, "2 min"}, {3600s, "1 hr"},
        {3720s, "1 hr, 2 min"}, {90000s, "1 day, 1 hr"}, {172800s, "2 days"},   {-5s, "0 sec"},
    };
    for (const auto& [elapsed, text] : cases) EXPECT_EQ(relativeAge(elapsed), text) << elapsed.count();
}

TEST(DiagnoseCommand, NamesTheProgramQuotedForTheShellWhenItMustBe) {
    EXPECT_EQ(diagnoseCommand("/opt/pellory/Pellory"), "/opt/pellory/Pellory --diagnose");
    EXPECT_EQ(diagnoseCommand("/home/me/My Apps/Pellory"), "'/home/me/My Apps/Pellory' --diagnose");
    EXPECT_EQ(diagnoseCommand("/tmp/it's/Pellory"), "'/tmp/it'\\''s/Pellory' --diagnose");
    EXPECT_EQ(diagnoseCommand("/tmp/$(reboot)/Pellory"), "'/tmp/$(reboot)/Pellory' --diagnose");
}

TEST_F(SystemInfoTest, WithoutAPackageManagerNothingCanCheckAndTheSectionSaysWhy) {
    QWidget* system = showSystem();
    auto* checkNow = find<QPushButton>(system, "check-now");
    EXPECT_EQ(checkNow->text(), "Check Now");
    EXPECT_FALSE(checkNow->isEnabled());
    EXPECT_TRUE(find<QLabel>(system, "last-checked")->isHidden());
    EXPECT_EQ(label("update-status"), UpdateController::noPackageManagerSentence);
    EXPECT_TRUE(find<QPushButton>(system, "install-update")->isHidden());
    EXPECT_FALSE(find<QCheckBox>(system, "checks-automatically")->isEnabled());
    EXPECT_FALSE(find<QCheckBox>(system, "downloads-automatically")->isEnabled());
    EXPECT_EQ(label("build-Identifier"), "com.veskor.pellory");
    EXPECT_EQ(buildRows(), (std::vector<BuildRow>{{"Identifier", "com.veskor.pellory"}}));
}

// The package manager is there before the coordinator, as in the program.
struct SimPackageManagerInstalled {
    SimPackageManagerInstalled() { platform::installPackageUpdates(packages); }
    ~SimPackageManagerInstalled() { platform::installPackageUpdates(nullptr); }
    std::shared_ptr<platform::testing::SimPackageUpdates> packages =
        std::make_shared<platform::testing::SimPackageUpdates>();
};

class SystemInfoUpdatesTest : protected SimPackageManagerInstalled, public SystemInfoTest {
protected:
    platform::testing::ManualWork work{{"com.veskor.pellory.updates"}};
};

TEST_F(SystemInfoUpdatesTest, CheckNowShowsTheNewerPackageAndInstallFollowsThePackageManager) {
    const platform::PackageVersion newer{"pellory;1.4.0-1;amd64;pellory-main", "1.4.0-1"};
    packages->answerChecks(std::optional(newer));
    QWidget* system = showSystem();
    auto* checkNow = find<QPushButton>(system, "check-now");
    auto* install = find<QPushButton>(system, "install-update");
    EXPECT_TRUE(checkNow->isEnabled());
    EXPECT_TRUE(find<QLabel>(system, "update-status")->isHidden());

    checkNow->click();
    EXPECT_FALSE(checkNow->isEnabled());
    EXPECT_EQ(label("update-status"), "Asking the package manager for updates…");
    work.runAll();
    main.runUntilIdle();
    EXPECT_EQ(label("update-status"), "Pellory 1.4.0-1 is available.");
    EXPECT_EQ(label("last-checked"), "Last checked 0 sec ago");
    EXPECT_FALSE(install->isHidden());

    install->click();
    EXPECT_EQ(label("update-status"), "Installing Pellory 1.4.0-1…");
    EXPECT_TRUE(install->isHidden());
    EXPECT_FALSE(checkNow->isEnabled());
    work.runAll();
    main.runUntilIdle();
    EXPECT_EQ(label("update-status"), "Pellory 1.4.0-1 is installed; quit Pellory and open it again to use it.");
    EXPECT_EQ(packages->installs(), std::vector<platform::PackageVersion>{newer});
    EXPECT_TRUE(checkNow->isEnabled());
    // The system's software updates own automatic checks; the stored choices are only shown.
    EXPECT_FALSE(find<QCheckBox>(system, "checks-automatically")->isEnabled());
}

TEST_F(SystemInfoTest, DiagnosticsCopyTheCommandAndRevealTheSupportFolder) {
    QWidget* system = showSystem();
    EXPECT_EQ(label("diagnose-command").toStdString(), diagnoseCommand());
    EXPECT_TRUE(diagnoseCommand().ends_with("/Pellory --diagnose"));
    QTest::mouseClick(find<QPushButton>(system, "copy-command"), Qt::LeftButton);
    EXPECT_EQ(clipboard().toStdString(), diagnoseCommand());
    auto* probe = find<QPushButton>(system, "copy-selection-probe");
    EXPECT_TRUE(probe->toolTip().startsWith("Reports what the frontmost app exposes about its selection"));
    QTest::mouseClick(probe, Qt::LeftButton);
    EXPECT_EQ(clipboard().toStdString(), selectionProbeCommand());
    EXPECT_EQ(selectionProbeCommand("/home/me/My Apps/Pellory"), "'/home/me/My Apps/Pellory' --probe-selection 5");
    auto* fanProbe = find<QPushButton>(system, "copy-fan-probe");
    EXPECT_EQ(fanProbe->toolTip().toStdString(), SystemInfoTexts::fanProbeTooltip);
    QTest::mouseClick(fanProbe, Qt::LeftButton);
    EXPECT_EQ(clipboard().toStdString(), fanProbeCommand());
    EXPECT_EQ(fanProbeCommand("/home/me/My Apps/Pellory"), "'/home/me/My Apps/Pellory' --fan-probe");

    QTest::mouseClick(find<QPushButton>(system, "reveal-settings-file"), Qt::LeftButton);
    const auto requests = sim.world().workspaceRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(),
              platform::SimWorld::WorkspaceRequest(platform::SimWorld::Revealed{{MappingStore::supportDirectory()}}));
}

TEST_F(SystemInfoTest, TheActivityLogShowsItsSizeAndCanBeCopiedRevealedAndCleared) {
    diagnostics.note("test", "a line for the record");
    QWidget* system = showSystem();
    diagnostics.flush();
    const auto size = diagnostics.sizeInBytes();
    ASSERT_GT(size, 0u);
    EXPECT_EQ(label("log-size").toStdString(), byteCountText(size)) << "measured when the rows came on screen";

    diagnostics.note("test", "one more");
    QTest::mouseClick(find<QPushButton>(system, "copy-log"), Qt::LeftButton);
    settleWorkers();
    EXPECT_EQ(clipboard().toStdString(), diagnostics.contents());
    EXPECT_NE(clipboard().toStdString().find("[test] one more"), std::string::npos);
    EXPECT_EQ(label("log-size").toStdString(), byteCountText(diagnostics.sizeInBytes()));

    QTest::mouseClick(find<QPushButton>(system, "reveal-log"), Qt::LeftButton);
    EXPECT_EQ(sim.world().workspaceRequests().back(),
              platform::SimWorld::WorkspaceRequest(platform::SimWorld::Revealed{{diagnostics.fileURL()}}));

    QTest::mouseClick(find<QPushButton>(system, "clear-log"), Qt::LeftButton);
    settleWorkers();
    EXPECT_EQ(label("log-size"), "Zero KB");
    EXPECT_FALSE(std::filesystem::exists(diagnostics.fileURL()));
}

}  // namespace
