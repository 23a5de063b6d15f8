#include "PlatformKit/files/BtrfsSubvolume.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/OtherUser.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "devtools/LocalSnapshots.h"
#include "devtools/tests/DevtoolsTesting.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

namespace pellory {
namespace {

namespace fs = std::filesystem;
using LocalSnapshots::Snapshot;
using LocalSnapshots::Summary;
using platform::testing::readFixtureFile;
using platform::testing::writeFixtureFile;

// btrfs's own counts, by subvolume folder; a folder missing here is one it does not count.
struct FakeCounts {
    std::map<fs::path, std::uint64_t> sizes;
    LocalSnapshots::SizeOf sizeOf() const {
        return [this](const fs::path& path) -> std::optional<std::uint64_t> {
            const auto found = sizes.find(path);
            return found == sizes.end() ? std::nullopt : std::optional(found->second);
        };
    }
};

std::string snapperInfo(const std::string& number, const std::string& date, const std::string& description) {
    return "<?xml version=\"1.0\"?>\n<snapshot>\n  <type>single</type>\n  <num>" + number + "</num>\n  <date>" + date +
           "</date>\n  <description>" + description + "</description>\n  <cleanup>number</cleanup>\n</snapshot>\n";
}

class LocalSnapshotsTest : public ::testing::Test {
protected:
    platform::testing::TemporaryHome temporary;
    fs::path root = temporary.path() / "root";
    FakeCounts counts;

