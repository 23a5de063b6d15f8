#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "PlatformKit/files/Files.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/loginitem/LinuxLoginItemService.h"

namespace pellory::platform {
namespace {

namespace fs = std::filesystem;
using testing::readFixtureFile;
using testing::TemporaryHome;
using testing::writeFixtureFile;

using namespace std::string_literals;

const fs::path program = "/opt/Pellory/bin/Pellory";

class LinuxLoginItemTest : public ::testing::Test {
protected:
    fs::path folder() const { return home_.path() / ".config/autostart"; }
    fs::path entry() const { return folder() / "com.veskor.pellory.desktop"; }
    LinuxLoginItemService service(std::optional<fs::path> executable = program) {
        return LinuxLoginItemService(std::move(executable), folder());
    }

    TemporaryHome home_;
};

TEST_F(LinuxLoginItemTest, RegisteringWritesAnAutostartEntryAndUnregisteringRemovesIt) {
    auto item = service();
    EXPECT_EQ(item.entryPath(), entry());
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);

    ASSERT_TRUE(platform::testing::offMainThread([&] { return item.registerItem(); }).has_value());
    EXPECT_EQ(readFixtureFile(entry()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Pellory\n"
              "Exec=\"/opt/Pellory/bin/Pellory\"\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    ASSERT_TRUE(platform::testing::offMainThread([&] { return item.registerItem(); }).has_value())
        << "registering again rewrites the entry";
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);

    ASSERT_TRUE(platform::testing::offMainThread([&] { return item.unregisterItem(); }).has_value());
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_TRUE(platform::testing::offMainThread([&] { return item.unregisterItem(); }).has_value())
        << "a missing entry is already unregistered";
    EXPECT_FALSE(item.openSystemSettingsLoginItems());
}

TEST_F(LinuxLoginItemTest, TheDefaultFolderFollowsXDGConfigHome) {
    EXPECT_EQ(LinuxLoginItemService::defaultAutostartFolder(), folder());
    ::setenv("XDG_CONFIG_HOME", (home_.path() / "elsewhere").c_str(), 1);
    EXPECT_EQ(LinuxLoginItemService::defaultAutostartFolder(), home_.path() / "elsewhere/autostart");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(LinuxLoginItemService::defaultAutostartFolder(), folder()) << "~/.config/autostart";
}

TEST_F(LinuxLoginItemTest, ExecQuotesThePathAndTheEntryStillNamesThisProgram) {
    struct Case {
        std::string path;
        std::string exec;
    };
    const std::vector<Case> cases = {
        {"/opt/Pellory/bin/Pellory", R"("/opt/Pellory/bin/Pellory")"},
        {"/home/a b/Apps/Pellory", R"("/home/a b/Apps/Pellory")"},
        {R"(/x/say "hi"/Pellory)", R"("/x/say \\"hi\\"/Pellory")"},
        {R"(/x/back\slash/Pellory)", R"("/x/back\\\\slash/Pellory")"},
        {"/x/$HOME`id`/Pellory", R"("/x/\\$HOME\\`id\\`/Pellory")"},
        {"/x/100%/Pellory", R"("/x/100%%/Pellory")"},
        {"/x/tab\there;&|<>'~#*?()/Pellory", R"("/x/tab\there;&|<>'~#*?()/Pellory")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(LinuxLoginItemService::execValue(c.path), c.exec);
        auto item = service(fs::path(c.path));
        ASSERT_TRUE(platform::testing::offMainThread([&] { return item.registerItem(); }).has_value());
        EXPECT_NE(readFixtureFile(entry()).find("\nExec=" + c.exec + "\n"), std::string::npos);
        EXPECT_EQ(item.status(), LoginItemStatus::enabled);
        EXPECT_EQ(service("/x/Pellory").status(), LoginItemStatus::notRegistered) << "another program's entry";
    }
}

TEST_F(LinuxLoginItemTest, StatusReadsTheEntryTheSessionWouldRead) {
    struct Case {
        const char* name;
        std::string contents;
        LoginItemStatus expected;
    };
    const std::string head = "[Desktop Entry]\nType=Application\nName=Pellory\n";
    const std::vector<Case> cases = {
        {"ours", head + "Exec=\"/opt/Pellory/bin/Pellory\"\n", LoginItemStatus::enabled},
        {"unquoted with arguments", head + "Exec=/opt/Pellory/bin/Pellory --hidden %U\n", LoginItemStatus::enabled},
        {"spaces around the equals sign", head + "Exec = \"/opt/Pellory/bin/Pellory\"\n", LoginItemStatus::enabled},
        {"hidden", head + "Exec=/opt/Pellory/bin/Pellory\nHidden=true\n", LoginItemStatus::notRegistered},
        {"switched off", head + "Exec=/opt/Pellory/bin/Pellory\nX-GNOME-Autostart-enabled=false\n",
         LoginItemStatus::notRegistered},
        {"hidden only in another group",
         head + "Exec=/opt/Pellory/bin/Pellory\n[Desktop Action quit]\nHidden=true\nExec=/bin/false\n",
         LoginItemStatus::enabled},
        {"exec only in another group", head + "[Desktop Action open]\nExec=/opt/Pellory/bin/Pellory\n",
         LoginItemStatus::notRegistered},
        {"another program", head + "Exec=/usr/bin/other /opt/Pellory/bin/Pellory\n", LoginItemStatus::notRegistered},
        {"a longer path", head + "Exec=\"/opt/Pellory/bin/Pellory2\"\n", LoginItemStatus::notRegistered},
        {"unterminated quote", head + "Exec=\"/opt/Pellory/bin/Pellory\n", LoginItemStatus::notRegistered},
        {"no exec", head, LoginItemStatus::notRegistered},
        {"not an entry", "garbage\0\xff"s, LoginItemStatus::notRegistered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFixtureFile(entry(), c.contents);
        EXPECT_EQ(service().status(), c.expected);
    }
}

TEST_F(LinuxLoginItemTest, AnEntryStartingThisProgramThroughALinkIsOurs) {
    const auto real = home_.path() / "bin/Pellory";
    writeFixtureFile(real, "");
    fs::create_symlink(real, home_.path() / "Pellory-link");
    const auto exec = LinuxLoginItemService::execValue(home_.path() / "Pellory-link");
    writeFixtureFile(entry(), "[Desktop Entry]\nExec=" + exec + "\n");
    EXPECT_EQ(service(real).status(), LoginItemStatus::enabled);
}

TEST_F(LinuxLoginItemTest, AnUnknownProgramIsNotFoundAndCannotRegister) {
    auto item = service(std::nullopt);
    EXPECT_EQ(item.status(), LoginItemStatus::notFound);
    auto result = platform::testing::offMainThread([&] { return item.registerItem(); });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(),
              "Pellory cannot be set to open at login because the location of its program could not be determined.");
    EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(LinuxLoginItemTest, AFailedWriteNamesTheEntryAndKeepsTheOldOne) {
    writeFixtureFile(entry(), "[Desktop Entry]\nExec=/opt/Pellory/bin/Pellory\nHidden=true\n");
    files::testing::failWritesAfter(10);
    auto result = platform::testing::offMainThread([&] { return service().registerItem(); });
    files::testing::clearWriteFault();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(),
              "The file “" + entry().string() + "” could not be written because the disk is full.");
    EXPECT_EQ(readFixtureFile(entry()), "[Desktop Entry]\nExec=/opt/Pellory/bin/Pellory\nHidden=true\n");
}

TEST_F(LinuxLoginItemTest, AFolderThatCannotBeMadeIsReportedAsTheEntry) {
    writeFixtureFile(folder(), "not a folder");
    auto result = platform::testing::offMainThread([&] { return service().registerItem(); });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(),
              "The file “" + entry().string() + "” could not be written because a part of its path is not a folder.");
    EXPECT_TRUE(platform::testing::offMainThread([&] { return service().unregisterItem(); }).has_value())
        << "no folder, so no entry";
}

TEST_F(LinuxLoginItemTest, AnEntryThatCannotBeRemovedIsAnError) {
    writeFixtureFile(entry() / "inside", "");
    auto result = platform::testing::offMainThread([&] { return service().unregisterItem(); });
    ASSERT_FALSE(result.has_value());
    const auto text = result.error().description();
    EXPECT_TRUE(text.starts_with("The file “" + entry().string() + "” could not be removed: ")) << text;
    EXPECT_TRUE(text.ends_with(".")) << text;
    EXPECT_TRUE(fs::exists(entry() / "inside"));
}

TEST_F(LinuxLoginItemTest, TheProgramIsTheTargetOfProcSelfExeUnlessItWasReplaced) {
    const auto root = home_.path() / "root";
    EXPECT_EQ(LinuxLoginItemService::currentExecutable(root), std::nullopt) << "no link";
    fs::create_directories(root / "proc/self");
    fs::create_symlink(program, root / "proc/self/exe");
    EXPECT_EQ(LinuxLoginItemService::currentExecutable(root), program);
    fs::remove(root / "proc/self/exe");
    fs::create_symlink("/opt/Pellory/bin/Pellory (deleted)", root / "proc/self/exe");
    EXPECT_EQ(LinuxLoginItemService::currentExecutable(root), std::nullopt);

    const auto self = LinuxLoginItemService::currentExecutable();
    ASSERT_TRUE(self.has_value());
    EXPECT_TRUE(fs::exists(*self));
}

TEST(SimLoginItemService, PlaysQueuedStatusesThenKeepsTheLast) {
    SimLoginItemService sim;
    EXPECT_EQ(sim.status(), LoginItemStatus::notRegistered);
    sim.queueStatuses({LoginItemStatus::notFound, static_cast<LoginItemStatus>(42)});
    EXPECT_EQ(sim.status(), LoginItemStatus::notFound);
    EXPECT_EQ(sim.status(), static_cast<LoginItemStatus>(42));
    EXPECT_EQ(sim.status(), static_cast<LoginItemStatus>(42));
    sim.setStatus(LoginItemStatus::requiresApproval);
    EXPECT_EQ(sim.status(), LoginItemStatus::requiresApproval);
    EXPECT_EQ(sim.statusReads(), 5);
}

TEST(SimLoginItemService, RegistersUnlessAFailureIsInjected) {
    SimLoginItemService sim;
    ASSERT_TRUE(sim.registerItem().has_value());
    EXPECT_EQ(sim.status(), LoginItemStatus::enabled);

    sim.setFailure("The operation couldn’t be completed.");
    auto failed = sim.unregisterItem();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().description(), "The operation couldn’t be completed.");
    EXPECT_EQ(sim.status(), LoginItemStatus::enabled) << "a failed change changes nothing";

    sim.setFailure(std::nullopt);
    ASSERT_TRUE(sim.unregisterItem().has_value());
    EXPECT_EQ(sim.status(), LoginItemStatus::notRegistered);
    EXPECT_EQ(sim.registerCalls(), 1);
    EXPECT_EQ(sim.unregisterCalls(), 2);

    EXPECT_TRUE(sim.openSystemSettingsLoginItems());
    sim.setOpensSettings(false);
    EXPECT_FALSE(sim.openSystemSettingsLoginItems());
    EXPECT_EQ(sim.settingsOpened(), 2);
}

}  // namespace
}  // namespace pellory::platform
