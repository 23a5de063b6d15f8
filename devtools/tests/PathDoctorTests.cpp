#include "PlatformKit/foundation/UserAccount.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/ScopedEnvironment.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "devtools/ManagedPathBlock.h"
#include "devtools/PathAdvice.h"
#include "devtools/PathDoctor.h"
#include "devtools/tests/DevtoolsTesting.h"

#include <gtest/gtest.h>

#include <set>

namespace pellory {
namespace {

using Folders = std::vector<std::string>;
using pellory::testing::FakeDisk;

TEST(PathDoctor, TheProbeAsksALoginShellForItsPathBetweenMarkers) {
    EXPECT_EQ(PathDoctor::probeArguments(),
              (Folders{"-lic", R"(printf '\n__PELLORY_PATH__%s__PELLORY_END__\n' "$PATH")"}));
    EXPECT_EQ(PathDoctor::probeEnvironment("/bin/zsh", "/home/me", "me"),
              (std::map<std::string, std::string>{{"HOME", "/home/me"},
                                                  {"USER", "me"},
                                                  {"LOGNAME", "me"},
                                                  {"SHELL", "/bin/zsh"},
                                                  {"TERM", "xterm-256color"}}));
}

TEST(PathDoctor, FencedAndSplit) {
    struct Case {
        std::string output;
        std::optional<Folders> folders;
    };
    const std::vector<Case> cases = {
        {"Welcome!\n__PELLORY_PATH__/a::/b:__PELLORY_END__\nbye", Folders{"/a", "/b"}},
        {"__PELLORY_PATH____PELLORY_END__", Folders{}},
        {"__PELLORY_PATH__/a", std::nullopt},
        {"__PELLORY_END__ __PELLORY_PATH__/a", std::nullopt},
        {"no markers", std::nullopt},
        {"__PELLORY_PATH__ /a :~/b/__PELLORY_END____PELLORY_END__", Folders{" /a ", "~/b/"}},
    };
    for (const auto& c : cases) {
        const auto fenced = PathDoctor::fenced(c.output);
        EXPECT_EQ(fenced ? std::optional<Folders>(PathDoctor::split(*fenced)) : std::nullopt, c.folders) << c.output;
    }
}

TEST(PathDoctor, LoginShellPathFromFakeShells) {
    const platform::testing::TemporaryHome home;
    const platform::testing::ScopedEnvironment environment(
        std::map<std::string, std::optional<std::string>>{{"PELLORY_TEST_SECRET", "leaked"}});
    const std::string printPath = R"(exec /bin/sh -c "$2")";
    struct Case {
        std::string name;
        std::string body;
        std::optional<Folders> folders;
        std::optional<std::string> note;
    };
    const std::vector<Case> cases = {
        {"greeting", "echo 'Good morning'\nPATH='/usr/bin::/bin:'\nexport PATH\n" + printPath,
         Folders{"/usr/bin", "/bin"}, std::nullopt},
        {"failing", "printf '\\n__PELLORY_PATH__/x__PELLORY_END__\\n'\nexit 3\n", Folders{"/x"}, std::nullopt},
        {"empty", "PATH=''\nexport PATH\n" + printPath, Folders{}, std::nullopt},
        // Only the five variables reach the shell, never the program's own.
        {"environment",
         "printf '__PELLORY_PATH__%s:%s:%s:%s__PELLORY_END__' \"$TERM\" \"$HOME\" \"$LOGNAME\" "
         "\"${PELLORY_TEST_SECRET-absent}\"\n",
         Folders{"xterm-256color", home.path().string(), platform::userName(), "absent"}, std::nullopt},
        {"unfenced", "printf '__PELLORY_PATH__/a'\n", std::nullopt, "the shell printed no path between the markers"},
        {"garbled", "printf '\\377__PELLORY_PATH__/a__PELLORY_END__'\n", std::nullopt,
         "the shell printed no path between the markers"},
        {"sleeper", "exec sleep 60\n", std::nullopt, "the login shell did not answer within 1s"},
    };
    for (const auto& c : cases) {
        pellory::testing::NoteRecorder recorder;
        const auto shell = pellory::testing::writeTool(home.path(), c.name, c.body);
        const auto folders = platform::testing::offMainThread(
            [&] { return PathDoctor::loginShellPath(std::chrono::seconds(1), recorder.sink(), shell.string()); });
        EXPECT_EQ(folders, c.folders) << c.name;
        if (c.note) {
            EXPECT_EQ(recorder.notes, (std::vector<std::pair<std::string, std::string>>{{"path", *c.note}})) << c.name;
        } else {
            EXPECT_TRUE(recorder.notes.empty()) << c.name;
        }
    }

    pellory::testing::NoteRecorder recorder;
    EXPECT_EQ(platform::testing::offMainThread([&] {
                  return PathDoctor::loginShellPath(std::chrono::seconds(1), recorder.sink(), "/no/such/shell");
              }),
              std::nullopt);
    ASSERT_EQ(recorder.notes.size(), 1u);
    EXPECT_EQ(recorder.notes[0].first, "path");
    EXPECT_TRUE(recorder.notes[0].second.starts_with("could not run /no/such/shell: ")) << recorder.notes[0].second;
}

TEST(PathDoctor, ProfileDFilesAreListedInNameOrderWithoutHiddenOnes) {
    const platform::testing::TemporaryHome home;
    const auto folder = home.path() / "profile.d";
    for (const auto* name : {"100-rvm.sh", ".hidden", "10-go.sh"})
        platform::testing::writeFixtureFile(folder / name, "");
    const std::string root = folder.string();
    EXPECT_EQ(PathDoctor::pathsDFiles(root), (Folders{root + "/10-go.sh", root + "/100-rvm.sh"}));
    EXPECT_EQ(PathDoctor::pathsDFiles(root + "/missing"), Folders{});
    const auto lister = [](const std::string&) { return std::optional<Folders>(Folders{"b", ".a", "a"}); };
    EXPECT_EQ(PathDoctor::pathsDFiles("/etc/profile.d", lister), (Folders{"/etc/profile.d/a", "/etc/profile.d/b"}));
}

TEST(PathDoctor, FoldersNamedInOneLine) {
    const std::string home = "/home/me";
    const std::vector<std::pair<std::string, Folders>> cases = {
        {"PATH=./node_modules/.bin:$PATH", {}},
        {R"(export PATH="$HOME/bin:$PATH")", {"/home/me/bin"}},
        {R"(export PATH="${HOME}/.cargo/bin:/opt/go/bin:$PATH")", {"/home/me/.cargo/bin", "/opt/go/bin"}},
        {"PATH=~/bin:~/.local/bin:$PATH", {"/home/me/bin", "/home/me/.local/bin"}},
        {"PATH=$HOMEBREW_PREFIX/bin:$PATH", {}},
        {"export MANPATH=/opt/man", {"/opt/man"}},
        {"[ -f /etc/environment ] && . /opt/tool/env.sh # PATH", {}},
        {"[ -r /etc/profile ] && . /etc/profile # PATH=/opt/p", {"/opt/p"}},
        {"PATH=/a/b;PATH=/c:$PATH", {"/a/b", "/c"}},
        {"x=`/usr/bin/tool` PATH=(/opt/x/bin $path)", {"/opt/x/bin"}},
        {"PATH=/", {}},
    };
    for (const auto& [line, folders] : cases) EXPECT_EQ(PathDoctor::folders(line, home), folders) << line;
    EXPECT_EQ(PathDoctor::expandingHome("a~/b $HOME_X ${HOME}/c", "/h"), "a~/b $HOME_X /h/c");
    EXPECT_EQ(PathDoctor::expandingHome("$HOME", "/we$ird\\"), "/we$ird\\");
}

TEST(PathDoctor, DeclarationsOfStartupFiles) {
    const std::map<std::string, std::string> files = {
        {"/home/me/.zshrc", "PATH=./node_modules/.bin:$PATH\nexport PATH=\"$HOME/bin:$PATH\"\n"},
        {"/home/me/.zprofile",
         "eval \"$(/opt/tool/bin/tool init)\"\n/opt/whole line.sh\n  # PATH=/commented\n\tpath+=/opt/zsh\n"
         "/home/me/bin\n/home/me/bin\n"},
        {"/home/me/.profile", "if [ -d \"$HOME/bin\" ] ; then\n    PATH=\"$HOME/bin:$PATH\"\nfi\r\n"},
        {"/etc/profile.d/go.sh", "export PATH=$PATH:/usr/local/go/bin\n"},
        {"/etc/environment", "PATH=\"/usr/local/sbin:/usr/local/bin:/usr/bin\"\nLANG=C\n"},
    };
    const auto reader = [&](const std::string& path) -> std::optional<std::string> {
        const auto found = files.find(path);
        return found == files.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    const auto map = PathDoctor::declarations(
        {"/etc/environment", "~/.zprofile", "~/.zshrc", "~/.profile", "~/.missing", "/etc/profile.d/go.sh"}, "/home/me",
        reader);
    const PathDoctor::Declarations expected = {
        {"/usr/local/sbin", {"/etc/environment"}},
        {"/usr/local/bin", {"/etc/environment"}},
        {"/usr/bin", {"/etc/environment"}},
        {"/opt/whole line.sh", {"~/.zprofile"}},
        {"/opt/zsh", {"~/.zprofile"}},
        {"/home/me/bin", {"~/.profile", "~/.zprofile", "~/.zshrc"}},
        {"/usr/local/go/bin", {"/etc/profile.d/go.sh"}},
    };
    EXPECT_EQ(map, expected);
}

TEST(PathDoctor, EntriesCountRepeatsAndKeepSearchOrder) {
    const PathDoctor::Declarations declared = {{"/usr/bin", {"/etc/environment", "~/.profile"}}};
    const auto exists = [](const std::string& path) { return path == "/usr/bin" || path == "/bin"; };
    const auto found = PathDoctor::entries({"/usr/bin", "/bin", "/usr/bin", "bin", "/gone"}, declared, exists);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0], (PathEntry{"/usr/bin", {"/etc/environment", "~/.profile"}, true, 2, {}}));
    EXPECT_EQ(found[1], (PathEntry{"/bin", {}, true, 1, {}}));
    EXPECT_EQ(found[2], (PathEntry{"bin", {}, false, 1, {}}));
    EXPECT_EQ(found[3], (PathEntry{"/gone", {}, false, 1, {}}));
    EXPECT_TRUE(PathDoctor::entries({}, declared, exists).empty());
}

TEST(PathDoctor, AncestorsSharedRootsLevelsAndDrives) {
    const std::string home = "/home/me";
    const auto exists = [](const std::string& path) {
        return path == "/" || path == "/usr" || path == "/usr/local" || path == "/opt" || path == "/media/me";
    };
    const std::vector<std::pair<std::string, std::optional<std::string>>> ancestors = {
        {"/usr/local/bin", "/usr/local"},
        {"/usr/local/bin/", "/usr/local"},
        {"/opt/a/b/c", "/opt"},
        {"/x", "/"},
        {"bin", std::nullopt},
    };
    for (const auto& [path, ancestor] : ancestors)
        EXPECT_EQ(PathDoctor::nearestExistingAncestor(path, exists), ancestor) << path;

    for (const auto* shared : {"/usr/local/", "/home/me", "/home/me/.local", "/opt", "/", "/media/me/Drive",
                               "/run/media/me/Drive", "/media/me"})
        EXPECT_TRUE(PathDoctor::isShared(shared, home)) << shared;
    for (const auto* own : {"/home/linuxbrew/.linuxbrew", "/usr/local/bin", "/opt/tool", "/home/me/tool"})
        EXPECT_FALSE(PathDoctor::isShared(own, home)) << own;

    EXPECT_EQ(PathDoctor::levelsToCreate("/usr/local/bin", "/usr"), (Folders{"/usr/local/bin", "/usr/local"}));
    EXPECT_EQ(PathDoctor::levelsToCreate("/usr/local/bin", std::nullopt), (Folders{"/usr/local/bin"}));
    EXPECT_EQ(PathDoctor::levelsToCreate("/usr/local/bin", "/usr/local/bin"), (Folders{"/usr/local/bin"}));

    EXPECT_EQ(PathDoctor::disconnectedVolume("/media/me/Drive/tool/bin", "/media/me"), "/media/me/Drive");
    EXPECT_EQ(PathDoctor::disconnectedVolume("/run/media/me/Drive/bin", "/run/media/me"), "/run/media/me/Drive");
    EXPECT_EQ(PathDoctor::disconnectedVolume("/media/me/Drive/bin", "/media"), std::nullopt);
    EXPECT_EQ(PathDoctor::disconnectedVolume("/media/me/Drive/bin", std::nullopt), std::nullopt);
    EXPECT_EQ(PathDoctor::disconnectedVolume("/opt/x", "/media/me"), std::nullopt);
}

TEST(PathDoctor, FactsOfMissingFolders) {
    FakeDisk fake;
    fake.existing = {"/", "/usr", "/usr/local", "/opt", "/opt/tool", "/home", "/home/me", "/home/me/bin"};
    const auto changed = platform::WallTime{} + std::chrono::hours(24 * 365 * 50);
    fake.modified["/opt/tool"] = changed;
    fake.links = {{"/opt/tool/a", "/gone/a"}, {"/opt/tool/a/b", "/gone/b"}};
    fake.files["/etc/profile.d/tool.sh"] = "export PATH=/opt/tool/bin:$PATH\n";
    const auto disk = fake.disk();

    const std::vector<PathEntry> input = {
        {"/home/me/bin", {}, true, 1, {}},
        {"/usr/local/bin", {}, false, 1, {}},
        {"/opt/tool/a/b/c", {}, false, 1, {}},
        {"/opt/tool/bin", {"/etc/profile.d/tool.sh"}, false, 1, {}},
        {"rel", {}, false, 1, {}},
    };
    const auto found = PathDoctor::withFacts(input, {"/home/me/bin", "/elsewhere"}, "/home/me", disk, "~/.zprofile");
    ASSERT_EQ(found.size(), input.size());

    PathFacts onDisk;
    onDisk.addedByPellory = true;
    onDisk.blockFile = "~/.zprofile";
    EXPECT_EQ(found[0].facts, onDisk);

    EXPECT_EQ(found[1].facts.nearestAncestor, "/usr/local");
    EXPECT_TRUE(found[1].facts.ancestorIsShared);
    EXPECT_EQ(found[1].facts.brokenLink, std::nullopt);

    // The shallowest link below the ancestor is the one that breaks the path.
    EXPECT_EQ(found[2].facts.nearestAncestor, "/opt/tool");
    EXPECT_EQ(found[2].facts.ancestorModified, changed);
    EXPECT_FALSE(found[2].facts.ancestorIsShared);
    EXPECT_EQ(found[2].facts.brokenLink, "/opt/tool/a");
    EXPECT_EQ(found[2].facts.brokenLinkTarget, "/gone/a");

    ASSERT_TRUE(found[3].facts.declaration);
    EXPECT_EQ(found[3].facts.declaration->folders, Folders{"/opt/tool/bin"});
    EXPECT_EQ(found[3].facts.declaration->missing, Folders{"/opt/tool/bin"});
    EXPECT_EQ(found[3].facts.declaration->waiting, Folders{"/opt/tool/bin"});

    EXPECT_EQ(found[4].facts.nearestAncestor, std::nullopt);
    EXPECT_EQ(found[4].facts.declaration, std::nullopt);
    EXPECT_EQ(found[4].facts.brokenLink, std::nullopt);
}

TEST(PathDoctor, ADeclarationReadInFull) {
    FakeDisk fake;
    fake.existing = {"/", "/opt", "/opt/kept", "/opt/own", "/media/me", "/usr"};
    fake.files["/etc/profile.d/mixed.sh"] =
        "# tools\n\nexport PATH=\"/opt/kept:/opt/gone/bin:$PATH\"\n  PATH=$PATH:/opt/own/bin:/media/me/Drive/bin\n"
        "PATH=$PATH:relative/bin\n";
    fake.owners["/etc/profile.d/mixed.sh"] = "root:root";
    const auto created = platform::WallTime{} + std::chrono::hours(1000);
    fake.created["/etc/profile.d/mixed.sh"] = created;
    const auto found = PathDoctor::declaration("/etc/profile.d/mixed.sh", "/home/me", fake.disk());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->lines.size(), 5u);
    EXPECT_EQ(found->lines[1], "");
    EXPECT_EQ(found->folders, (Folders{"/opt/kept", "/opt/gone/bin", "/opt/own/bin", "/media/me/Drive/bin"}));
    EXPECT_EQ(found->missing, (Folders{"/opt/gone/bin", "/opt/own/bin", "/media/me/Drive/bin"}));
    EXPECT_EQ(found->waiting, (Folders{"/opt/own/bin"}));
    EXPECT_EQ(found->disconnected, (Folders{"/media/me/Drive/bin"}));
    EXPECT_EQ(found->present(), (Folders{"/opt/kept"}));
    // "relative/bin" follows no opener, so the line declares nothing: the file does more.
    EXPECT_TRUE(found->doesMore);
    EXPECT_EQ(found->owner, "root:root");
    EXPECT_EQ(found->created, created);
    EXPECT_EQ(PathDoctor::declaration("/etc/profile.d/unreadable.sh", "/home/me", fake.disk()), std::nullopt);
}

}  // namespace
}  // namespace pellory

