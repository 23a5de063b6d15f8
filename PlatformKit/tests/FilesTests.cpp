#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/files/FileLock.h"
#include "PlatformKit/files/FileWriter.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryHome;

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

void put(const fs::path& path, const std::string& contents) { std::ofstream(path, std::ios::binary) << contents; }

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

using WriteFault = files::testing::ScopedWriteFault;

// An atomic write syncs, so it runs off the main thread.
std::expected<void, FileError> writeOffMain(const fs::path& path, std::string_view bytes) {
    return testing::offMainThread([&] { return files::writeAtomically(path, bytes); });
}

TEST(FilesTest, FoldersFollowXDGAndFallBackToHome) {
    TemporaryHome home;
    EXPECT_EQ(files::supportDirectory(), home.path() / ".local/share/com.veskor.pellory");
    EXPECT_EQ(files::configDirectory(), home.path() / ".config/pellory");

    ::unsetenv("XDG_DATA_HOME");
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // relative values are ignored
    EXPECT_EQ(files::supportDirectory(), home.path() / ".local/share/com.veskor.pellory");
    EXPECT_EQ(files::configDirectory(), home.path() / ".config/pellory");
}

TEST(FilesTest, AtomicWriteMakesOwnerOnlyFileAndFoldersAndLeavesNoTemporary) {
    TemporaryHome home;
    // A restrictive umask must not change the modes.
    struct Mask {
        mode_t previous = ::umask(0277);
        ~Mask() { ::umask(previous); }
    } mask;
    const fs::path folder = files::supportDirectory() / "nested";
    const fs::path target = folder / "state.json";

    ASSERT_TRUE(writeOffMain(target, "first"));
    ASSERT_TRUE(writeOffMain(target, std::string("second\0bytes", 12)));

    EXPECT_EQ(files::readFile(target, files::largestOwnFile).value(), std::string("second\0bytes", 12));
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(files::supportDirectory()), 0700u);
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"state.json"});
}

// A save killed midway leaves its temporary: the next start removes it, and keeps one written
// just now (a save in progress), the files themselves and anything else hidden.
TEST(FilesTest, TemporariesLeftByASaveCutShortAreRemovedButNotOneInProgress) {
    TemporaryHome home;
    const fs::path folder = home.path() / "support";
    fs::create_directories(folder / "notes");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& name : {".settings.json.Ab12Cd", "notes/.note.md.QwErTy"}) {
        put(folder / name, "{half");
        fs::last_write_time(folder / name, old);
    }
    for (const auto& name : {"settings.json", ".hidden", ".settings.json.Ab12C", ".settings.json.Ab-2Cd"}) {
        put(folder / name, "kept");
        fs::last_write_time(folder / name, old);
    }
    put(folder / ".settings.json.Xy98Zz", "{in progress");
    fs::create_symlink(folder / "settings.json", folder / ".linked.json.Ln12Ks");

    EXPECT_EQ(testing::offMainThread([&] { return files::removeStaleTemporaries(folder, std::chrono::minutes(1)); }),
              2u);
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"settings.json", ".hidden", ".settings.json.Ab12C",
                                                      ".settings.json.Ab-2Cd", ".settings.json.Xy98Zz",
                                                      ".linked.json.Ln12Ks", "notes"}));
    EXPECT_TRUE(namesIn(folder / "notes").empty());
}

TEST(FilesTest, InjectedDiskFullLeavesTargetUntouched) {
    TemporaryHome home;
    const fs::path target = home.path() / "data" / "notes.txt";
    ASSERT_TRUE(writeOffMain(target, "original"));

    for (std::size_t limit : {std::size_t{0}, std::size_t{3}, std::size_t{1000}}) {
        WriteFault fault(limit);
        auto result = writeOffMain(target, "replacement text");
        ASSERT_FALSE(result) << limit;
        EXPECT_EQ(result.error().kind, FileError::Kind::ioFailure);
        EXPECT_EQ(result.error().description(),
                  "The file “" + target.string() + "” could not be written because the disk is full.");
        EXPECT_EQ(files::readFile(target, files::largestOwnFile).value(), "original");
        EXPECT_EQ(namesIn(target.parent_path()), std::set<std::string>{"notes.txt"});
    }

    {
        WriteFault fault(0);
        EXPECT_FALSE(writeOffMain(home.path() / "data" / "new.txt", "x"));
        EXPECT_FALSE(fs::exists(home.path() / "data" / "new.txt"));
    }
    EXPECT_TRUE(writeOffMain(target, "after the fault"));
    EXPECT_EQ(files::readFile(target, files::largestOwnFile).value(), "after the fault");
}

// A pipe would wait for a writer and a device would never end: both are refused at once, as is a
// file past its bound, each with a sentence, and the file is left for the caller to move aside.
TEST(FilesTest, PipesDevicesAndOversizeFilesAreRefusedWithoutWaiting) {
    TemporaryHome home;
    const fs::path pipe = home.path() / "prefs.plist";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path device = home.path() / "zero";
    fs::create_symlink("/dev/zero", device);
    const fs::path sparse = home.path() / "mappings.json";
    put(sparse, "{");
    fs::resize_file(sparse, files::largestOwnFile + 1);
    const fs::path atTheBound = home.path() / "full.json";
    put(atTheBound, "[");
    fs::resize_file(atTheBound, 1024);

    const struct {
        fs::path file;
        std::uint64_t limit;
        std::string reason;
    } cases[] = {
        {pipe, files::largestOwnFile, "it is not a regular file"},
        {pipe, std::numeric_limits<std::uint64_t>::max(), "it is not a regular file"},
        {device, std::numeric_limits<std::uint64_t>::max(), "it is not a regular file"},
        {sparse, files::largestOwnFile, "it is larger than 16 MB"},
        {atTheBound, 1023, "it is larger than 0 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string() + " " + std::to_string(c.limit));
        auto read = files::readFile(c.file, c.limit);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, FileError::Kind::unsuitable);
        EXPECT_EQ(read.error().description(),
                  "The file \u201c" + c.file.string() + "\u201d could not be read: " + c.reason + ".");
        EXPECT_TRUE(fs::exists(fs::symlink_status(c.file)));
    }
    EXPECT_EQ(files::readFile(atTheBound, 1024).value().size(), 1024u);
}

