#include "devtools/PathAdvice.h"
#include "devtools/PathRowText.h"

#include <gtest/gtest.h>

namespace pellory {
namespace {

using Kind = PathAdvice::Verdict::Kind;
using Reason = PathAdvice::Reason;
using Verdict = PathAdvice::Verdict;
using Folders = std::vector<std::string>;

constexpr const char* harmless = "Harmless: the shell skips a folder that is not there.";

PathEntry entry(std::string path, Folders sources = {}, bool exists = false, int occurrences = 1,
                PathFacts facts = {}) {
    return PathEntry{std::move(path), std::move(sources), exists, occurrences, std::move(facts)};
}

PathFacts under(std::string ancestor, bool shared) {
    PathFacts facts;
    facts.nearestAncestor = std::move(ancestor);
    facts.ancestorIsShared = shared;
    return facts;
}

PathDeclaration declared(std::string file, Folders folders, Folders missing, Folders waiting = {}) {
    PathDeclaration declaration;
    declaration.file = std::move(file);
    declaration.lines = {"# tool", "export PATH=\"$PATH\""};
    declaration.folders = std::move(folders);
    declaration.missing = std::move(missing);
    declaration.waiting = std::move(waiting);
    return declaration;
}

TEST(PathAdvice, VerdictsAndTheirReasons) {
    PathFacts added = under("/opt/x", false);
    added.addedByPellory = true;
    added.brokenLink = "/opt/x/link";
    added.brokenLinkTarget = "/gone";
    PathFacts link = under("/opt/x", false);
    link.brokenLink = "/opt/x/bin";
    link.brokenLinkTarget = "/gone";
    PathFacts drive = under("/media/me", true);
    PathFacts profileD = under("/opt", true);
    profileD.declaration = declared("/etc/profile.d/a.sh", {"/opt/a/bin"}, {"/opt/a/bin"});

    struct Case {
        std::string name;
        PathEntry entry;
        Verdict verdict;
    };
    const std::vector<Case> cases = {
        {"relative", entry("bin", {}, true, 3), Verdict::nothingToDo(Reason::relativeEntry)},
        {"healthy", entry("/usr/bin", {"~/.profile"}, true, 1), Verdict::of(Kind::healthy)},
        {"duplicate", entry("/usr/bin", {}, true, 2), Verdict::of(Kind::duplicate)},
        {"missing twice is judged as missing", entry("/opt/x/bin", {}, false, 2, under("/opt/x", false)),
         Verdict::nothingToDo(Reason::waitingForTool)},
        {"added by Pellory goes before the link", entry("/opt/x/link/bin", {}, false, 1, added),
         Verdict::of(Kind::removeFromPelloryBlock)},
        {"broken link", entry("/opt/x/bin", {}, false, 1, link), Verdict::nothingToDo(Reason::brokenLink)},
        {"drive", entry("/media/me/Drive/bin", {"~/.profile"}, false, 1, drive),
         Verdict::nothingToDo(Reason::driveNotConnected)},
        {"standard list", entry("/usr/games", {"/etc/environment"}, false, 1, under("/usr", true)),
         Verdict::nothingToDo(Reason::standardList)},
        {"installer folder", entry("/usr/local/bin", {"/etc/profile"}, false, 1, under("/usr/local", true)),
         Verdict::of(Kind::createFolder)},
        {"installer folder under a tool's own folder",
         entry("/usr/local/bin", {}, false, 1, under("/usr/local", false)),
         Verdict::nothingToDo(Reason::waitingForTool)},
        {"undeclared", entry("/opt/gone/bin", {}, false, 1, under("/opt", true)),
         Verdict::nothingToDo(Reason::undeclared)},
        {"startup file", entry("/opt/gone/bin", {"~/.zshrc"}, false, 1, under("/opt", true)),
         Verdict::nothingToDo(Reason::startupFile)},
        {"startup file, tool folder still here", entry("/opt/x/bin", {"~/.zshrc"}, false, 1, under("/opt/x", false)),
         Verdict::nothingToDo(Reason::startupFile)},
        {"profile.d, tool folder still here",
         entry("/opt/x/bin", {"/etc/profile.d/x.sh", "~/.zshrc"}, false, 1, under("/opt/x", false)),
         Verdict::nothingToDo(Reason::waitingForTool)},
        {"profile.d, not read", entry("/opt/a/bin", {"/etc/profile.d/a.sh"}, false, 1, under("/opt", true)),
         Verdict::nothingToDo(Reason::notEnoughEvidence)},
        {"profile.d, all gone", entry("/opt/a/bin", {"/etc/profile.d/a.sh"}, false, 1, profileD),
         Verdict::of(Kind::removeDeclaration)},
        {"standard list outranks profile.d",
         entry("/opt/a/bin", {"/etc/environment", "/etc/profile.d/a.sh"}, false, 1, profileD),
         Verdict::nothingToDo(Reason::standardList)},
    };
    for (const auto& c : cases) {
        const auto advice = PathAdvice::advise(c.entry);
        EXPECT_EQ(advice.verdict, c.verdict) << c.name;
        EXPECT_FALSE(advice.why.empty()) << c.name;
        EXPECT_FALSE(advice.ifLeft.empty()) << c.name;
        // Only the two fixes carry a command; the block's own removal carries a note, no command.
        const bool fixes =
            c.verdict == Verdict::of(Kind::createFolder) || c.verdict == Verdict::of(Kind::removeDeclaration);
        EXPECT_EQ(advice.fix.has_value(), fixes) << c.name;
        EXPECT_EQ(advice.undo.has_value(), fixes) << c.name;
        EXPECT_EQ(advice.whatItChanges.has_value(), fixes || c.verdict == Verdict::of(Kind::removeFromPelloryBlock))
            << c.name;
        EXPECT_EQ(c.entry.fix(), advice.fix) << c.name;
    }
}

TEST(PathAdvice, TextsOfTheRelativeAndRepeatedCases) {
    const std::string zsh =
        " zsh does not expand it when it looks up a command either: it looks for a folder named ~ inside whatever "
        "folder you are in, never your home folder. bash expands it.";
    const auto system = PathAdvice::advise(entry("~/bin", {"/etc/environment"}));
    EXPECT_EQ(system.why,
              "/etc/environment lists ~/bin as written, and the system copies it onto the path without "
              "expanding ~." +
                  zsh +
                  " To make it work in zsh, an administrator can replace ~ with your home folder in "
                  "/etc/environment; Pellory does not edit it, so there is no button here.");
    const auto own = PathAdvice::advise(entry("~/bin", {"~/.zprofile"}));
    EXPECT_EQ(own.why,
              "~/bin is on your path with its ~ not expanded, usually from a line like PATH=\"~/bin:$PATH\", "
              "where the quotes stop the shell expanding it." +
                  zsh +
                  " Writing $HOME in place of ~ in that line fixes it; Pellory edits only lines it wrote "
                  "itself, so there is no button here.");
    EXPECT_EQ(own.ifLeft, system.ifLeft);
    EXPECT_EQ(own.ifLeft,
              "In zsh, the commands in ~/bin stay “not found” unless something else adds that folder; bash "
              "finds them.");

    // The example names the files of the user's own shell.
    for (const auto& [blockFile, files] : std::vector<std::pair<std::string, std::string>>{
             {"~/.zprofile", "~/.zprofile or ~/.zshrc."}, {"~/.bash_profile", "~/.bash_profile or ~/.bashrc."}}) {
        PathFacts facts;
        facts.blockFile = blockFile;
        EXPECT_NE(PathAdvice::advise(entry("node_modules/.bin", {}, false, 1, facts))
                      .why.find("It usually comes from a line like PATH=./node_modules/.bin:$PATH in " + files),
                  std::string::npos)
            << blockFile;
        facts.nearestAncestor = "/opt";
        facts.ancestorIsShared = true;
        EXPECT_NE(
            PathAdvice::advise(entry("/opt/gone/bin", {}, false, 1, facts)).why.find("often a line in " + blockFile),
            std::string::npos);
    }
    EXPECT_NE(PathAdvice::advise(entry("bin", {"~/.zprofile", "~/.zshrc"}))
                  .why.find("It comes from ~/.zprofile and "
                            "~/.zshrc."),
              std::string::npos);

    const std::vector<std::pair<Folders, std::string>> repeats = {
        {{}, "Your shell searches it 3 times. It stops"},
        {{"~/.zshrc"}, "Your shell searches it 3 times, because ~/.zshrc adds it and so does something else. It"},
        {{"~/.zprofile", "~/.zshrc", "~/.bashrc"},
         "Your shell searches it 3 times, because ~/.zprofile, ~/.zshrc and ~/.bashrc each add it. It"},
    };
    for (const auto& [sources, start] : repeats)
        EXPECT_TRUE(PathAdvice::advise(entry("/usr/bin", sources, true, 3)).why.starts_with(start)) << start;
}

TEST(PathAdvice, CreatingAnInstallerFolder) {
    struct Case {
        std::string ancestor;
        Folders sources;
        bool parentExists;
        std::string whyStart;
        std::string changesStart;
        std::string undo;
        std::string undoNote;
    };
    const std::vector<Case> cases = {
        {"/usr/local",
         {"/etc/profile"},
         true,
         "/usr/local/bin is on the system's standard path (/etc/profile), and installers",
         "Creates /usr/local/bin, empty, owned by root:root with mode 755 like the rest of /usr.",
         "sudo rmdir /usr/local/bin",
         "works while the folder is still empty"},
        {"/usr",
         {"~/.profile", "~/.zshrc"},
         false,
         "/usr/local/bin is on your path (from ~/.profile, ~/.zshrc) but not on disk.",
         "Creates /usr/local and /usr/local/bin, empty,",
         "sudo rmdir /usr/local/bin /usr/local",
         "works while the folders are still empty"},
    };
    for (const auto& c : cases) {
        const auto advice = PathAdvice::advise(entry("/usr/local/bin", c.sources, false, 1, under(c.ancestor, true)));
        EXPECT_TRUE(advice.why.starts_with(c.whyStart)) << advice.why;
        ASSERT_TRUE(advice.whatItChanges);
        EXPECT_TRUE(advice.whatItChanges->starts_with(c.changesStart)) << *advice.whatItChanges;
        EXPECT_TRUE(advice.whatItChanges->ends_with("The system asks for your password first."));
        EXPECT_EQ(advice.undo, c.undo);
        EXPECT_EQ(advice.undoNote, c.undoNote);
        EXPECT_EQ(advice.fix, PathFix::createFolder("/usr/local/bin", c.parentExists));
    }
}

TEST(PathAdvice, AFileOfProfileDIsDeletedOnlyWhenEverythingItListsIsGone) {
    auto withDeclaration = [](PathDeclaration declaration, Folders sources = {"/etc/profile.d/a.sh"}) {
        PathFacts facts = under("/opt", true);
        facts.declaration = std::move(declaration);
        return entry("/opt/a/bin", std::move(sources), false, 1, facts);
    };
    PathDeclaration onDisk = declared("/etc/profile.d/a.sh", {"/opt/a/bin", "/opt/kept"}, {"/opt/a/bin"});
    PathDeclaration twoKept = declared("/etc/profile.d/a.sh", {"/opt/a/bin", "/opt/kept", "/opt/b/bin"},
                                       {"/opt/a/bin", "/opt/b/bin"}, {"/opt/b/bin"});
    // Read from another file than the one that declares the folder: no evidence about this one.
    PathDeclaration unexplained = declared("/etc/profile.d/b.sh", {"/opt/a/bin"}, {"/opt/a/bin"});
    PathDeclaration busy = declared("/etc/profile.d/a.sh", {"/opt/a/bin"}, {"/opt/a/bin"});
    busy.doesMore = true;
    PathDeclaration gone =
        declared("/etc/profile.d/a.sh", {"/opt/a/bin", "/opt/a/sbin"}, {"/opt/a/bin", "/opt/a/sbin"});
    gone.owner = "root:root";

    struct Case {
        std::string name;
        PathEntry entry;
        Verdict verdict;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"one kept", withDeclaration(onDisk), Verdict::nothingToDo(Reason::sharedDeclaration),
         "/etc/profile.d/a.sh also lists /opt/kept, which is on disk. Deleting the file would take that off your path "
         "as well, so nothing is offered; to drop just this line, edit /etc/profile.d/a.sh as an administrator."},
        {"two kept", withDeclaration(twoKept), Verdict::nothingToDo(Reason::sharedDeclaration),
         "/etc/profile.d/a.sh also lists /opt/kept, which is on disk; and /opt/b/bin, whose tool's own folder is still "
         "here. Deleting the file would take those off your path as well, so nothing is offered; to drop just this "
         "line, edit /etc/profile.d/a.sh as an administrator."},
        {"the declaration of another file", withDeclaration(unexplained),
         Verdict::nothingToDo(Reason::notEnoughEvidence), ""},
        {"a script that does more", withDeclaration(busy), Verdict::nothingToDo(Reason::sharedDeclaration), ""},
        {"all gone", withDeclaration(gone, {"/etc/profile.d/a.sh", "~/.zprofile"}),
         Verdict::of(Kind::removeDeclaration),
         "/etc/profile.d/a.sh lists only folders that are gone, and the tool's own folder is gone too: the nearest one "
         "left is /opt, which no single tool owns. The tool that added this was uninstalled and left the file behind."},
    };
    for (const auto& c : cases) {
        const auto advice = PathAdvice::advise(c.entry);
        EXPECT_EQ(advice.verdict, c.verdict) << c.name;
        if (!c.why.empty()) {
            EXPECT_EQ(advice.why, c.why) << c.name;
        }
    }
    const auto removal = PathAdvice::advise(withDeclaration(gone, {"/etc/profile.d/a.sh", "~/.zprofile"}));
    EXPECT_EQ(removal.whatItChanges,
              "Deletes /etc/profile.d/a.sh, owned by root:root, which lists /opt/a/bin and /opt/a/sbin. Nothing else "
              "changes. ~/.zprofile also adds this folder and is left alone. The system asks for your password first.");
    EXPECT_EQ(removal.undo, "printf '%s\\n' '# tool' 'export PATH=\"$PATH\"' | sudo tee /etc/profile.d/a.sh");
    EXPECT_EQ(removal.fix, PathFix::removeDeclaration("/etc/profile.d/a.sh"));
}

TEST(PathAdvice, LinksDrivesAndToolFolders) {
    PathFacts above = under("/", true);
    above.brokenLink = "/usr/local";
    above.brokenLinkTarget = "/mnt/old local";
    EXPECT_EQ(PathAdvice::advise(entry("/usr/local/bin", {}, false, 1, above)).why,
              "/usr/local, above this folder, is a symbolic link to /mnt/old local, which is not on disk, so this "
              "folder cannot be there until that is. Creating the folder would fail on the link, so there is no "
              "button. If nothing uses the link any more, delete it in a terminal (sudo rm /usr/local) and refresh; "
              "Create Folder then makes a real folder.");
    PathFacts self = under("/opt", true);
    self.brokenLink = "/opt/bin";
    self.brokenLinkTarget = "../gone";
    EXPECT_EQ(PathAdvice::advise(entry("/opt/bin", {}, false, 1, self)).why,
              "/opt/bin is a symbolic link to ../gone, which is not on disk, so this folder cannot be there until that "
              "is. The link is not Pellory's to change, so there is no button.");

    EXPECT_EQ(PathAdvice::advise(entry("/media/me/Drive/bin", {}, false, 1, under("/media/me", true))).why,
              "The drive at /media/me/Drive is not connected right now, so this folder is missing whether or not the "
              "tool that added it is still installed there. Nothing is offered on a guess; the folder works again when "
              "the drive is connected.");

    PathFacts tool = under("/opt/tool", false);
    EXPECT_TRUE(PathAdvice::advise(entry("/opt/tool/bin", {}, false, 1, tool))
                    .why.starts_with("/opt/tool is still here. That is a folder a tool makes for itself"));
    tool.ancestorModified = platform::WallTime{} + std::chrono::hours(24 * 365 * 50 + 24 * 40);
    EXPECT_TRUE(PathAdvice::advise(entry("/opt/tool/bin", {}, false, 1, tool))
                    .why.starts_with("/opt/tool is still here (changed "));

    EXPECT_EQ(
        PathAdvice::advise(entry("/opt/tool/bin", {"~/.zshrc", "~/.profile"}, false, 1, under("/opt/tool", false))).why,
        "~/.zshrc and ~/.profile add this folder, and it is not on disk. If you no longer use what it was for, "
        "delete the line from each of them; Pellory edits only lines it wrote itself, so there is no button "
        "here. /opt/tool is still here, so if the tool is still installed there and just has not made this "
        "folder yet, keep the line.");
    EXPECT_EQ(PathAdvice::advise(entry("/opt/gone/bin", {}, false, 1, under("/opt", true))).ifLeft, harmless);
}

TEST(PathAdvice, DaysAndLists) {
    EXPECT_EQ(PathAdvice::list({}), "");
    EXPECT_EQ(PathAdvice::list({"a"}), "a");
    EXPECT_EQ(PathAdvice::list({"a", "b"}), "a and b");
    EXPECT_EQ(PathAdvice::list({"a", "b", "c"}), "a, b and c");
    // Noon UTC stays on its day in every time zone but the farthest ones.
    const auto noon = platform::WallTime{} +
                      std::chrono::sys_days{std::chrono::year{2026} / 12 / 13}.time_since_epoch() +
                      std::chrono::hours(12);
    EXPECT_EQ(PathAdvice::day(noon), "Dec 13, 2026");
}

TEST(PathRow, StatusDetailAndAdviceText) {
    PathFacts addedOnDisk;
    addedOnDisk.addedByPellory = true;
    addedOnDisk.blockFile = "~/.zprofile";
    PathFacts addedGone = under("/home/me", true);
    addedGone.addedByPellory = true;
    addedGone.blockFile = "~/.zprofile";

    struct Case {
        PathEntry entry;
        bool healthy;
        std::string detail;
        bool advice;
    };
    const std::vector<Case> cases = {
        {entry("/home/me/tools", {}, true, 1, addedOnDisk), true,
         "added by Pellory; Remove takes it out of that block in ~/.zprofile", false},
        {entry("/home/me/tools", {"~/.zprofile", "~/.zshrc"}, false, 1, addedGone), false,
         "this folder does not exist · added by Pellory in ~/.zprofile · also ~/.zshrc", true},
        {entry("/usr/bin", {"~/.zprofile", "~/.zshrc"}, true, 2), true, "searched 2 times · ~/.zprofile, ~/.zshrc",
         true},
        {entry("/usr/local/bin", {"/etc/profile"}, false, 1, under("/usr/local", true)), false,
         "this folder does not exist · /etc/profile", true},
        {entry("bin"), false, "not a full path · not declared in a startup file", true},
        {entry("~/bin", {}, false, 2), false,
         "zsh does not expand this ~ · searched 2 times · not declared in a startup file", true},
        {entry("/opt/tool/bin", {}, false, 1, under("/opt/tool", false)), false,
         "not created yet, waiting for its tool · not declared in a startup file", true},
        {entry("/media/me/D/bin", {}, false, 1, under("/media/me", true)), false,
         "on a drive that is not connected · not declared in a startup file", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathRow::looksHealthy(c.entry), c.healthy) << c.entry.path;
        EXPECT_EQ(PathRow::detail(c.entry), c.detail) << c.entry.path;
        EXPECT_EQ(PathRow::showsAdvice(c.entry), c.advice) << c.entry.path;
    }

    const auto gone = PathAdviceText::body(entry("/home/me/tools", {}, false, 1, addedGone).advice());
    ASSERT_EQ(gone.size(), 3u);
    EXPECT_EQ(gone[1], (PathAdviceText::Line{"If you leave it:", harmless}));
    EXPECT_EQ(
        gone[2].text,
        "Rewrites only Pellory's block in ~/.zprofile; the rest of the file stays as it is. No password: the file "
        "is yours. · How to undo: Add a Folder… puts it back once the folder is on disk again.");
    const auto create = entry("/usr/local/bin", {"/etc/profile"}, false, 1, under("/usr/local", true)).advice();
    EXPECT_EQ(PathAdviceText::undo(create),
              "How to undo: sudo rmdir /usr/local/bin, which works while the folder is still empty.");
    EXPECT_EQ(PathAdviceText::body(entry("/usr/bin", {}, true, 2).advice()).size(), 2u);
}

}  // namespace
}  // namespace pellory
