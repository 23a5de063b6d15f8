#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "PlatformKit/files/Files.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "backup/Archive.h"
#include "backup/BackupFile.h"
#include "backup/tests/TestSupport.h"

namespace pellory::backup {
namespace {

namespace fs = std::filesystem;
using platform::files::testing::WriteStage;
using namespace backup::testing;

Archive archive(const std::string& note) {
    Archive made;
    made.createdAt = march1st();
    made.app = "1.4 (212)";
    made.machine = "desk";
    made.notepad = note;
    made.bindings = std::vector<Mapping>{binding(1), binding(2), binding(3)};
    return made;
}

unsigned permissions(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class BackupFileTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder_); }

    platform::testing::TemporaryHome home_;
    fs::path folder_ = home_.path() / "Backups";
    fs::path file_ = folder_ / "Pellory-2026-03-01-desk.json";
};

TEST_F(BackupFileTest, TheFileIsOwnerOnlyWhetherNewOrWrittenOverAndReadsBack) {
    const mode_t previous = ::umask(0);
    auto written = platform::testing::offMainThread([&] { return BackupFile::write(archive("first"), file_); });
    ::umask(previous);
    ASSERT_TRUE(written.has_value()) << written.error().description();
    EXPECT_EQ(permissions(file_), 0600u);

    fs::permissions(file_, fs::perms(0644));
    ASSERT_TRUE(
        platform::testing::offMainThread([&] { return BackupFile::write(archive("second"), file_); }).has_value());
    EXPECT_EQ(permissions(file_), 0600u);
    auto text = platform::files::readFile(file_, platform::files::largestOwnFile);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(ArchiveFile::decode(*text), archive("second"));
    EXPECT_EQ(namesIn(folder_), std::set<std::string>{file_.filename().string()});
}

TEST_F(BackupFileTest, AFailedWriteSaysWhyAndLeavesTheOldFileWhole) {
    ASSERT_TRUE(
        platform::testing::offMainThread([&] { return BackupFile::write(archive("kept"), file_); }).has_value());
    platform::files::testing::failWritesAfter(40);
    auto failed = platform::testing::offMainThread([&] { return BackupFile::write(archive("lost"), file_); });
    platform::files::testing::clearWriteFault();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().description().back(), '.');
    EXPECT_NE(failed.error().description().find(file_.filename().string()), std::string::npos);
    EXPECT_EQ(ArchiveFile::decode(*platform::files::readFile(file_, platform::files::largestOwnFile)), archive("kept"));
    EXPECT_EQ(namesIn(folder_), std::set<std::string>{file_.filename().string()});

    // A folder that is a file cannot take a backup.
    auto notAFolder =
        platform::testing::offMainThread([&] { return BackupFile::write(archive("x"), file_ / "inside.json"); });
    ASSERT_FALSE(notAFolder.has_value());
    EXPECT_FALSE(notAFolder.error().description().empty());
}

// The child's side of the kill test: at the chosen stage it reports the temporary's path on
// `ready` and waits on `hold`, which nobody ever writes, until it is killed.
int readyFd = -1, holdFd = -1;
WriteStage stopAt = WriteStage::created;

void stopHere(WriteStage stage, const fs::path& temporary) {
    if (stage != stopAt) return;
    const std::string path = temporary.string();
    (void)!::write(readyFd, path.data(), path.size());
    ::close(readyFd);
    char byte = 0;
    while (::read(holdFd, &byte, 1) != 0) {}
    ::_exit(3);  // never reached while the parent holds the pipe open
}

TEST_F(BackupFileTest, AnExportKilledAtAnyStepLeavesNoPartOfAFileUnderTheChosenName) {
    for (const bool replacing : {false, true}) {
        for (const WriteStage stage : {WriteStage::created, WriteStage::halfWritten, WriteStage::synced}) {
            SCOPED_TRACE(::testing::Message() << "stage " << static_cast<int>(stage) << (replacing ? ", over" : ""));
            fs::remove_all(folder_);
            fs::create_directories(folder_);
            if (replacing) {
                ASSERT_TRUE(platform::testing::offMainThread([&] {
                                return BackupFile::write(archive("old"), file_);
                            }).has_value());
            }

            int ready[2], hold[2];
            ASSERT_EQ(::pipe(ready), 0);
            ASSERT_EQ(::pipe(hold), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(ready[0]);
                ::close(hold[1]);
                readyFd = ready[1];
                holdFd = hold[0];
                stopAt = stage;
                platform::files::testing::setWriteStageHook(stopHere);
                (void)platform::testing::offMainThread(
                    [&] { return BackupFile::write(archive(std::string(20000, 'n')), file_); });
                ::_exit(4);  // the hook did not stop it
            }
            ::close(ready[1]);
            ::close(hold[0]);
            std::string temporary;
            char buffer[512];
            for (ssize_t got; (got = ::read(ready[0], buffer, sizeof buffer)) > 0;)
                temporary.append(buffer, static_cast<std::size_t>(got));
            ::close(ready[0]);

            // Stopped mid-write: the bytes sit in an owner-only temporary under another name.
            ASSERT_FALSE(temporary.empty()) << "the writer finished without reaching the stage";
            EXPECT_EQ(fs::path(temporary).parent_path(), folder_);
            EXPECT_NE(fs::path(temporary).filename(), file_.filename());
            EXPECT_EQ(permissions(temporary), 0600u);

            ASSERT_EQ(::kill(child, SIGKILL), 0);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ::close(hold[1]);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

            if (replacing) {
                auto text = platform::files::readFile(file_, platform::files::largestOwnFile);
                ASSERT_TRUE(text.has_value());
                EXPECT_EQ(ArchiveFile::decode(*text), archive("old"));
            } else {
                EXPECT_FALSE(fs::exists(file_));
            }
            // What is left beside it is a hidden temporary, never taken for a backup.
            for (const std::string& name : namesIn(folder_)) {
                if (name != file_.filename().string()) {
                    EXPECT_EQ(name.front(), '.') << name;
                }
            }
        }
    }
}

}  // namespace
}  // namespace pellory::backup