TEST(FilesTest, FailuresNameTheFileAndReason) {
    TemporaryHome home;
    const fs::path missing = home.path() / "missing.txt";
    auto read = files::readFile(missing, files::largestOwnFile);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, FileError::Kind::notFound);
    EXPECT_EQ(read.error().description(),
              "The file “" + missing.string() + "” could not be read because it does not exist.");

    auto folder = files::readFile(home.path(), files::largestOwnFile);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().description(),
              "The file “" + home.path().string() + "” could not be read because it is a folder.");

    // A file where a folder should be: the write fails and the file stays.
    put(home.path() / "plain", "keep");
    auto write = writeOffMain(home.path() / "plain" / "inner.txt", "x");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().description(), "The folder “" + (home.path() / "plain").string() +
                                               "” could not be created because a part of its path is not a folder.");
    EXPECT_EQ(files::readFile(home.path() / "plain", files::largestOwnFile).value(), "keep");

    struct Case {
        FileError error;
        std::string sentence;
    };
    const Case cases[] = {
        {{FileError::Kind::permissionDenied, "/x/y", "Permission denied", FileError::Operation::write, EACCES},
         "The file “/x/y” could not be written because you don’t have permission."},
        {{FileError::Kind::invalidData, "/x/y", "Unexpected end of data.", FileError::Operation::read},
         "The file “/x/y” could not be read because its contents are not in the expected format (Unexpected end of "
         "data)."},
        {{FileError::Kind::ioFailure, "/x/y", "Device busy", FileError::Operation::moveAside, EBUSY},
         "The file “/x/y” could not be moved aside: Device busy."},
        {FileError::fromErrno(EEXIST, "/x/y", FileError::Operation::moveAside),
         "The file “/x/y” could not be moved aside because an item with the same name already exists."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.description(), c.sentence);
}

TEST(FilesTest, AnAtomicWriteOnTheMainThreadIsReportedAndTheFileWriterWritesOffIt) {
    TemporaryHome home;
    std::vector<std::string> reported;
    const auto previous = setMainThreadWaitHandler([&](std::string_view what) { reported.emplace_back(what); });
    (void)files::writeAtomically(home.path() / "here.txt", "x");
    files::writeSoon(home.path() / "later.txt", "first");
    files::writeSoon(home.path() / "later.txt", "second");
    files::flushWrites();
    setMainThreadWaitHandler(previous);
    EXPECT_EQ(reported, std::vector<std::string>{"fsync"});
    EXPECT_EQ(files::readFile(home.path() / "later.txt", files::largestOwnFile).value(), "second");
}

TEST(FilesTest, MoveAsideNeverReplacesAnExistingFile) {
    TemporaryHome home;
    const fs::path original = home.path() / "prefs.plist";
    put(home.path() / "prefs.plist.corrupt", "older");

    put(original, "first bad");
    auto first = files::moveAside(original, "corrupt");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, home.path() / "prefs.plist.corrupt-2");

    put(original, "second bad");
    auto second = files::moveAside(original, "corrupt");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, home.path() / "prefs.plist.corrupt-3");

    EXPECT_FALSE(fs::exists(original));
    EXPECT_EQ(files::readFile(home.path() / "prefs.plist.corrupt", files::largestOwnFile).value(), "older");
    EXPECT_EQ(files::readFile(*first, files::largestOwnFile).value(), "first bad");
    EXPECT_EQ(files::readFile(*second, files::largestOwnFile).value(), "second bad");

    auto missing = files::moveAside(original, "corrupt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, FileError::Kind::notFound);
}

TEST(FilesTest, CreateDirectoriesAcceptsExistingFolders) {
    TemporaryHome home;
    const fs::path folder = home.path() / "a" / "b" / "c";
    ASSERT_TRUE(files::createDirectories(folder));
    ASSERT_TRUE(files::createDirectories(folder));
    EXPECT_EQ(modeOf(home.path() / "a"), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
}

}  // namespace
}  // namespace pellory::platform

namespace pellory::platform {
namespace {

TEST(FileLockTest, OneHolderAtATimeAndTheLockGoesWithItsHolder) {
    testing::TemporaryHome home;
    const auto path = home.path() / "instance.lock";
    auto first = FileLock::tryAcquire(path);
    ASSERT_TRUE(first && first->has_value());
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto second = FileLock::tryAcquire(path);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has_value());
    first->reset();
    auto third = FileLock::tryAcquire(path);
    ASSERT_TRUE(third && third->has_value());

    const auto missing = FileLock::tryAcquire(home.path() / "missing" / "instance.lock");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, FileError::Kind::notFound);
}

}  // namespace
}  // namespace pellory::platform
