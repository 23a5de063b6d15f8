#include "PlatformKit/process/ChildProcess.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "devtools/ManagedPathBlock.h"
#include "devtools/tests/DevtoolsTesting.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace pellory {
namespace {

using Folders = std::vector<std::string>;
namespace Block = ManagedPathBlock;

const std::string begin(Block::begin);
const std::string end(Block::end);
const std::string comment(Block::comment);

std::string block(const Folders& folders) { return Block::render(folders); }

TEST(ManagedPathBlock, Render) {
    EXPECT_EQ(Block::render({}), "");
    EXPECT_EQ(Block::render({"/opt/a/bin"}),
              begin + "\n" + comment +
                  "\ncase \":$PATH:\" in *\":/opt/a/bin:\"*) ;; *) export PATH=\"/opt/a/bin:$PATH\" ;; esac\n" + end);
    EXPECT_EQ(Block::render({"/a", "/b"}),
              begin + "\n" + comment + "\ncase \":$PATH:\" in *\":/a:\"*) ;; *) export PATH=\"/a:$PATH\" ;; esac" +
                  "\ncase \":$PATH:\" in *\":/b:\"*) ;; *) export PATH=\"/b:$PATH\" ;; esac\n" + end);
}

TEST(ManagedPathBlock, FoldersReadBackFromTheFirstBlock) {
    const std::vector<std::pair<std::string, Folders>> cases = {
        {"no block here", {}},
        {begin + "\nexport PATH=\"/a:$PATH\"\n", {}},
        {end + "\n" + begin + "\nexport PATH=\"/a:$PATH\"\n", {}},
        {block({"/a", "/b", "/a"}), {"/a", "/b", "/a"}},
        {begin +
             "\n  \texport PATH=\"/a:$PATH\"\nexport PATH=\"/b:/c:$PATH\"\nexport PATH=\"/d\"\nexport PATH=\":x\"\n"
             "# export PATH=\"/e:$PATH\"\nexport PATH=/f:$PATH\n" +
             end,
         {"/a", "/b"}},
        {block({"/first"}) + "\n" + block({"/second"}), {"/first"}},
        // Blocks written before the folders were guarded.
        {begin + "\nexport PATH=\"/old:$PATH\"\n" + end, {"/old"}},
        // A stray begin marker above the block does not pull the lines between into it.
        {begin + "\nexport PATH=\"/user:$PATH\"\n" + block({"/ours"}), {"/ours"}},
        // Entries edited so that the shell would not read them as written are left out.
        {begin + "\nexport PATH=\"export PATH=\":" + end, {}},
        {begin + "\nexport PATH=\"/a$(touch x)/b:$PATH\"\nexport PATH=\"/`id`:$PATH\"\nexport PATH=\"/ok:$PATH\"\n" +
             end,
         {"/ok"}},
    };
    for (const auto& [text, folders] : cases) EXPECT_EQ(Block::folders(text), folders) << text;
}

TEST(ManagedPathBlock, FoldersThatWouldNotReachTheShellUnchangedAreRefused) {
    for (const auto* bad : {"/opt/\"q\"", "/opt/back\\slash", "/opt/$HOME", "/opt/`id`", "/opt/a:b", "/opt/new\nline",
                            "/opt/tab\there", "", "/opt/# <<< added by Pellory <<<"}) {
        EXPECT_TRUE(Block::refusal(bad)) << bad;
    }
    EXPECT_EQ(Block::refusal("/opt/a:b"),
              "/opt/a:b cannot be added to the path: a folder whose name holds a double quote, a backslash, a dollar "
              "sign, a backquote, a colon or a control character would not reach the shell as it is named.");
    for (const auto* good : {"/home/me/My Tools/bin", "/opt/it's", "/opt/caf\xc3\xa9"})
        EXPECT_EQ(Block::refusal(good), std::nullopt);

    const platform::testing::TemporaryHome home;
    const auto profile = home.path() / ".profile";
    platform::testing::writeFixtureFile(profile, "keep me\n");
    EXPECT_FALSE(platform::testing::offMainThread([&] { return Block::setFolders({"/ok", "/bad$"}, {profile}); }));
    EXPECT_FALSE(platform::testing::offMainThread([&] { return Block::addFolder("/bad`", {profile}); }));
    EXPECT_EQ(platform::testing::readFixtureFile(profile), "keep me\n");
}

TEST(ManagedPathBlock, ProfileOfEachShell) {
    const platform::testing::TemporaryHome home;
    const auto& h = home.path();
    EXPECT_EQ(Block::profileFile("/usr/bin/zsh", h), h / ".zprofile");
    EXPECT_EQ(Block::profileFile("/bin/bash", h), h / ".profile");
    EXPECT_EQ(Block::profileFile("/bin/dash", h), h / ".profile");
    platform::testing::writeFixtureFile(h / ".bash_login", "");
    EXPECT_EQ(Block::profileFile("/bin/bash", h), h / ".bash_login");
    platform::testing::writeFixtureFile(h / ".bash_profile", "");
    EXPECT_EQ(Block::profileFile("/bin/bash", h), h / ".bash_profile");
    EXPECT_EQ(Block::displayName(h / ".bash_profile", h), "~/.bash_profile");
}

TEST(ManagedPathBlock, WritingTheProfile) {
    const platform::testing::TemporaryHome home;
    const auto profile = home.path() / ".zprofile";
    pellory::testing::NoteRecorder recorder;

    ASSERT_TRUE(
        platform::testing::offMainThread([&] { return Block::setFolders({"/a"}, {profile}, recorder.sink()); }));
    EXPECT_EQ(platform::testing::readFixtureFile(profile), block({"/a"}) + "\n");
    EXPECT_EQ(recorder.notes.back(), (std::pair<std::string, std::string>{"path", "wrote 1 folder(s) into .zprofile"}));

    // Add and remove read the file again first: a line the user wrote meanwhile stays.
    platform::testing::writeFixtureFile(profile, "export EDITOR=vi\n" + block({"/a"}) + "\n");
    ::chmod(profile.c_str(), 0644);
    ASSERT_TRUE(platform::testing::offMainThread([&] { return Block::addFolder("/b", {profile}); }));
    ASSERT_TRUE(platform::testing::offMainThread([&] { return Block::addFolder("/b", {profile}); }));
    EXPECT_EQ(platform::testing::readFixtureFile(profile), "export EDITOR=vi\n" + block({"/a", "/b"}) + "\n");
    struct stat info {};
    ASSERT_EQ(::stat(profile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    ASSERT_TRUE(platform::testing::offMainThread([&] { return Block::removeFolder("/a", {profile}); }));
    ASSERT_TRUE(platform::testing::offMainThread([&] { return Block::removeFolder("/b", {profile}); }));
    EXPECT_EQ(platform::testing::readFixtureFile(profile), "export EDITOR=vi\n");

    ASSERT_TRUE(platform::testing::offMainThread([&] { return Block::setFolders({}, {profile}); }));
    ASSERT_TRUE(platform::testing::offMainThread([&] { return Block::setFolders({}, {profile}); }));
    EXPECT_EQ(platform::testing::readFixtureFile(profile), "export EDITOR=vi\n");
}

// A line in the block that the program would not have written, the user's own PATH line or an
// entry edited by hand, is the user's: kept just after the block, never taken for an entry.
TEST(ManagedPathBlock, AnEntryTheProgramDidNotWriteIsKeptAfterTheBlockAndSaid) {
    const platform::testing::TemporaryHome home;
    const auto profile = home.path() / ".profile";
    const struct {
        std::string line, said;
    } cases[] = {
        {"export PATH=\"$HOME/.cargo/bin:$PATH\"", "$HOME/.cargo/bin"},
        {"export PATH=\"/x\"$(touch pwned)\":$PATH\"", "/x\"$(touch pwned)\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        pellory::testing::NoteRecorder recorder;
        platform::testing::writeFixtureFile(profile, begin + "\n" + c.line + "\n" + end + "\n");
        ASSERT_TRUE(
            platform::testing::offMainThread([&] { return Block::addFolder("/b", {profile}, recorder.sink()); }));
        EXPECT_EQ(platform::testing::readFixtureFile(profile), block({"/b"}) + "\n" + c.line + "\n");
        EXPECT_EQ(Block::folders(platform::testing::readFixtureFile(profile)), Folders{"/b"});
        ASSERT_FALSE(recorder.notes.empty());
        EXPECT_EQ(recorder.notes.front().second,
                  "kept a line of Pellory's block that Pellory did not write, just after the block, as the user's "
                  "own: " +
                      c.said);
    }
}

TEST(ManagedPathBlock, TheInteractiveFileBelongsToTheShell) {
    const std::filesystem::path h = "/home/me";
    EXPECT_EQ(Block::blockFiles("/bin/bash", h), (std::vector<std::filesystem::path>{h / ".profile", h / ".bashrc"}));
    EXPECT_EQ(Block::blockFiles("/usr/bin/zsh", h),
              (std::vector<std::filesystem::path>{h / ".zprofile", h / ".zshrc"}));
    EXPECT_EQ(Block::blockFiles("/bin/dash", h), (std::vector<std::filesystem::path>{h / ".profile"}));
}

// What a new terminal window (an interactive shell that is not a login shell) and a login shell
// really find on their path, with HOME a temporary folder.
std::string shellPath(const std::filesystem::path& home, const std::string& flags) {
    platform::ProcessRequest request;
    request.executable = "/bin/bash";
    request.arguments = {flags, "printf '<%s>' \"$PATH\""};
    request.environment =
        std::map<std::string, std::string>{{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}, {"TERM", "dumb"}};
    request.timeout = std::chrono::seconds(20);
    const auto result = platform::testing::offMainThread([&] { return platform::runProcess(request); });
    if (!result || result->timedOut) return "<no answer>";
    const auto open = result->standardOutput.rfind('<');
    const auto close = result->standardOutput.rfind('>');
    if (open == std::string::npos || close == std::string::npos || close < open) return "<no answer>";
    return result->standardOutput.substr(open + 1, close - open - 1);
}

std::size_t timesOnPath(const std::string& path, const std::string& folder) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto stop = path.find(':', start);
        if (stop == std::string::npos) stop = path.size();
        if (path.compare(start, stop - start, folder) == 0) ++count;
        start = stop + 1;
    }
    return count;
}

TEST(ManagedPathBlock, ANewTerminalAndALoginShellBothFindTheFolderOnce) {
    if (!std::filesystem::exists("/bin/bash")) GTEST_SKIP() << "no bash here";
    // Debian's own startup files: ~/.profile reads ~/.bashrc, which stops early unless interactive.
    const std::string debianProfile =
        "if [ -n \"$BASH_VERSION\" ]; then\n    if [ -f \"$HOME/.bashrc\" ]; then\n        . \"$HOME/.bashrc\"\n"
        "    fi\nfi\n";
    const std::string debianBashrc = "case $- in\n    *i*) ;;\n      *) return;;\nesac\nHISTSIZE=1000\n";
    struct Case {
        std::string name;
        std::map<std::string, std::string> files;
    };
    const std::vector<Case> cases = {
        {"no startup files", {}},
        {"debian's startup files", {{".profile", debianProfile}, {".bashrc", debianBashrc}}},
        {"a bash_profile of one's own", {{".bash_profile", "export EDITOR=vi\n"}, {".bashrc", debianBashrc}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::testing::TemporaryHome home;
        for (const auto& [name, text] : c.files) platform::testing::writeFixtureFile(home.path() / name, text);
        const std::string folder = (home.path() / "My Tools" / "bin").string();
        const auto files = Block::blockFiles("/bin/bash", home.path());
        ASSERT_TRUE(platform::testing::offMainThread([&] { return Block::addFolder(folder, files); }));
        EXPECT_EQ(timesOnPath(shellPath(home.path(), "-ic"), folder), 1u);
        EXPECT_EQ(timesOnPath(shellPath(home.path(), "-lic"), folder), 1u);
        EXPECT_EQ(timesOnPath(shellPath(home.path(), "-lc"), folder), 1u);
        for (const auto& [name, text] : c.files)
            EXPECT_TRUE(platform::testing::readFixtureFile(home.path() / name).starts_with(text)) << name;

        ASSERT_TRUE(platform::testing::offMainThread([&] { return Block::removeFolder(folder, files); }));
        EXPECT_EQ(timesOnPath(shellPath(home.path(), "-ic"), folder), 0u);
        EXPECT_EQ(timesOnPath(shellPath(home.path(), "-lic"), folder), 0u);
        // What was there before is all that is left; nothing was made for the block alone.
        for (const auto& file : files) {
            const auto name = file.filename().string();
            const auto before = c.files.find(name);
            if (before == c.files.end())
                EXPECT_FALSE(std::filesystem::exists(file) && !platform::testing::readFixtureFile(file).empty())
                    << name;
            else
                EXPECT_EQ(platform::testing::readFixtureFile(file), before->second) << name;
        }
    }
}

TEST(ManagedPathBlock, ApplyReplacesTheBlockWhereItStands) {
    struct Case {
        std::string name;
        Folders folders;
        std::string profile;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"empty file", {"/a"}, "", block({"/a"}) + "\n"},
        {"one line", {"/a"}, "X\n", "X\n\n" + block({"/a"}) + "\n"},
        {"block in the middle",
         {"/b"},
         "before\n\n" + block({"/a"}) + "\n\nafter\n",
         "before\n\n" + block({"/b"}) + "\n\nafter\n"},
        {"blank lines kept", {"/a"}, "\n\n  x\n\n y \n\n\n", "\n\n  x\n\n y \n\n\n\n" + block({"/a"}) + "\n"},
        {"removing the only block", {}, block({"/a"}) + "\n", ""},
        {"removing leaves the rest", {}, "x\n\n" + block({"/a"}) + "\n", "x\n"},
        {"removing from the middle", {}, "x\n" + block({"/a"}) + "\ny\n", "x\ny\n"},
        {"nothing to add, nothing to remove", {}, "x\n" + begin + "\ny", "x\n" + begin + "\ny"},
        {"second block is plain text",
         {"/c"},
         block({"/a"}) + "\n" + block({"/b"}) + "\n",
         block({"/c"}) + "\n" + block({"/b"}) + "\n"},
        // The user deleted the end marker: what is left is the user's text, kept as it is.
        {"stray begin marker",
         {"/a"},
         "x\n" + begin + "\n" + comment + "\nalias ll='ls -l'\n",
         "x\n" + begin + "\n" + comment + "\nalias ll='ls -l'\n\n" + block({"/a"}) + "\n"},
        {"stray marker above a block",
         {"/b"},
         begin + "\nmine\n" + block({"/a"}) + "\n",
         begin + "\nmine\n" + block({"/b"}) + "\n"},
    };
    for (const auto& c : cases) {
        const auto once = Block::apply(c.folders, c.profile);
        EXPECT_EQ(once, c.result) << c.name;
        EXPECT_EQ(Block::apply(c.folders, once), once) << c.name;
        EXPECT_EQ(Block::folders(once), c.folders) << c.name;
    }
}

// Login files as users have them: every byte outside the block is the user's and stays, the block
// keeps its place (above an `exec` that ends the login shell), a marker inside another line is
// text, and a line the user wrote inside the block is kept, just after it.
TEST(ManagedPathBlock, RewritingKeepsEveryByteOutsideTheBlock) {
    const auto entry = [](const std::string& folder) {
        return "case \":$PATH:\" in *\":" + folder + ":\"*) ;; *) export PATH=\"" + folder + ":$PATH\" ;; esac";
    };
    const std::string startx = "[ \"$(tty)\" = /dev/tty1 ] && exec startx\n";
    struct Case {
        std::string name;
        Folders folders;
        std::string profile;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"block in the middle, before exec startx",
         {"/a", "/b"},
         "export EDITOR=vi\n\n" + block({"/a"}) + "\n\n" + startx,
         "export EDITOR=vi\n\n" + block({"/a", "/b"}) + "\n\n" + startx},
        {"a comment that mentions the marker",
         {"/b"},
         "# Pellory's block starts at " + begin + " and ends at " + end + "\nexport EDITOR=vi\n\n" + block({"/a"}) +
             "\n",
         "# Pellory's block starts at " + begin + " and ends at " + end + "\nexport EDITOR=vi\n\n" + block({"/b"}) +
             "\n"},
        {"a marker quoted in a command is no block",
         {"/a"},
         "echo '" + begin + "'\necho '" + end + "'\n",
         "echo '" + begin + "'\necho '" + end + "'\n\n" + block({"/a"}) + "\n"},
        {"a user line inside the block",
         {"/a", "/b"},
         "x\n\n" + begin + "\n" + comment + "\nexport GOPATH=\"$HOME/go\"\n" + entry("/a") + "\n" + end + "\n" + startx,
         "x\n\n" + block({"/a", "/b"}) + "\nexport GOPATH=\"$HOME/go\"\n" + startx},
        {"a user line inside the block that goes",
         {},
         "x\n" + begin + "\n  alias ll='ls -l'\n" + entry("/a") + "\n" + end + "\n" + startx,
         "x\n  alias ll='ls -l'\n" + startx},
        {"no block yet, before a last exec",
         {"/a"},
         "export EDITOR=vi\n" + startx,
         "export EDITOR=vi\n" + block({"/a"}) + "\n" + startx},
        {"no block yet, before a last exec after blank lines",
         {"/a"},
         "export EDITOR=vi\n\n  exec startx\n\n",
         "export EDITOR=vi\n\n" + block({"/a"}) + "\n  exec startx\n\n"},
        {"no block yet, an exec that is not last", {"/a"}, startx + "x\n", startx + "x\n\n" + block({"/a"}) + "\n"},
        {"no block yet, a word that only holds exec",
         {"/a"},
         "alias x=execute\n",
         "alias x=execute\n\n" + block({"/a"}) + "\n"},
        {"no block yet, no last line break", {"/a"}, "export EDITOR=vi", "export EDITOR=vi\n\n" + block({"/a"})},
        {"CRLF",
         {"/a", "/b"},
         "export EDITOR=vi\r\n\r\n" + begin + "\r\n" + comment + "\r\n" + entry("/a") + "\r\n" + end +
             "\r\nexec startx\r\n",
         "export EDITOR=vi\r\n\r\n" + block({"/a", "/b"}) + "\r\nexec startx\r\n"},
        {"CRLF, no block yet", {"/a"}, "a\r\nb\r\n", "a\r\nb\r\n\r\n" + block({"/a"}) + "\n"},
        {"block ends the file without a line break", {"/a", "/b"}, "x\n" + block({"/a"}), "x\n" + block({"/a", "/b"})},
        {"a user line in a block without a last line break",
         {"/a"},
         "x\n" + begin + "\nmine\n" + entry("/a") + "\n" + end,
         "x\n" + block({"/a"}) + "\nmine"},
        {"two blocks",
         {"/c"},
         block({"/a"}) + "\nmid\n" + block({"/b"}) + "\n",
         block({"/c"}) + "\nmid\n" + block({"/b"}) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto once = Block::apply(c.folders, c.profile);
        EXPECT_EQ(once, c.result);
        EXPECT_EQ(Block::apply(c.folders, once), once) << "a second rewrite changes nothing";
        EXPECT_EQ(Block::folders(once), c.folders);
        // A first block taken out again gives the file back byte for byte.
        if (Block::folders(c.profile).empty()) {
            EXPECT_EQ(Block::apply({}, once), c.profile);
        }
    }
}

// A login shell that hands over to another program (`exec startx`) still has the folder: the
// block stays above the exec.
TEST(ManagedPathBlock, AFolderAddedReachesWhatTheLoginShellExecs) {
    if (!std::filesystem::exists("/bin/bash")) GTEST_SKIP() << "no bash here";
    const platform::testing::TemporaryHome home;
    const std::string exec = "exec /bin/sh -c 'printf \"<%s>\" \"$PATH\"'\n";
    const std::string profile = "export EDITOR=vi\n\n" + block({"/usr/local/first"}) + "\n\n" + exec;
    platform::testing::writeFixtureFile(home.path() / ".profile", profile);
    const std::string folder = (home.path() / "bin").string();
    const auto files = Block::blockFiles("/bin/bash", home.path());
    ASSERT_TRUE(platform::testing::offMainThread([&] { return Block::addFolder(folder, files); }));
    EXPECT_EQ(timesOnPath(shellPath(home.path(), "-lc"), folder), 1u);
    EXPECT_EQ(platform::testing::readFixtureFile(home.path() / ".profile"),
              "export EDITOR=vi\n\n" + block({"/usr/local/first", folder}) + "\n\n" + exec);
}

TEST(ManagedPathBlock, AnUnreadableInteractiveFileLeavesTheLoginFileAlone) {
    const platform::testing::TemporaryHome home;
    const auto files = Block::blockFiles("/bin/bash", home.path());
    platform::testing::writeFixtureFile(files[0], "mine\n");
    platform::testing::writeFixtureFile(files[1], std::string("\xff\xfe not text", 10));
    EXPECT_FALSE(platform::testing::offMainThread([&] { return Block::addFolder("/a", files); }));
    EXPECT_EQ(platform::testing::readFixtureFile(files[0]), "mine\n");
}

TEST(ManagedPathBlock, ASymlinkedProfileIsWrittenThroughToItsTarget) {
    const platform::testing::TemporaryHome home;
    const auto dotfiles = home.path() / "dotfiles" / "zprofile";
    platform::testing::writeFixtureFile(dotfiles, "mine\n");
    const auto profile = home.path() / ".zprofile";
    std::filesystem::create_symlink("dotfiles/zprofile", profile);
    ASSERT_TRUE(platform::testing::offMainThread([&] { return Block::addFolder("/a", {profile}); }));
    EXPECT_TRUE(std::filesystem::is_symlink(profile));
    EXPECT_EQ(platform::testing::readFixtureFile(dotfiles), "mine\n\n" + block({"/a"}) + "\n");
}

TEST(ManagedPathBlock, AnUnreadableProfileIsNeverReplaced) {
    const platform::testing::TemporaryHome home;
    pellory::testing::NoteRecorder recorder;
    const auto binary = home.path() / ".zprofile";
    platform::testing::writeFixtureFile(binary, std::string("\xff\xfe not text", 10));
    const auto refused =
        platform::testing::offMainThread([&] { return Block::setFolders({"/a"}, {binary}, recorder.sink()); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description(), binary.string() + " is not plain text, so it was left as it is.");
    EXPECT_EQ(platform::testing::readFixtureFile(binary), std::string("\xff\xfe not text", 10));
    EXPECT_EQ(recorder.notes.size(), 1u);

    // A folder where the profile should be cannot be read as text either.
    const auto folder = home.path() / ".bash_profile";
    std::filesystem::create_directory(folder);
    EXPECT_FALSE(platform::testing::offMainThread([&] { return Block::addFolder("/a", {folder}); }));
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const auto locked = home.path() / ".profile";
    platform::testing::writeFixtureFile(locked, "secret\n");
    ::chmod(locked.c_str(), 0200);
    EXPECT_FALSE(platform::testing::offMainThread([&] { return Block::addFolder("/a", {locked}); }));
    EXPECT_FALSE(platform::testing::offMainThread([&] { return Block::setFolders({"/a"}, {locked}); }));
    ::chmod(locked.c_str(), 0600);
    EXPECT_EQ(platform::testing::readFixtureFile(locked), "secret\n");
}

TEST(ManagedPathBlock, AProfileThatCannotBeWrittenIsReported) {
    const platform::testing::TemporaryHome home;
    platform::testing::writeFixtureFile(home.path() / "plain", "a file, not a folder");
    pellory::testing::NoteRecorder recorder;
    const auto refused = platform::testing::offMainThread(
        [&] { return Block::setFolders({"/a"}, {home.path() / "plain" / ".zprofile"}, recorder.sink()); });
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().description().empty());
    ASSERT_EQ(recorder.notes.size(), 1u);
    EXPECT_TRUE(recorder.notes[0].second.starts_with("could not write .zprofile: ")) << recorder.notes[0].second;
}

TEST(ManagedPathBlock, AFolderThatCannotBeWrittenLeavesTheFileAsItWas) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes every folder";
    const platform::testing::TemporaryHome home;
    const auto folder = home.path() / "locked";
    const auto profile = folder / ".zprofile";
    platform::testing::writeFixtureFile(profile, "old\n");
    ::chmod(folder.c_str(), 0500);
    pellory::testing::NoteRecorder recorder;
    EXPECT_FALSE(
        platform::testing::offMainThread([&] { return Block::setFolders({"/a"}, {profile}, recorder.sink()); }));
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(platform::testing::readFixtureFile(profile), "old\n");
    ASSERT_EQ(recorder.notes.size(), 1u);
    EXPECT_TRUE(recorder.notes[0].second.starts_with("could not write .zprofile: ")) << recorder.notes[0].second;
}

// The second file failing after the first was written: the first goes back to what it held, so the
// pair never lists different folders, and the error says what happened.
TEST(ManagedPathBlock, ASecondFileThatCannotBeWrittenPutsTheFirstBack) {
    const platform::testing::TemporaryHome home;
    const auto profile = home.path() / ".profile";
    platform::testing::writeFixtureFile(profile, "export EDITOR=vi\n\n" + block({"/a", "/b"}) + "\n");
    ::chmod(profile.c_str(), 0644);
    platform::testing::writeFixtureFile(home.path() / "plain", "a file, not a folder");
    const auto interactive = home.path() / "plain" / ".bashrc";  // its folder is a file: never written
    const auto before = platform::testing::readFixtureFile(profile);
    pellory::testing::NoteRecorder recorder;
    const auto removed = platform::testing::offMainThread([&] {
        return Block::removeFolder("/a", {profile, interactive}, recorder.sink());
    });
    ASSERT_FALSE(removed);
    EXPECT_EQ(platform::testing::readFixtureFile(profile), before);
    struct stat info {};
    ASSERT_EQ(::stat(profile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_FALSE(std::filesystem::exists(interactive));
    const std::string message = removed.error().description();
    EXPECT_TRUE(
        message.starts_with(interactive.string() + " could not be written, so the files were left as they were: "))
        << message;
    EXPECT_TRUE(message.ends_with(".")) << message;
}

}  // namespace
}  // namespace pellory