namespace pellory {
namespace {

TEST(PathDoctor, StartupFilesAsEachShellReadsThem) {
    const std::set<std::string> present = {"/home/me/.bash_login", "/home/me/.profile"};
    const auto exists = [&](const std::string& path) { return present.contains(path); };
    const std::vector<std::pair<std::string, Folders>> cases = {
        {"/usr/bin/zsh",
         {"/etc/environment", "/etc/profile", "/etc/zsh/zshenv", "/etc/zsh/zprofile", "/etc/zsh/zshrc", "~/.zshenv",
          "~/.zprofile", "~/.zshrc"}},
        {"/bin/bash", {"/etc/environment", "/etc/profile", "/etc/bash.bashrc", "~/.bash_login", "~/.bashrc"}},
        {"/bin/dash", {"/etc/environment", "/etc/profile", "~/.profile"}},
    };
    for (const auto& [shell, files] : cases)
        EXPECT_EQ(PathDoctor::startupFiles(shell, "/home/me", exists), files) << shell;
    EXPECT_EQ(PathDoctor::startupFiles("/bin/bash", "/home/me", [](const std::string&) { return false; })[3],
              "~/.profile");
}

TEST(PathDoctor, ASurveyOfTheRealLoginShell) {
    const std::string shell = platform::loginShell();
    const std::string name = std::filesystem::path(shell).filename().string();
    if (name != "bash" && name != "zsh" && name != "sh" && name != "dash")
        GTEST_SKIP() << "no fixture profile for the login shell " << shell;
    const platform::testing::TemporaryHome home;
    const std::string tools = (home.path() / "fake-bin").string();
    std::filesystem::create_directories(tools);
    const auto profile = ManagedPathBlock::profileFile(shell, home.path());
    ASSERT_TRUE(platform::testing::offMainThread([&] {
        return ManagedPathBlock::setFolders({tools, tools + "-gone"}, {profile});
    }));

    pellory::testing::NoteRecorder recorder;
    const auto survey =
        platform::testing::offMainThread([&] { return PathDoctor::survey(std::chrono::seconds(20), recorder.sink()); });
    ASSERT_TRUE(survey.shellAnswered) << (recorder.notes.empty() ? "" : recorder.notes[0].second);
    EXPECT_EQ(survey.profile, profile);
    const std::string blockFile = ManagedPathBlock::displayName(profile, home.path());
    // The block's last line runs last, so its folder is searched first.
    ASSERT_GE(survey.entries.size(), 2u);
    EXPECT_EQ(survey.entries[0].path, tools + "-gone");
    EXPECT_EQ(survey.entries[1].path, tools);
    for (const auto& entry : {survey.entries[0], survey.entries[1]}) {
        EXPECT_EQ(entry.sources, Folders{blockFile}) << entry.path;
        EXPECT_TRUE(entry.facts.addedByPellory) << entry.path;
        EXPECT_EQ(entry.facts.blockFile, blockFile);
    }
    EXPECT_TRUE(survey.entries[1].exists);
    EXPECT_EQ(survey.entries[0].advice().verdict.kind, PathAdvice::Verdict::Kind::removeFromPelloryBlock);
}

}  // namespace
}  // namespace pellory

