#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Pellory/devtools/DevtoolsModels.h"

using namespace pellory;

namespace {

PathEntry entry(std::string path, bool exists, int occurrences = 1, std::vector<std::string> sources = {}) {
    PathEntry e;
    e.path = std::move(path);
    e.exists = exists;
    e.occurrences = occurrences;
    e.sources = std::move(sources);
    return e;
}

TEST(DevtoolsModelTest, CutsTextByCharactersNeverInsideOne) {
    EXPECT_EQ(firstCharacters("abc", 80), "abc");
    EXPECT_EQ(firstCharacters(std::string(200, 'x'), 80), std::string(80, 'x'));
    EXPECT_EQ(firstCharacters("\u00E9\u00E9\u00E9", 2), "\u00E9\u00E9");
    EXPECT_EQ(firstCharacters("", 5), "");
}

TEST(PathDoctorModelTest, SummaryCountsEachKindOfProblemWithoutSingulars) {
    const struct {
        const char* name;
        std::vector<PathEntry> entries;
        std::string summary;
    } cases[] = {
        {"one healthy folder", {entry("/usr/bin", true)}, "All 1 folders on your path exist and appear once."},
        {"one missing folder", {entry("/opt/gone", false)}, "1 folders on your path \u00B7 1 missing"},
        {"missing and listed twice counts twice",
         {entry("/usr/bin", true), entry("/opt/gone", false, 2)},
         "2 folders on your path \u00B7 1 missing \u00B7 1 listed more than once"},
        {"a relative folder is never missing",
         {entry("bin", false), entry("./tools", true)},
         "2 folders on your path \u00B7 2 not a full path"},
        {"all three",
         {entry("/a", false), entry("b", true), entry("/c", true, 3), entry("/d", true)},
         "4 folders on your path \u00B7 1 missing \u00B7 1 not a full path \u00B7 1 listed more than once"},
    };
    for (const auto& c : cases) EXPECT_EQ(PathDoctorModel::summary(c.entries), c.summary) << c.name;
}

TEST(PathDoctorModelTest, ProblemsComeFirstAndHealthyFoldersKeepTheirOrder) {
    const std::vector<PathEntry> entries = {entry("/usr/bin", true), entry("/opt/gone", false), entry("/bin", true),
                                            entry("rel", true)};
    const auto problems = PathDoctorModel::problems(entries);
    const auto healthy = PathDoctorModel::healthy(entries);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].path, "/opt/gone");
    EXPECT_EQ(problems[1].path, "rel");
    ASSERT_EQ(healthy.size(), 2u);
    EXPECT_EQ(healthy[0].path, "/usr/bin");
    EXPECT_EQ(healthy[1].path, "/bin");
    EXPECT_EQ(PathDoctorModel::disclosureTitle(entries), "All 4 folders, in search order");
}

TEST(PathDoctorModelTest, ConfirmationHoldsWhyTheChangeTheCommandAndTheUndoButNotIfLeft) {
    PathAdvice advice;
    advice.why = "Why.";
    advice.ifLeft = "If left.";
    advice.fix = PathFix::createFolder("/usr/local/bin", true);
    advice.whatItChanges = "Creates one empty folder.";
    advice.undo = "sudo rmdir /usr/local/bin";
    advice.undoNote = "works while the folder is still empty";
    EXPECT_EQ(PathDoctorModel::confirmation(advice),
              "Why.\n\nCreates one empty folder.\n\nThis is what runs:\n\n" + advice.fix->command() +
                  "\n\nTo undo it later, run this in a terminal \u2014 it works while the folder is still empty:\n\n"
                  "sudo rmdir /usr/local/bin");

    advice.whatItChanges.reset();
    advice.undoNote.reset();
    EXPECT_EQ(PathDoctorModel::confirmation(advice), "Why.\n\nThis is what runs:\n\n" + advice.fix->command() +
                                                         "\n\nTo undo it later, run this in a terminal:\n\n"
                                                         "sudo rmdir /usr/local/bin");
    advice.fix.reset();
    EXPECT_EQ(PathDoctorModel::confirmation(advice), "");
}