    void SetUp() override { fs::create_directories(root); }
    Summary read() const { return LocalSnapshots::read(root, counts.sizeOf()); }
};

TEST_F(LocalSnapshotsTest, NoToolSetUpIsTheUnavailableState) {
    // A folder that only looks like one of theirs is not enough.
    fs::create_directories(root / "timeshift");
    fs::create_directories(root / "run/timeshift");
    const auto summary = read();
    EXPECT_FALSE(summary.isSetUp());
    EXPECT_EQ(summary, Summary{});
    EXPECT_EQ(summary.oldest(), std::nullopt);
}

TEST_F(LocalSnapshotsTest, SnapperSnapshotsWithTheirRecordAndTheSizeBtrfsCounts) {
    const auto folder = root / ".snapshots";
    writeFixtureFile(folder / "2/info.xml", snapperInfo("2", "2025-03-02 10:15:01", "after &amp; before"));
    fs::create_directories(folder / "2/snapshot");
    writeFixtureFile(folder / "10/info.xml", snapperInfo("10", "2025-03-09 08:00:00", "timeline"));
    fs::create_directories(folder / "10/snapshot");
    writeFixtureFile(folder / "1/info.xml", snapperInfo("1", "2025-01-15 23:59:59", "first root filesystem"));
    fs::create_directories(folder / "1/snapshot");
    // A damaged record still leaves the snapshot, undated; what is not a number is not one.
    writeFixtureFile(folder / "11/info.xml", "<snapshot><date>yesterday</date>");
    fs::create_directories(folder / "11/snapshot");
    fs::create_directories(folder / "grub-snapshot.cfg.d");
    writeFixtureFile(folder / "12/info.xml", std::string(70 * 1024, 'x'));  // more than a record holds
    counts.sizes = {{folder / "2/snapshot", 1'500'000'000}, {folder / "10/snapshot", 20'000}};

    const auto summary = read();
    EXPECT_EQ(summary.tools, std::vector<std::string>{"Snapper"});
    const std::vector<Snapshot> expected{
        {"Snapper", "1", "2025-01-15 23:59", "first root filesystem", folder / "1/snapshot", std::nullopt},
        {"Snapper", "2", "2025-03-02 10:15", "after & before", folder / "2/snapshot", 1'500'000'000},
        {"Snapper", "10", "2025-03-09 08:00", "timeline", folder / "10/snapshot", 20'000},
        {"Snapper", "11", std::nullopt, "", folder / "11/snapshot", std::nullopt},
        {"Snapper", "12", std::nullopt, "", folder / "12/snapshot", std::nullopt},
    };
    EXPECT_EQ(summary.snapshots, expected);
    EXPECT_EQ(summary.oldest(), "2025-01-15 23:59");
}

TEST_F(LocalSnapshotsTest, TimeshiftInRsyncModeHasNoSizeOfItsOwn) {
    const auto folder = root / LocalSnapshots::timeshiftRsyncFolder;
    writeFixtureFile(folder / "2025-03-02_10-15-01/info.json",
                     R"({"created": "2025-03-02 10:15:01", "tags": "D", "comments": "before the upgrade"})");
    fs::create_directories(folder / "2025-03-02_10-15-01/localhost/etc");
    writeFixtureFile(folder / "2025-02-20_09-00-00/info.json", "not json");
    fs::create_directories(folder / "2025-02-20_09-00-00/localhost");
    fs::create_directories(folder / "2025-02-20_9-00-00");  // not Timeshift's name
    writeFixtureFile(folder / "2025-04-01_00-00-00", "a file, not a snapshot");
    // Whatever btrfs would say of the folder, hard links make none of it the snapshot's own.
    counts.sizes = {{folder / "2025-03-02_10-15-01", 5}, {folder / "2025-03-02_10-15-01/localhost", 5}};

    const auto summary = read();
    EXPECT_EQ(summary.tools, std::vector<std::string>{"Timeshift"});
    const std::vector<Snapshot> expected{
        {"Timeshift", "2025-02-20_09-00-00", "2025-02-20 09:00", "", folder / "2025-02-20_09-00-00", std::nullopt},
        {"Timeshift", "2025-03-02_10-15-01", "2025-03-02 10:15", "before the upgrade", folder / "2025-03-02_10-15-01",
         std::nullopt},
    };
    EXPECT_EQ(summary.snapshots, expected);
}

TEST_F(LocalSnapshotsTest, TimeshiftInBtrfsModeAddsItsSubvolumesWhenBtrfsCountsEveryOne) {
    const auto folder = root / LocalSnapshots::timeshiftBtrfsFolder;
    for (const char* name : {"2025-03-02_10-15-01", "2025-03-03_10-15-01", "2025-03-04_10-15-01"}) {
        writeFixtureFile(folder / name / "info.json", R"({"comments": ""})");
        fs::create_directories(folder / name / "@");
        fs::create_directories(folder / name / "@home");
    }
    counts.sizes = {
        {folder / "2025-03-02_10-15-01/@", 3'000},
        {folder / "2025-03-02_10-15-01/@home", 4'000},
        {folder / "2025-03-03_10-15-01/@", 7'000},  // @home not counted: the sum would be less than the truth
    };

    const auto summary = read();
    EXPECT_EQ(summary.tools, std::vector<std::string>{"Timeshift"});
    ASSERT_EQ(summary.count(), 3);
    EXPECT_EQ(summary.snapshots[0].size, 7'000u);
    EXPECT_EQ(summary.snapshots[1].size, std::nullopt);
    EXPECT_EQ(summary.snapshots[2].size, std::nullopt);
    EXPECT_EQ(summary.oldest(), "2025-03-02 10:15");
}

TEST_F(LocalSnapshotsTest, ATimeshiftSetUpWithoutSnapshotsYetIsSetUpAndEmpty) {
    writeFixtureFile(root / "etc/timeshift/timeshift.json", "{}");
    const auto summary = read();
    EXPECT_TRUE(summary.isSetUp());
    EXPECT_EQ(summary.count(), 0);
}

// Timeshift in btrfs mode mounts its backup only while it runs: its snapshots are not called absent.
TEST_F(LocalSnapshotsTest, TimeshiftsUnmountedBtrfsSnapshotsAreSaidToBeThere) {
    using Why = LocalSnapshots::Hidden::Why;
    for (const char* mode : {"\"true\"", "true", "\"false\""}) {
        SCOPED_TRACE(mode);
        writeFixtureFile(root / "etc/timeshift/timeshift.json", std::string("{\"btrfs_mode\" : ") + mode + "}");
        const auto summary = read();
        EXPECT_EQ(summary.tools, std::vector<std::string>{"Timeshift"});
        const std::vector<LocalSnapshots::Hidden> unmounted{{"Timeshift", Why::notMounted}};
        EXPECT_EQ(summary.hidden, std::string(mode) == "\"false\"" ? std::vector<LocalSnapshots::Hidden>() : unmounted);
    }
}

// Snapper's usual folder, which only root may list (0750 root:root), read as a user: Snapper is
// set up and its snapshots are said to be where only an administrator can look.
TEST_F(LocalSnapshotsTest, AFolderOnlyAnAdministratorMayListIsNeverCalledEmpty) {
    if (::geteuid() != 0 || !platform::testing::canBecomeAnotherUser())
        GTEST_SKIP() << "Reading as another user needs a test run as root.";
    fs::create_directories(root / ".snapshots/1/snapshot");
    writeFixtureFile(root / ".snapshots/1/info.xml", snapperInfo("1", "2025-03-02 10:15:01", "before update"));
    for (const auto& folder : {temporary.path(), root}) fs::permissions(folder, fs::perms(0755));
    fs::permissions(root / ".snapshots", fs::perms(0750));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (!platform::testing::becomeUser(65534, 65534)) ::_exit(2);
        const auto summary = read();
        std::string said;
        for (const auto& tool : summary.tools) said += tool + ";";
        for (const auto& hidden : summary.hidden)
            said += hidden.tool + (hidden.why == LocalSnapshots::Hidden::Why::administratorsOnly ? " admin;" : " ?;");
        said += std::to_string(summary.count());
        const auto written = ::write(fds[1], said.data(), said.size());
        ::_exit(written == static_cast<ssize_t>(said.size()) ? 0 : 3);
    }
    ::close(fds[1]);
    std::string said(256, '\0');
    const auto got = ::read(fds[0], said.data(), said.size());
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    said.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_EQ(said, "Snapper;Snapper admin;0");
    // Root lists it.
    EXPECT_EQ(read().count(), 1);
}

// Asked for, a tool's own list runs through pkexec with its fixed command line; the prompt
// dismissed, a tool that fails and a tool or pkexec missing each say so, the last two before any
// password is asked.
TEST(LocalSnapshots, AToolsOwnListRunsAsAdministratorOnlyWithItsFixedCommand) {
    const platform::testing::TemporaryHome temporary;
    const auto tools = temporary.path() / "bin";
    const auto calls = temporary.path() / "calls";
    const std::string record = "echo \"$*\" >> '" + calls.string() + "'\n";
    pellory::testing::writeTool(tools, "snapper",
                                "printf ' # | Type   | Date\\n---+--------+-----\\n 0 | single | \\n 1 | pre    | "
                                "Tue 02 Mar 2025\\n'\n");
    pellory::testing::writeTool(tools, "timeshift", "echo 'Unknown snapshot device' >&2\nexit 1\n");
    const auto runs = pellory::testing::writeTool(tools, "pkexec-runs", record + "exec \"$@\"\n");
    const auto dismissed = pellory::testing::writeTool(tools, "pkexec-dismissed", record + "exit 126\n");
    using namespace LocalSnapshots;
    const struct {
        const char* tool;
        std::filesystem::path pkexec;
        Listing listing;
        const char* called;  // what pkexec was given; empty when it never ran
    } cases[] = {
        {"Snapper", runs, Listed{" # | Type   | Date\n---+--------+-----\n 0 | single | \n 1 | pre    | Tue 02 Mar 2025\n"},
         "snapper --no-dbus list"},
        {"Snapper", dismissed, ListingCancelled{}, "snapper --no-dbus list"},
        {"Timeshift", runs, ListingFailed{"Timeshift could not list its snapshots: Unknown snapshot device."},
         "timeshift --list"},
        {"Snapper", tools / "pkexec", ListingFailed{"pkexec is not on this computer. The Debian package pkexec provides it."},
         ""},
        {"Btrfs", runs, ListingFailed{"Pellory knows no way to list Btrfs's snapshots."}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " through " + c.pkexec.filename().string());
        std::filesystem::remove(calls);
        EXPECT_EQ(platform::testing::offMainThread([&] { return listAsAdministrator(c.tool, {}, c.pkexec, tools); }),
                  c.listing);
        const std::string called = *c.called ? (tools / c.called).string() + "\n" : "";
        EXPECT_EQ(std::filesystem::exists(calls) ? readFixtureFile(calls) : "", called);
    }
    // Without the tool nothing runs, and its package is named.
    std::filesystem::remove(calls);
    EXPECT_EQ(platform::testing::offMainThread(
                  [&] { return listAsAdministrator("Snapper", {}, runs, temporary.path() / "elsewhere"); }),
              Listing(ListingFailed{"snapper is not on this computer. The Debian package snapper provides it."}));
    EXPECT_FALSE(std::filesystem::exists(calls));
}

TEST(BtrfsSubvolume, TheQuotaGroupsCountIsReadFromSysfsAndNothingElsewhere) {
    const platform::testing::TemporaryHome temporary;
    const auto sysfs = temporary.path() / "sys";
    const std::string fsid = "0b5e6f2e-8f1a-4d52-9a0c-1f2e3d4c5b6a";
    writeFixtureFile(sysfs / "fs/btrfs" / fsid / "qgroups/0_257/exclusive", "1503232\n");
    writeFixtureFile(sysfs / "fs/btrfs" / fsid / "qgroups/0_258/exclusive", "12x\n");
    EXPECT_EQ(platform::files::qgroupExclusiveSize(sysfs, fsid, 257), 1'503'232u);
    EXPECT_EQ(platform::files::qgroupExclusiveSize(sysfs, fsid, 258), std::nullopt);
    EXPECT_EQ(platform::files::qgroupExclusiveSize(sysfs, fsid, 259), std::nullopt) << "quotas off";
    // A folder that is no btrfs subvolume has no such count.
    EXPECT_EQ(platform::files::subvolumeExclusiveSize(temporary.path(), sysfs), std::nullopt);
}

}  // namespace
}  // namespace pellory
