// The owner of a flow read from fixture trees of /proc: the executable link points at real
// programs, so the identity they carry is read as it would be from a live process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "netfilter/FlowIdentity.h"

namespace pellory::net {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t bootTime = 1'700'000'000;

struct FakeOwner {
    int pid;
    std::string comm;   // empty: unreadable
    std::string argv0;  // empty: no arguments
    fs::path exe;       // empty: no link
    int startSeconds = 0;
};

class FlowIdentityTest : public ::testing::Test {
protected:
    platform::testing::TemporaryHome home;
    fs::path root = home.path() / "root";

    void SetUp() override {
        fs::create_directories(root / "proc");
        write("proc/stat", "cpu 1 2 3\nbtime " + std::to_string(bootTime) + "\n");
    }
    void add(const FakeOwner& owner) {
        const std::string folder = "proc/" + std::to_string(owner.pid);
        fs::create_directories(root / folder);
        if (!owner.comm.empty()) write(folder + "/comm", owner.comm + "\n");
        if (!owner.argv0.empty()) write(folder + "/cmdline", owner.argv0 + std::string("\0-v\0", 4));
        std::string stat = std::to_string(owner.pid) + " (x) S 1";
        for (int field = 5; field <= 21; ++field) stat += " 0";
        stat += " " + std::to_string(100 * owner.startSeconds) + " 0 0\n";
        write(folder + "/stat", stat);
        if (!owner.exe.empty()) fs::create_symlink(owner.exe, root / folder / "exe");
    }
    void write(const std::string& relative, const std::string& text) {
        std::ofstream(root / relative, std::ios::binary) << text;
    }
    // The kernel's mark of a process started 42 s after boot from `file`.
    static platform::net::ProcessMark markOf(const fs::path& file) {
        const auto place = platform::placeOfFile(file);
        EXPECT_TRUE(place) << file;
        return place ? platform::net::ProcessMark{42'000'000'000, place->inode,
                                                  platform::net::kernelDeviceNumber(place->device)}
                     : platform::net::ProcessMark{};
    }
};

TEST_F(FlowIdentityTest, AnOwnerIsNamedAndItsProgramsSigningIdentityRead) {
    const fs::path plain = "/bin/sh";  // a program that carries no identity
    add({101, "sh", "/bin/sh", plain, 30});
    add({102, "host", "PelloryNetFilterTestHost", PELLORY_NET_FILTER_TEST_HOST, 40});
    add({103, "filter", "/opt/pellory/PelloryNetFilter", PELLORY_NET_FILTER, 50});

    const auto unsigned_ = Identity::of(101, root);
    EXPECT_EQ(unsigned_.pid, 101);
    EXPECT_EQ(unsigned_.startedAt, bootTime + 30);
    EXPECT_EQ(unsigned_.path, plain.string());
    EXPECT_EQ(unsigned_.name, "sh");
    EXPECT_EQ(unsigned_.signingIdentifier, std::nullopt);
    EXPECT_EQ(unsigned_.teamIdentifier, std::nullopt);
    EXPECT_FALSE(unsigned_.isVerified);

    const auto team = Identity::of(102, root);
    EXPECT_EQ(team.name, "PelloryNetFilterTestHost");
    EXPECT_EQ(team.startedAt, bootTime + 40);
    EXPECT_EQ(team.signingIdentifier, "com.veskor.pellory.netfilter");
    EXPECT_EQ(team.teamIdentifier, "TESTTEAM01");
    EXPECT_TRUE(team.isVerified);

    // A build without a team still carries its identifier: "verified" says no more than that.
    const auto noTeam = Identity::of(103, root);
    EXPECT_EQ(noTeam.name, "PelloryNetFilter");
    EXPECT_EQ(noTeam.signingIdentifier, "com.veskor.pellory.netfilter");
    EXPECT_EQ(noTeam.teamIdentifier, std::nullopt);
    EXPECT_TRUE(noTeam.isVerified);
}

TEST_F(FlowIdentityTest, TheNameFallsBackFromTheArgumentToTheShortNameToThePath) {
    add({201, "short", "curl", "/usr/local/bin/curl-8"});
    add({202, "short", "", "/usr/local/bin/curl-8"});
    add({203, "", "", "/usr/local/bin/curl-8"});
    add({204, "", "", ""});
    EXPECT_EQ(Identity::of(201, root).name, "curl");
    EXPECT_EQ(Identity::of(202, root).name, "short");
    EXPECT_EQ(Identity::of(203, root).name, "curl-8");
    const auto bare = Identity::of(204, root);
    EXPECT_EQ(bare.name, "");
    EXPECT_EQ(bare.path, "");
    EXPECT_FALSE(bare.isVerified);
}

TEST_F(FlowIdentityTest, NoOwnerOrAGoneOneGivesWhatCouldBeRead) {
    EXPECT_EQ(Identity::of(0, root), Identity::Result{});
    EXPECT_EQ(Identity::of(-3, root), Identity::Result{});
    const auto gone = Identity::of(999, root);
    EXPECT_EQ(gone.pid, 999);
    EXPECT_EQ(gone.startedAt, 0);
    EXPECT_EQ(gone.path, "");
    EXPECT_EQ(gone.name, "");
    EXPECT_FALSE(gone.isVerified);
}

// The kernel names files and processes with any bytes; the owner keeps them as they are.
TEST_F(FlowIdentityTest, NamesThatAreNotUTF8AreKeptByteForByte) {
    const fs::path program = home.path() / "caf\xe9-\xff";
    fs::copy_file("/bin/sh", program);
    add({104, "n\x80me", "", program, 10});
    add({105, "n\x80me", "\xfe\xfdtool", program, 10});
    const auto named = Identity::of(104, root);
    EXPECT_EQ(named.path, program.string());
    EXPECT_EQ(named.name, "n\x80me");
    EXPECT_EQ(Identity::of(105, root).name, "\xfe\xfdtool");
}

TEST_F(FlowIdentityTest, AReaderKeepsOnlyWhatCannotChangeAndNamesAReusedPidAfresh) {
    add({101, "sh", "/bin/sh", "/bin/sh", 30});
    add({102, "host", "PelloryNetFilterTestHost", PELLORY_NET_FILTER_TEST_HOST, 40});
    Identity::Reader reader(root);
    for (const int pid : {0, 101, 102, 102, 999}) EXPECT_EQ(reader.of(pid), Identity::of(pid, root)) << pid;

    // Pid 101 ends and another program starts under the same number.
    fs::remove_all(root / "proc/101");
    add({101, "host", "PelloryNetFilterTestHost", PELLORY_NET_FILTER_TEST_HOST, 55});
    const auto reused = reader.of(101);
    EXPECT_EQ(reused, Identity::of(101, root));
    EXPECT_EQ(reused.startedAt, static_cast<double>(bootTime + 55));
    EXPECT_EQ(reused.teamIdentifier, "TESTTEAM01");
}

TEST_F(FlowIdentityTest, AReaderNamesAProgramStartedInPlaceAtOnceANewNameWithinASecondAndAGoneOneAsGone) {
    platform::ManualMainLoop loop;
    add({101, "sh", "/bin/sh", "/bin/sh", 30});
    Identity::Reader reader(root);
    EXPECT_EQ(reader.of(101).name, "sh");

    // The process starts another program: same pid, same start time.
    fs::remove(root / "proc/101/exe");
    fs::create_symlink(PELLORY_NET_FILTER_TEST_HOST, root / "proc/101/exe");
    write("proc/101/cmdline", std::string("PelloryNetFilterTestHost\0", 25));
    const auto started = reader.of(101);
    EXPECT_EQ(started, Identity::of(101, root));
    EXPECT_EQ(started.teamIdentifier, "TESTTEAM01");

    // It renames itself, running the same program: seen once the readings' second is over.
    write("proc/101/cmdline", std::string("renamed\0", 8));
    EXPECT_EQ(reader.of(101).name, "PelloryNetFilterTestHost");
    loop.advance(platform::seconds(Identity::Reader::processReadingsLast));
    EXPECT_EQ(reader.of(101).name, "renamed");

    fs::remove_all(root / "proc/101");
    EXPECT_EQ(reader.of(101), Identity::of(101, root));
    EXPECT_EQ(reader.of(101).path, "");
}

// The kernel's mark (the process's start and its program's file, taken as it connected) stands in
// for the link read only for the same process running the same program.
TEST_F(FlowIdentityTest, AReaderTrustsTheKernelsMarkOnlyForTheProcessAndProgramItWasReadUnder) {
    using platform::net::ProcessMark;
    platform::ManualMainLoop loop;
    const fs::path host = PELLORY_NET_FILTER_TEST_HOST;
    const ProcessMark shell{30'000'000'000, 11, 1};
    struct Case {
        const char* what;
        std::function<void()> change;
        std::optional<ProcessMark> mark;  // of the next connection
        std::string path;
        int startSeconds;
    };
    const auto startInPlace = [&] {
        fs::remove(root / "proc/101/exe");
        fs::create_symlink(host, root / "proc/101/exe");
    };
    const Case cases[] = {
        {"another program started in it", startInPlace, ProcessMark{shell.started, 12, 1}, host.string(), 30},
        {"another process on the pid, running the same file",
         [&] {
             fs::remove_all(root / "proc/101");
             add({101, "sh", "/bin/sh", "/bin/sh", 55});
         },
         ProcessMark{55'000'000'000, 11, 1}, "/bin/sh", 55},
        {"another program started in it, with no mark to tell", startInPlace, std::nullopt, host.string(), 30},
        {"the same process gone since, a second later",
         [&] {
             fs::remove_all(root / "proc/101");
             loop.advance(platform::seconds(Identity::Reader::processReadingsLast));
         },
         shell, "/bin/sh", 30},
    };
    for (const auto& c : cases) {
        fs::remove_all(root / "proc/101");
        add({101, "sh", "/bin/sh", "/bin/sh", 30});
        Identity::Reader reader(root);
        ASSERT_EQ(reader.of(101, shell).path, "/bin/sh") << c.what;
        c.change();
        const auto owner = reader.of(101, c.mark);
        EXPECT_EQ(owner.path, c.path) << c.what;
        EXPECT_EQ(owner.startedAt, static_cast<double>(bootTime + c.startSeconds)) << c.what;
    }
}

// A process gone before it could be read (or ended, not yet reaped, so its folder shows no
// program) is named by the program file its mark names, where that file was read running another
// process and its path still names it; else it gets no path and no name of its own choosing.
TEST_F(FlowIdentityTest, AProcessGoneBeforeItWasReadIsNamedOnlyByTheProgramFileItsMarkNames) {
    using platform::net::ProcessMark;
    const fs::path host = PELLORY_NET_FILTER_TEST_HOST;
    const fs::path copy = home.path() / "copy-of-host";
    struct Case {
        const char* what;
        std::function<ProcessMark(Identity::Reader&)> arrange;  // gives the mark of pid 201's connection
        std::string path;
        std::string name;
        double startedAt;
    };
    const Case cases[] = {
        {"its program was read running another process", [&](Identity::Reader&) { return markOf(host); }, host.string(),
         "PelloryNetFilterTestHost", bootTime + 42},
        {"its program was never read", [&](Identity::Reader&) { return markOf(copy); }, "", "", bootTime + 42},
        {"its program runs in a process never read",
         [&](Identity::Reader&) {
             add({150, "bash", "copy-of-host", copy, 20});
             return markOf(copy);
         },
         copy.string(), "copy-of-host", bootTime + 42},
        {"it ended but is not yet reaped",
         [&](Identity::Reader&) {
             add({201, "firefox", "", "", 77});
             return markOf(host);
         },
         host.string(), "PelloryNetFilterTestHost", bootTime + 77},
        {"its program's path names another file since",
         [&](Identity::Reader& reader) {
             add({102, "sh", "copy-of-host", copy, 30});
             const auto mark = markOf(copy);
             EXPECT_EQ(reader.of(102, mark).path, copy.string());
             const fs::path next = home.path() / "next";
             fs::copy_file(host, next);
             fs::rename(next, copy);
             return mark;
         },
         "", "", bootTime + 42},
        {"its filesystem shows stat another number for the device than the kernel's",
         [&](Identity::Reader& reader) {
             add({103, "sh", "copy-of-host", copy, 30});
             auto mark = markOf(copy);
             mark.executableDevice = 0xABCDE;
             EXPECT_EQ(reader.of(103, mark).path, copy.string());
             return mark;
         },
         copy.string(), "copy-of-host", bootTime + 42},
        {"its mark names the file on another device",
         [&](Identity::Reader&) {
             auto mark = markOf(host);
             ++mark.executableDevice;
             return mark;
         },
         "", "", bootTime + 42},
    };
    for (const auto& c : cases) {
        fs::remove_all(root / "proc/101");
        fs::remove_all(root / "proc/102");
        fs::remove_all(root / "proc/103");
        fs::remove_all(root / "proc/201");
        fs::remove_all(root / "proc/150");
        fs::remove(copy);
        fs::copy_file(host, copy);
        add({101, "host", "PelloryNetFilterTestHost", host, 40});
        Identity::Reader reader(root);
        ASSERT_EQ(reader.of(101, markOf(host)).path, host.string()) << c.what;
        const auto mark = c.arrange(reader);
        const auto owner = reader.of(201, mark);
        EXPECT_EQ(owner.pid, 201) << c.what;
        EXPECT_EQ(owner.path, c.path) << c.what;
        EXPECT_EQ(owner.name, c.name) << c.what;
        EXPECT_EQ(owner.startedAt, c.startedAt) << c.what;
        EXPECT_EQ(owner.isVerified, !c.path.empty()) << c.what;
        EXPECT_EQ(owner.teamIdentifier, c.path.empty() ? std::nullopt : std::optional<std::string>("TESTTEAM01"))
            << c.what;
    }
}

// A process the kernel gives no mark for (the owner of a listener, for an accepted connection the
// kernel could not tie to its acceptor) is read again only when the kernel's count of changes to
// its pid moved: another program started in it, or it ended.
TEST_F(FlowIdentityTest, WithoutAMarkTheKernelsCountOfChangesStandsInForTheLinkRead) {
    const fs::path host = PELLORY_NET_FILTER_TEST_HOST;
    add({101, "sh", "/bin/sh", "/bin/sh", 30});
    Identity::Reader reader(root);
    ASSERT_EQ(reader.of(101, std::nullopt, {"", 5}).path, "/bin/sh");
    fs::remove(root / "proc/101/exe");
    fs::create_symlink(host, root / "proc/101/exe");
    EXPECT_EQ(reader.of(101, std::nullopt, {"", 5}).path, "/bin/sh") << "the same count: read before";
    EXPECT_EQ(reader.of(101, std::nullopt, {"", 6}).path, host.string()) << "the count moved: read afresh";
    fs::remove(root / "proc/101/exe");
    fs::create_symlink("/bin/sh", root / "proc/101/exe");
    EXPECT_EQ(reader.of(101).path, "/bin/sh") << "no count: the link is read";
}

// A process gone before it could be read is named by the path the kernel read while it ran, when
// that path names the file its mark names.
TEST_F(FlowIdentityTest, AProcessGoneBeforeItWasReadIsNamedByThePathTheKernelReadWhileItRan) {
    using platform::net::ProcessMark;
    const fs::path host = PELLORY_NET_FILTER_TEST_HOST;
    const fs::path copy = home.path() / "copy-of-host";
    fs::copy_file(host, copy);
    const ProcessMark mark = markOf(copy);
    const std::pair<std::string, std::string> cases[] = {
        {copy.string(), copy.string()},
        {host.string(), ""},                               // another file
        {(home.path() / "no-such-program").string(), ""},  // none
        {"", ""},
    };
    for (const auto& [kernelPath, path] : cases) {
        Identity::Reader reader(root);
        const auto owner = reader.of(201, mark, {kernelPath, std::nullopt});
        EXPECT_EQ(owner.path, path) << kernelPath;
        EXPECT_EQ(owner.name, path.empty() ? "" : "copy-of-host") << kernelPath;
        EXPECT_EQ(owner.startedAt, static_cast<double>(bootTime + 42)) << kernelPath;
        EXPECT_EQ(owner.teamIdentifier, path.empty() ? std::nullopt : std::optional<std::string>("TESTTEAM01"))
            << kernelPath;
    }
}

// The path of the program of processes gone before they were read is looked at once a second: a
// burst of one-shots costs one look, and a file put in its place is seen within the second.
TEST_F(FlowIdentityTest, AGoneProcesssProgramPathIsLookedAtOnceASecond) {
    using platform::net::ProcessMark;
    platform::ManualMainLoop loop;
    const fs::path host = PELLORY_NET_FILTER_TEST_HOST;
    const fs::path copy = home.path() / "copy-of-host";
    fs::copy_file(host, copy);
    const ProcessMark mark = markOf(copy);
    Identity::Reader reader(root);
    ASSERT_EQ(reader.of(201, mark, {copy.string()}).path, copy.string());
    const fs::path next = home.path() / "next";
    fs::copy_file(host, next);
    fs::rename(next, copy);
    EXPECT_EQ(reader.of(202, mark, {copy.string()}).path, copy.string()) << "looked at within the second";
    loop.advance(platform::seconds(Identity::Reader::processReadingsLast));
    EXPECT_EQ(reader.of(203, mark, {copy.string()}).path, "") << "the path names another file now";
}

// A process the kernel counted a change to since it connected (it ended, or started another
// program) is named by its mark, not by what its pid shows in /proc now; while the count stands, or
// where one of the two is not told, /proc is read.
TEST_F(FlowIdentityTest, AProcessChangedSinceItConnectedIsNamedByItsMarkNotByProc) {
    using platform::net::ProcessMark;
    const fs::path host = PELLORY_NET_FILTER_TEST_HOST;
    const fs::path copy = home.path() / "copy-of-host";
    fs::copy_file(host, copy);
    const ProcessMark mark = markOf(copy);
    // Its pid now shows another program.
    add({201, "sh", "/bin/sh", "/bin/sh", 30});
    const struct {
        std::optional<std::uint32_t> stamp, whenConnected;
        std::string path;
    } cases[] = {
        {6, 5, copy.string()},
        {5, 5, "/bin/sh"},
        {std::nullopt, 5, "/bin/sh"},
        {6, std::nullopt, "/bin/sh"},
    };
    for (const auto& c : cases) {
        Identity::Reader reader(root);
        const auto owner = reader.of(201, mark, {copy.string(), c.stamp, c.whenConnected});
        EXPECT_EQ(owner.path, c.path) << c.stamp.value_or(0) << " " << c.whenConnected.value_or(0);
    }
    // One read while it ran is named by that reading, not as one gone.
    Identity::Reader reader(root);
    ASSERT_EQ(reader.of(201, mark, {"", 5, 5}).name, "sh");
    EXPECT_EQ(reader.of(201, mark, {"", 6, 5}).name, "sh");
}

// A process read while it runs takes its start from the kernel's mark where the mark carries the
// start /proc shows, not from its stat file, and each mark on a pid keeps its own start: a late
// connection of a process whose pid another has taken since is not given the other's.
TEST_F(FlowIdentityTest, AProcessReadWhileItRunsTakesItsStartFromTheKernelsMark) {
    using platform::net::ProcessMark;
    const ProcessMark old{30'000'000'000, 11, 1, 31'000'000'000};
    const ProcessMark next{55'000'000'000, 11, 1, 57'000'000'000};
    struct Step {
        const char* what;
        std::optional<ProcessMark> mark;
        int startSeconds;  // after bootTime
    };
    add({101, "sh", "/bin/sh", "/bin/sh", 30});
    Identity::Reader reader(root);
    const Step first[] = {
        {"the mark's start, not the stat file's", old, 31},
        {"the same mark again", old, 31},
    };
    for (const auto& step : first) {
        const auto owner = reader.of(101, step.mark);
        EXPECT_EQ(owner.startedAt, static_cast<double>(bootTime + step.startSeconds)) << step.what;
        EXPECT_EQ(owner.path, "/bin/sh") << step.what;
        EXPECT_EQ(owner.name, "sh") << step.what;
    }
    fs::remove_all(root / "proc/101");
    add({101, "sh", "/bin/sh", "/bin/sh", 55});
    const Step reused[] = {
        {"another process on the pid", next, 57},
        {"a late connection of the one before", old, 31},
        {"the other again", next, 57},
        {"a mark without the start /proc shows: the stat file", ProcessMark{55'000'000'000, 11, 1}, 55},
        {"no mark: the stat file", std::nullopt, 55},
    };
    for (const auto& step : reused) {
        const auto owner = reader.of(101, step.mark);
        EXPECT_EQ(owner.startedAt, static_cast<double>(bootTime + step.startSeconds)) << step.what;
        EXPECT_EQ(owner.path, "/bin/sh") << step.what;
    }
}

// A process the kernel says is unchanged (the same mark, or without one the same count of changes)
// is read again after a second only for what it may change itself, its name: its start and program
// stay as read, while a name set anew shows.
TEST_F(FlowIdentityTest, AProcessTheKernelSaysIsUnchangedIsReadAgainOnlyForItsName) {
    using platform::net::ProcessMark;
    platform::ManualMainLoop loop;
    struct Case {
        const char* what;
        std::optional<ProcessMark> mark;
        Identity::KernelHints hints;
    };
    const Case cases[] = {
        {"the same mark", ProcessMark{30'000'000'000, 11, 1}, {}},
        {"no mark, the same count of changes", std::nullopt, {"", 5}},
    };
    for (const auto& c : cases) {
        fs::remove_all(root / "proc/101");
        add({101, "sh", "/bin/sh", "/bin/sh", 30});
        Identity::Reader reader(root);
        ASSERT_EQ(reader.of(101, c.mark, c.hints).name, "sh") << c.what;
        // Its stat file is not read again: a start written there now is not taken.
        fs::remove(root / "proc/101/stat");
        add({101, "sh", "renamed", "", 99});
        loop.advance(platform::seconds(Identity::Reader::processReadingsLast));
        const auto owner = reader.of(101, c.mark, c.hints);
        EXPECT_EQ(owner.name, "renamed") << c.what;
        EXPECT_EQ(owner.path, "/bin/sh") << c.what;
        EXPECT_EQ(owner.startedAt, static_cast<double>(bootTime + 30)) << c.what;
    }
}

}  // namespace
}  // namespace pellory::net