TEST(PathDoctorModelTest, FixOutcomesBecomeTheirToasts) {
    using Result = PrivilegedCommand::Result;
    const auto create = PathFix::createFolder("/usr/local/bin", true);
    const auto remove = PathFix::removeDeclaration("/etc/profile.d/tool.sh");
    const std::string reason(200, 'r');
    const struct {
        const char* name;
        PathFix fix;
        Result result;
        std::optional<ToastText> toast;
    } cases[] = {
        {"created", create, Result::ran(), ToastText{"Folder created", false, "Open a new terminal to see the change"}},
        {"deleted", remove, Result::ran(), ToastText{"File deleted", false, "Log out and in again to see the change"}},
        {"dismissed prompt", create, Result::cancelled(), std::nullopt},
        {"failed, long reason", create, Result::failed(reason),
         ToastText{"That did not work", true, reason.substr(0, 80)}},
        {"failed, no reason", remove, Result::failed(""), ToastText{"That did not work", true, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(PathDoctorModel::fixToast(c.fix, c.result), c.toast) << c.name;
}

TEST(PathDoctorModelTest, AFixRunsOnlyWhenTheDiskStillCallsForExactlyIt) {
    const auto confirmed = PathFix::createFolder("/usr/local/bin", true);
    // A folder that exists now has nothing to fix.
    EXPECT_FALSE(PathDoctorModel::stillOffered(confirmed, std::nullopt));
    EXPECT_FALSE(PathDoctorModel::stillOffered(confirmed, entry("/usr/local/bin", true)));
}

TEST(PathDoctorModelTest, ExplanationNamesTheLoginFileOfTheBlock) {
    const auto text = PathDoctorModel::explanation("~/.bash_profile");
    EXPECT_NE(text.find("a marked block in ~/.bash_profile and can be taken out"), std::string::npos);
    EXPECT_NE(text.find("/etc/profile.d"), std::string::npos);
    EXPECT_EQ(PathDoctorModel::couldNotWrite("~/.zprofile"), "Could not write ~/.zprofile.");
}

TEST(ReclaimModelTest, OnlyMeasuredNonEmptyFoldersShowInCatalogueOrderWithTheirTotal) {
    const auto& all = Reclaimable::all();
    ASSERT_GE(all.size(), 3u);
    ReclaimModel::Sizes sizes = {{all[2].id, 1500}, {all[0].id, 2'000'000}, {all[1].id, 0}};
    const auto present = ReclaimModel::present(sizes);
    ASSERT_EQ(present.size(), 2u);
    EXPECT_EQ(present[0].id, all[0].id);
    EXPECT_EQ(present[1].id, all[2].id);
    EXPECT_EQ(ReclaimModel::total(sizes), 2'001'500u);
    EXPECT_EQ(ReclaimModel::totalText(sizes), "2.0 MB in caches");
    EXPECT_EQ(ReclaimModel::totalText({}), "");
    EXPECT_EQ(ReclaimModel::alertTitle(all[0]), "Empty " + all[0].title + "?");
    EXPECT_EQ(ReclaimModel::alertMessage(all[2], sizes),
              "1.5 KB in " + all[2].displayPath + ".\n\n" + all[2].regenerates);
    EXPECT_EQ(ReclaimModel::alertMessage(all[1], {}), "0 B in " + all[1].displayPath + ".\n\n" + all[1].regenerates);
}

TEST(ReclaimModelTest, EmptyingReportsTheBytesFreedOrTheRefusal) {
    const auto& row = Reclaimable::all().front();
    EXPECT_EQ(ReclaimModel::emptied(row, 0), (ToastText{"Emptied " + row.title, false, "0 B freed"}));
    EXPECT_EQ(ReclaimModel::emptied(row, 1500), (ToastText{"Emptied " + row.title, false, "1.5 KB freed"}));
    EXPECT_EQ(ReclaimModel::emptied(row, std::nullopt),
              (ToastText{row.title + " was not emptied", true, "Pellory only empties the caches it lists"}));
}

// Without a snapshot tool the box says so; with one, each snapshot with its size or that none is
// known, oldest first, and only the tools' own commands to remove them.
TEST(LargeItemsModelTest, TheSnapshotsBoxIsUnavailableWithoutAToolAndListsWhatTheToolsKeep) {
    using LocalSnapshots::Snapshot;
    const auto unavailable = LargeItemsModel::snapshotsBox({});
    EXPECT_FALSE(unavailable.available);
    EXPECT_EQ(unavailable.advice,
              "No snapshot tool is set up on this computer (Snapper or Timeshift), so there are no system snapshots "
              "to show.");
    EXPECT_TRUE(unavailable.rows.empty());

    const LocalSnapshots::Summary snapper{
        {"Snapper"},
        {{"Snapper", "1", "2025-01-15 23:59", "first root filesystem", "/.snapshots/1/snapshot", 1'500'000'000},
         {"Snapper", "11", std::nullopt, "", "/.snapshots/11/snapshot", std::nullopt}}};
    const auto listed = LargeItemsModel::snapshotsBox(snapper);
    EXPECT_TRUE(listed.available);
    EXPECT_EQ(listed.label, "Snapper snapshots");
    EXPECT_EQ(listed.count, "2");
    EXPECT_EQ(listed.rows, (std::vector<LargeItemsModel::SnapshotRow>{
                               {"Snapshot 1, 2025-01-15 23:59 \u201cfirst root filesystem\u201d", "1.5 GB"},
                               {"Snapshot 11", "size not known"}}));
    EXPECT_TRUE(
        listed.advice.starts_with("Copies of the system Snapper keeps on this disk, oldest from 2025-01-15 "
                                  "23:59. Each holds on to every file changed since it was taken"));
    EXPECT_NE(listed.advice.find("`sudo snapper delete <number>` \u2014 it throws away"), std::string::npos);
    EXPECT_EQ(listed.advice.find("timeshift"), std::string::npos);
    EXPECT_NE(listed.advice.find("Where no size shows, the file system does not count"), std::string::npos);

    const LocalSnapshots::Summary both{{"Snapper", "Timeshift"},
                                       {{"Timeshift", "2025-03-02_10-15-01", "2025-03-02 10:15", "", "/t", 7'000}}};
    const auto two = LargeItemsModel::snapshotsBox(both);
    EXPECT_EQ(two.label, "Snapper and Timeshift snapshots");
    EXPECT_EQ(two.rows, (std::vector<LargeItemsModel::SnapshotRow>{{"Timeshift 2025-03-02 10:15", "7.0 KB"}}));
    EXPECT_NE(two.advice.find("`sudo snapper delete <number>` or `sudo timeshift --delete --snapshot '<name>'`"),
              std::string::npos);
    EXPECT_EQ(two.advice.find("Where no size shows"), std::string::npos) << "every size is known";

    const auto none = LargeItemsModel::snapshotsBox({{"Timeshift"}, {}});
    EXPECT_TRUE(none.available);
    EXPECT_EQ(none.count, "0");
    EXPECT_EQ(none.advice, "Timeshift is set up and keeps no snapshots on this disk now.");

    // Snapshots that could not be listed are never called none.
    using Why = LocalSnapshots::Hidden::Why;
    const LocalSnapshots::Summary rootOnly{{"Snapper"}, {}, {{"Snapper", Why::administratorsOnly}}};
    const auto adminOnly = LargeItemsModel::snapshotsBox(rootOnly);
    EXPECT_EQ(adminOnly.count, "Not known");
    EXPECT_EQ(adminOnly.advice,
              "Snapper keeps its snapshots where only an administrator can look: `sudo snapper list` lists them.");
    EXPECT_FALSE(LargeItemsModel::showsNothingHere({}, rootOnly, false));
    const auto unmounted = LargeItemsModel::snapshotsBox(
        {{"Timeshift"},
         {{"Timeshift", "2025-03-02_10-15-01", "2025-03-02 10:15", "", "/t", 7'000}},
         {{"Timeshift", Why::notMounted}}});
    EXPECT_EQ(unmounted.count, "At least 1");
    EXPECT_NE(unmounted.advice.find(" Timeshift keeps its snapshots on a disk it mounts only while it runs, so they "
                                    "cannot be counted now: `sudo timeshift --list` lists them."),
              std::string::npos)
        << unmounted.advice;

    // No word of another system's backup tool or file manager in any of it.
    for (const auto& box : {unavailable, listed, two, none, adminOnly, unmounted})
        for (const char* word : {"Time Machine", "tmutil", "Finder", "macOS", "Mac"}) {
            EXPECT_EQ(box.advice.find(word), std::string::npos) << word;
            EXPECT_EQ(box.label.find(word), std::string::npos) << word;
        }
}

TEST(LargeItemsModelTest, NothingHereOnlyAfterMeasuringWithNoItemAndNoSnapshot) {
    const auto& first = LargeItem::all().front();
    EXPECT_TRUE(LargeItemsModel::showsNothingHere({}, {}, false));
    EXPECT_TRUE(LargeItemsModel::showsNothingHere({{first.id, 0}}, {}, false));
    EXPECT_FALSE(LargeItemsModel::showsNothingHere({}, {}, true));
    const LocalSnapshots::Summary one{{"Snapper"}, {{"Snapper", "1", std::nullopt, "", "/s", std::nullopt}}};
    EXPECT_FALSE(LargeItemsModel::showsNothingHere({}, one, false));
    EXPECT_FALSE(LargeItemsModel::showsNothingHere({{first.id, 10}}, {}, false));
}

TEST(ToolCleanupModelTest, OnlyTheRunningRowSaysRunningAndOnlyWorkDoneReadsAsFinished) {
    const auto& row = ToolCleanup::all().front();
    EXPECT_EQ(ToolCleanupModel::buttonTitle(row, std::nullopt), "Clean Up");
    EXPECT_EQ(ToolCleanupModel::buttonTitle(row, row.id), "Running\u2026");
    EXPECT_EQ(ToolCleanupModel::buttonTitle(row, std::string("other")), "Clean Up");
    EXPECT_EQ(ToolCleanupModel::alertTitle(row), "Run " + row.title + " cleanup?");
    EXPECT_EQ(ToolCleanupModel::alertMessage(row), row.commandLine() + "\n\n" + row.detail);
    using Kind = ToolRunOutcome::Kind;
    const struct {
        Kind kind;
        bool warning;
    } cases[] = {{Kind::done, false},
                 {Kind::failed, true},
                 {Kind::timedOut, true},
                 {Kind::missing, true},
                 {Kind::couldNotRun, true}};
    for (const auto& c : cases) {
        const auto toast = ToolCleanupModel::finished(row, {c.kind, "text"});
        EXPECT_EQ(toast.warning, c.warning);
        EXPECT_EQ(toast.message, row.title + (c.warning ? " cleanup did not finish" : " cleanup finished"));
    }
}

TEST(IdentityModelTest, CommitIdentityAndRowsFollowWhatIsKnown) {
    const struct {
        std::optional<std::string> name, email;
        std::string shown;
    } cases[] = {
        {"Ada", "ada@example.org", "Ada <ada@example.org>"},
        {"Ada", std::nullopt, "Ada"},
        {std::nullopt, "ada@example.org", "ada@example.org"},
        {std::nullopt, std::nullopt, "Not set globally"},
    };
    for (const auto& c : cases) {
        DevIdentity identity;
        identity.gitName = c.name;
        identity.gitEmail = c.email;
        EXPECT_EQ(IdentityModel::commitIdentity(identity), c.shown);
    }
    DevIdentity keys;
    EXPECT_EQ(IdentityModel::keysText(keys), "None");
    keys.publicKeys = {"id_ed25519.pub", "id_rsa.pub"};
    EXPECT_EQ(IdentityModel::keysText(keys), "id_ed25519.pub, id_rsa.pub");
    EXPECT_EQ(IdentityModel::agentText({}), "Holding no keys");
    EXPECT_EQ(IdentityModel::agentText({"a", "b"}), "2 key(s) loaded");
}

TEST(IdentityModelTest, SummaryUsesTheAgentKeysAsLastAsked) {
    DevIdentity identity;
    identity.agentKeys = {"stale"};
    const auto text = IdentityModel::summary(identity, {});
    EXPECT_EQ(
        text,
        [&] {
            DevIdentity fresh = identity;
            fresh.agentKeys.clear();
            return fresh.sshSummary();
        }() +
            " A key on disk is not a key the agent is offering, which is why a push can ask for a passphrase when the "
            "key is plainly there.");
    EXPECT_TRUE(text.starts_with("No agent is running in this session, so a push has no key to offer."));
}

TEST(IdentityModelTest, SaveNeedsValidTextsAndAFailureNoteIsCut) {
    EXPECT_TRUE(IdentityModel::canSave("  Ada  ", "ada@example.org"));
    EXPECT_FALSE(IdentityModel::canSave("-c", "ada@example.org"));
    EXPECT_FALSE(IdentityModel::canSave("Ada", "-ada@example.org"));
    EXPECT_FALSE(IdentityModel::canSave("", "ada@example.org"));
    EXPECT_EQ(IdentityModel::failureNote(""), "Did not work.");
    EXPECT_EQ(IdentityModel::failureNote(std::string(200, 'g')), std::string(60, 'g'));
    EXPECT_EQ(IdentityModel::saved("  Ada ", "ada@example.org"),
              (ToastText{"Git identity set", false, "  Ada  <ada@example.org>"}));
}

TEST(NetworkToolsModelTest, HostDecidesTheWarningAndTheButtons) {
    const struct {
        std::string host;
        bool running;
        bool enabled;
        bool warning;
    } cases[] = {
        {"", false, false, false},           {"-oProxy", false, false, true}, {" example.com ", false, true, false},
        {"example.com", true, false, false}, {"a b", false, false, true},     {"192.0.2.1", false, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NetworkToolsModel::toolsEnabled(c.host, c.running), c.enabled) << c.host;
        EXPECT_EQ(NetworkToolsModel::showsWarning(c.host), c.warning) << c.host;
    }
    EXPECT_EQ(NetworkToolsModel::runningLine(NetworkTool::ping, " example.com "), "Ping  example.com \u2026\n");
}

TEST(DNSFlushModelTest, EachOutcomeHasItsNoteAndToast) {
    const std::string reason(200, 'm');
    EXPECT_EQ(DNSFlushModel::outcome(DNSCache::Flushed{}),
              (DNSFlushModel::Outcome{"Emptied.", ToastText{"DNS cache emptied", false, "Names are looked up fresh"}}));
    EXPECT_EQ(DNSFlushModel::outcome(DNSCache::Cancelled{}), (DNSFlushModel::Outcome{"Cancelled.", std::nullopt}));
    EXPECT_EQ(DNSFlushModel::outcome(DNSCache::NoCache{}), (DNSFlushModel::Outcome{"Nothing to empty.", std::nullopt}));
    EXPECT_EQ(DNSFlushModel::outcome(DNSCache::Failed{reason}),
              (DNSFlushModel::Outcome{"Did not run.",
                                      ToastText{"Could not empty the DNS cache", true, reason.substr(0, 80)}}));
    EXPECT_EQ(DNSFlushModel::outcome(DNSCache::Failed{""}),
              (DNSFlushModel::Outcome{"Did not run.", ToastText{"Could not empty the DNS cache", true, std::nullopt}}));
}

}  // namespace