namespace pellory {
namespace {

TEST(PathDoctor, TheLiveDisk) {
    const platform::testing::TemporaryHome home;
    const auto& disk = PathDoctor::Disk::live();
    const std::string root = home.path().string();
    platform::testing::writeFixtureFile(home.path() / "tool" / "file.sh", "export PATH=/x:$PATH\n");
    platform::testing::writeFixtureFile(home.path() / "binary", std::string("\xff\xfe", 2));
    std::filesystem::create_symlink("tool", home.path() / "link");
    std::filesystem::create_symlink("nowhere/bin", home.path() / "dangling");

    EXPECT_TRUE(disk.exists(root + "/link"));
    EXPECT_FALSE(disk.exists(root + "/dangling"));
    EXPECT_EQ(disk.read(root + "/tool/file.sh"), "export PATH=/x:$PATH\n");
    EXPECT_EQ(disk.read(root + "/binary"), std::nullopt);
    EXPECT_EQ(disk.read(root + "/missing"), std::nullopt);
    EXPECT_EQ(disk.linkDestination(root + "/dangling"), "nowhere/bin");
    EXPECT_EQ(disk.linkDestination(root + "/tool"), std::nullopt);
    EXPECT_TRUE(disk.owner(root + "/tool/file.sh").value_or("").starts_with(platform::userName() + ":"));
    // The modification date is the link's target's.
    EXPECT_EQ(disk.modified(root + "/link"), disk.modified(root + "/tool"));
    EXPECT_TRUE(disk.modified(root + "/link"));
    EXPECT_EQ(disk.modified(root + "/dangling"), std::nullopt);
}

}  // namespace
}  // namespace pellory
