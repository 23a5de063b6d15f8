#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Pellory/devtools/DevtoolsSections.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/testing/ViewInspection.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/testing/ManualWork.h"
#include "devtools/DNSCache.h"
#include "devtools/DiskReclaim.h"
#include "devtools/ManagedPathBlock.h"
#include "devtools/PathAdvice.h"
#include "devtools/ToolRunner.h"
#include "devtools/tests/DevtoolsTesting.h"

using namespace pellory;
namespace fs = std::filesystem;

namespace {

class DevtoolsSectionsTest : public ::testing::Test, public pellory::testing::ShellTestbed {
public:
    ~DevtoolsSectionsTest() override {
        view.reset();
        settle();
    }

    DevtoolsContext context() {
        DevtoolsContext c;
        c.toast = &shell.toast;
        c.notes = recorded.sink();
        c.home = home.path();
        c.survey = [this] { return survey; };
        c.recheck = [this](const std::string&, const fs::path&) { return recheck; };
        c.profile = [this] { return profile; };
        c.interactive = [this] { return survey.interactive; };
        c.chooseFolder = [this](QWidget*) { return chosen; };
        c.pkexec = (tools / "pkexec").string();
        c.searchPath = [this] { return std::vector<std::string>{tools.string()}; };
        c.snapshots = [this] { return snapshots; };
        c.sshAdd = tools / "ssh-add";
        c.git = tools / "git";
        c.networkToolRoot = (home.path() / "root").string();
        c.networkRoot = home.path() / "root";
        c.resolvectl = tools / "resolvectl";
        return c;
    }

    // Lets the sections' work run, in the order asked, and their answers land.
    void settle() {
        for (int i = 0; i < 20; ++i) {
            std::size_t ran = work.runAll();
            for (const auto qos : {platform::Qos::utility, platform::Qos::userInitiated})
                platform::GlobalQueue::shared(qos).waitUntilIdle();
            ran += main.runUntilIdle();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (ran == 0 && work.pending() == 0) return;
        }
    }
    void show(QWidget* section) {
        view.reset(section);
        view->resize(560, 400);
        view->show();
        settle();
    }
    template <class W = QWidget>
    W* find(const char* name) const {
        return view->findChild<W*>(QString::fromLatin1(name));
    }
    template <class W = QWidget>
    std::vector<W*> visible(const char* name) const {
        std::vector<W*> found;
        for (W* widget : view->findChildren<W*>(QString::fromLatin1(name)))
            if (widget->isVisibleTo(view.get())) found.push_back(widget);
        return found;
    }
    bool shows(const char* name) const { return !visible(name).empty(); }
    std::string textOf(const char* name) const {
        auto labels = visible<QLabel>(name);
        if (labels.empty()) return "<none>";
        return QTextDocumentFragment::fromHtml(labels.front()->text()).toPlainText().toStdString();
    }
    std::string valueOf(const char* row) const {
        auto rows = visible(row);
        if (rows.empty()) return "<none>";
        return rows.front()->findChild<QLabel*>("value")->text().toStdString();
    }
    void click(const char* name) {
        auto buttons = visible<QAbstractButton>(name);
        ASSERT_FALSE(buttons.empty()) << name;
        buttons.front()->click();
    }
    void answer(bool confirm) {
        QMessageBox* box = openConfirmation(view.get());
        ASSERT_NE(box, nullptr);
        box->findChild<QPushButton*>(confirm ? "confirm" : "cancel")->click();
        settle();
    }
    std::optional<Toast::TestingView> toast() const { return shell.toast.viewForTesting(); }

    platform::testing::ManualWork work;
    pellory::testing::NoteRecorder recorded;
    fs::path tools = home.path() / "tools";
    fs::path profile = home.path() / ".profile";
    fs::path bashrc = home.path() / ".bashrc";
    PathDoctor::Survey survey;
    std::optional<PathEntry> recheck;
    std::optional<std::string> chosen;
    LocalSnapshots::Summary snapshots;
    std::unique_ptr<QWidget> view;
};

void writeFile(const fs::path& path, const std::string& bytes) { platform::testing::writeFixtureFile(path, bytes); }

// --- Reclaim ---

TEST_F(DevtoolsSectionsTest, ReclaimShowsNoneWithoutCachesThenListsAndEmptiesOne) {
    view.reset(makeReclaimSection(context()));
    view->show();
    EXPECT_TRUE(shows("measuring"));
    EXPECT_FALSE(shows("none"));
    settle();
    EXPECT_FALSE(shows("measuring"));
    EXPECT_EQ(textOf("none"), "None of the caches Pellory knows about are on this computer.");
    EXPECT_FALSE(shows("total"));
    EXPECT_TRUE(find<QPushButton>("measure-again")->isEnabled());

    const Reclaimable& cache = Reclaimable::all().front();
    writeFile(cache.url(home.path()) / "blob", std::string(5000, 'x'));
    click("measure-again");
    EXPECT_FALSE(find<QPushButton>("measure-again")->isEnabled());
    settle();
    const auto rows = visible(("cache-" + cache.id).c_str());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(shows("none"));
    EXPECT_TRUE(textOf("total").ends_with(" in caches"));

    click("empty");
    QMessageBox* box = openConfirmation(view.get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), "Empty " + cache.title + "?");
    answer(true);
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->message, "Emptied " + cache.title);
    EXPECT_EQ(toast()->kind, Toast::Kind::done);
    EXPECT_FALSE(fs::exists(cache.url(home.path()) / "blob"));
    EXPECT_TRUE(shows("none"));
}

TEST_F(DevtoolsSectionsTest, ReclaimRefusesACacheThatIsASymbolicLinkAndKeepsWhatItPointsTo) {
    const Reclaimable& cache = Reclaimable::all().front();
    const fs::path elsewhere = home.path() / "precious";
    writeFile(elsewhere / "work.txt", std::string(5000, 'w'));
    fs::create_directories(cache.url(home.path()).parent_path());
    fs::create_directory_symlink(elsewhere, cache.url(home.path()));
    show(makeReclaimSection(context()));
    if (!shows(("cache-" + cache.id).c_str())) {
        // A link is never measured through, so there is nothing to empty at all.
        EXPECT_TRUE(shows("none"));
        EXPECT_TRUE(fs::exists(elsewhere / "work.txt"));
        return;
    }
    click("empty");
    answer(true);
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->message, cache.title + " was not emptied");
    EXPECT_EQ(toast()->kind, Toast::Kind::warning);
    EXPECT_TRUE(fs::exists(elsewhere / "work.txt"));
}

TEST_F(DevtoolsSectionsTest, ReclaimCancelEmptiesNothing) {
    const Reclaimable& cache = Reclaimable::all().front();
    writeFile(cache.url(home.path()) / "blob", "data");
    show(makeReclaimSection(context()));
    click("empty");
    answer(false);
    EXPECT_TRUE(fs::exists(cache.url(home.path()) / "blob"));
    EXPECT_FALSE(toast());
}

// --- Large items ---

// Snapshots only an administrator may list are never called absent, and the tool lists them itself
// when asked, through pkexec: its own text, the prompt dismissed, or why it could not.
TEST_F(DevtoolsSectionsTest, SnapshotsOnlyAnAdministratorMayListAreListedByTheToolWhenAsked) {
    const std::string record = "echo \"$*\" >> '" + (home.path() / "calls").string() + "'\n";
    pellory::testing::writeTool(tools, "snapper",
                                "printf ' # | Type   | Date\\n 1 | single | <b>Tue</b> 02 Mar 2025\\n'\n");
    snapshots = {{"Snapper"}, {}, {{"Snapper", LocalSnapshots::Hidden::Why::administratorsOnly}}};
    auto c = context();
    c.snapshotTools = tools;
    const struct {
        const char* name;
        std::string pkexecBody;
        std::string shown;
    } cases[] = {
        {"listed", record + "exec \"$@\"\n", " # | Type   | Date\n 1 | single | <b>Tue</b> 02 Mar 2025\n"},
        {"dismissed", record + "exit 126\n", "Snapper\u2019s list was not shown: the password prompt was dismissed."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        pellory::testing::writeTool(tools, "pkexec", each.pkexecBody);
        fs::remove(home.path() / "calls");
        show(makeLargeItemsSection(c));
        EXPECT_EQ(valueOf("snapshot-count"), "Not known");
        EXPECT_FALSE(shows("snapshot-listing"));
        ASSERT_EQ(visible<QPushButton>("snapshot-list").size(), 1u);
        EXPECT_EQ(visible<QPushButton>("snapshot-list").front()->text().toStdString(), "Show Snapper\u2019s List\u2026");
        click("snapshot-list");
        settle();
        // As the tool printed it, its spaces, lines and angle brackets kept.
        const auto listings = visible<QLabel>("snapshot-listing");
        ASSERT_EQ(listings.size(), 1u);
        EXPECT_EQ(listings.front()->text().toStdString(), each.shown);
        view->resize(620, view->heightForWidth(620) > 0 ? view->heightForWidth(620) : view->sizeHint().height());
        settle();
        EXPECT_EQ(pellory::testing::clippedTexts(view.get()), std::vector<std::string>{});
        pellory::testing::saveScreenshot(view.get(), std::string("devtools-snapshot-list-") + each.name);
        EXPECT_EQ(platform::testing::readFixtureFile(home.path() / "calls"), (tools / "snapper").string() + " --no-dbus list\n");
    }
    // Without the tool, nothing asks for a password and the package is named.
    fs::remove(tools / "snapper");
    fs::remove(home.path() / "calls");
    show(makeLargeItemsSection(c));
    click("snapshot-list");
    settle();
    EXPECT_EQ(textOf("snapshot-listing"), "snapper is not on this computer. The Debian package snapper provides it.");
    EXPECT_FALSE(fs::exists(home.path() / "calls"));
}

TEST_F(DevtoolsSectionsTest, LargeItemsShowsNothingHereOrSnapshotsAndItemsWithReveal) {
    show(makeLargeItemsSection(context()));
    EXPECT_EQ(textOf("nothing-here"), "Nothing here on this computer.");
    EXPECT_EQ(textOf("snapshots-unavailable"),
              "No snapshot tool is set up on this computer (Snapper or Timeshift), so there are no system snapshots "
              "to show.");

    snapshots = {{"Snapper"},
                 {{"Snapper", "1", "2025-01-15 23:59", "", "/.snapshots/1/snapshot", 20'000},
                  {"Snapper", "2", "2025-01-16 23:59", "", "/.snapshots/2/snapshot", std::nullopt}}};
    show(makeLargeItemsSection(context()));
    EXPECT_FALSE(shows("nothing-here"));
    EXPECT_FALSE(shows("snapshots-unavailable"));
    EXPECT_TRUE(shows("snapshot-advice"));
    EXPECT_EQ(visible("snapshot-size").size(), 2u);

    snapshots = {};
    const LargeItem* folderItem = nullptr;
    for (const auto& item : LargeItem::all())
        if (item.url(home.path()) && !folderItem) folderItem = &item;
    ASSERT_NE(folderItem, nullptr);
    writeFile(*folderItem->url(home.path()) / "x.bin", std::string(8000, 'b'));
    show(makeLargeItemsSection(context()));
    EXPECT_FALSE(shows("nothing-here"));
    ASSERT_TRUE(shows(("item-" + folderItem->id).c_str()));
    click("reveal");
    const auto requests = sim.world().workspaceRequests();
    ASSERT_FALSE(requests.empty());
    const auto* revealed = std::get_if<platform::SimWorld::Revealed>(&requests.back());
    ASSERT_NE(revealed, nullptr);
    EXPECT_EQ(revealed->paths, std::vector<fs::path>{*folderItem->url(home.path())});
}

// --- Tool clean-ups ---

TEST_F(DevtoolsSectionsTest, ToolCleanupListsFoundToolsRunsOneAtATimeAndReportsTheOutcome) {
    show(makeToolCleanupSection(context()));
    EXPECT_EQ(textOf("none"), "None of these tools are on this computer.");

    pellory::testing::writeTool(tools, "npm", "echo cache cleaned\n");
    pellory::testing::writeTool(tools, "go", "echo 'go: broken' >&2; exit 3\n");
    show(makeToolCleanupSection(context()));
    EXPECT_FALSE(shows("none"));
    ASSERT_TRUE(shows("cleanup-npm"));
    ASSERT_TRUE(shows("cleanup-go-modcache"));
    EXPECT_FALSE(shows("cleanup-brew"));

    auto* npm = find("cleanup-npm");
    npm->findChild<QPushButton*>("clean-up")->click();
    QMessageBox* box = openConfirmation(view.get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), "Run npm cleanup?");
    box->findChild<QPushButton*>("confirm")->click();
    // The run has not come back yet: the row says so and no other can start.
    main.runUntilIdle();
    for (auto* button : visible<QPushButton>("clean-up")) EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(find("cleanup-npm")->findChild<QPushButton*>("clean-up")->text().toStdString(), "Running\u2026");
    settle();
    EXPECT_EQ(textOf("output"), "cache cleaned");
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->message, "npm cleanup finished");
    EXPECT_EQ(toast()->kind, Toast::Kind::done);

    find("cleanup-go-modcache")->findChild<QPushButton*>("clean-up")->click();
    answer(true);
    EXPECT_NE(textOf("output").find("exited with status 3"), std::string::npos);
    EXPECT_EQ(toast()->message, "Go modules cleanup did not finish");
    EXPECT_EQ(toast()->kind, Toast::Kind::warning);
}

// --- Identity ---

TEST_F(DevtoolsSectionsTest, IdentityWithANameOnlyOffersToSetOneAndWritesItThroughGit) {
    writeFile(home.path() / ".gitconfig", "[user]\n\tname = Ada\n");
    const fs::path config = home.path() / ".gitconfig";
    pellory::testing::writeTool(tools, "git",
                                "if [ \"$3\" = user.name ]; then printf '[user]\\n\\tname = %s\\n' \"$4\" > '" +
                                    config.string() + "'; else printf '\\temail = %s\\n' \"$4\" >> '" +
                                    config.string() + "'; fi\n");
    show(makeIdentitySection(context()));
    EXPECT_EQ(valueOf("commits-as"), "Ada");
    EXPECT_TRUE(shows("set-one"));
    EXPECT_TRUE(shows("keygen"));
    EXPECT_FALSE(shows("set-one-fields"));

    click("set-one-disclosure");
    ASSERT_TRUE(shows("set-one-fields"));
    auto* save = find<QPushButton>("save");
    find<QLineEdit>("name")->setText("  Ada Byron ");
    find<QLineEdit>("email")->setText("-oops");
    EXPECT_FALSE(save->isEnabled());
    find<QLineEdit>("email")->setText("ada@example.org");
    ASSERT_TRUE(save->isEnabled());
    save->click();
    settle();
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->message, "Git identity set");
    EXPECT_EQ(toast()->detail, "  Ada Byron  <ada@example.org>");
    EXPECT_FALSE(shows("set-one"));
    EXPECT_EQ(valueOf("commits-as"), "Ada Byron <ada@example.org>");
}

TEST_F(DevtoolsSectionsTest, IdentityShowsGitsRefusalCutBesideSave) {
    pellory::testing::writeTool(tools, "git", "printf '%0200d' 0 | tr 0 e >&2; exit 1\n");
    show(makeIdentitySection(context()));
    EXPECT_EQ(valueOf("commits-as"), "Not set globally");
    click("set-one-disclosure");
    find<QLineEdit>("name")->setText("Ada");
    find<QLineEdit>("email")->setText("ada@example.org");
    click("save");
    settle();
    EXPECT_EQ(textOf("identity-note"), std::string(60, 'e'));
    EXPECT_TRUE(shows("set-one-fields"));
    EXPECT_FALSE(toast());
}

TEST_F(DevtoolsSectionsTest, IdentityCountsTheKeysTheAgentOffers) {
    pellory::testing::writeTool(tools, "ssh-add",
                                "echo '256 SHA256:abc ada@laptop (ED25519)'\necho '3072 SHA256:def work (RSA)'\n");
    show(makeIdentitySection(context()));
    EXPECT_EQ(valueOf("agent"), "2 key(s) loaded");
}

TEST_F(DevtoolsSectionsTest, IdentityCopiesTheKeyCommandAndHidesItWhenAKeyExists) {
    show(makeIdentitySection(context()));
    // A clipboard that does not take the copy is said to, never "Copied".
    sim.pasteboard().refuseWrites(true);
    click("copy-command");
    settle();
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->message, "Nothing was copied: the clipboard did not take it.");
    EXPECT_EQ(toast()->kind, Toast::Kind::warning);
    sim.pasteboard().refuseWrites(false);
    click("copy-command");
    settle();
    EXPECT_EQ(sim.pasteboard().string(), "ssh-keygen -t ed25519");
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->message, "Copied");
    EXPECT_EQ(toast()->detail, "Run it in a terminal");

    writeFile(home.path() / ".ssh" / "id_rsa.pub", "ssh-rsa AAA a@b\n");
    writeFile(home.path() / ".ssh" / "id_ed25519.pub", "ssh-ed25519 AAA a@b\n");
    show(makeIdentitySection(context()));
    EXPECT_FALSE(shows("keygen"));
    EXPECT_NE(textOf("summary").find("No agent"), std::string::npos);
}

// --- Network tools ---

TEST_F(DevtoolsSectionsTest, NetworkToolsRunShowsTheRunningLineThenTheOutput) {
    pellory::testing::writeTool(home.path() / "root" / "usr" / "bin", "ping", "echo \"PONG $*\"\n");
    show(makeNetworkToolsSection(context()));
    auto* host = find<QLineEdit>("host");
    host->setText("example.com");
    click("tool-ping");
    EXPECT_EQ(find<QPlainTextEdit>("output")->toPlainText().toStdString(), "Ping example.com\u2026\n");
    EXPECT_FALSE(host->isEnabled());
    EXPECT_TRUE(shows("stop"));
    EXPECT_TRUE(shows("clear"));
    for (const char* tool : {"tool-ping", "tool-traceroute", "tool-lookup"})
        EXPECT_FALSE(find<QPushButton>(tool)->isEnabled()) << tool;
    settle();
    EXPECT_NE(find<QPlainTextEdit>("output")->toPlainText().toStdString().find("PONG"), std::string::npos);
    EXPECT_TRUE(host->isEnabled());
    EXPECT_FALSE(shows("stop"));
    click("clear");
    EXPECT_FALSE(find<QPlainTextEdit>("output")->isVisibleTo(view.get()));
}

TEST_F(DevtoolsSectionsTest, NetworkToolsStopEndsARunThatWouldGoOn) {
    const fs::path started = home.path() / "started";
    pellory::testing::writeTool(home.path() / "root" / "usr" / "bin", "ping",
                                "echo \"PING $*\"\n: > '" + started.string() + "'\nexec tail -f /dev/null\n");
    show(makeNetworkToolsSection(context()));
    find<QLineEdit>("host")->setText("example.com");
    click("tool-ping");
    std::thread running([this] { work.runNext("com.veskor.pellory.devtools.network-tools"); });
    // The tool says it is running by leaving its mark; only then is there something to stop.
    while (!fs::exists(started)) std::this_thread::yield();
    click("stop");
    EXPECT_TRUE(work.runNext("com.veskor.pellory.devtools.network-tools.stop"));
    running.join();
    settle();
    EXPECT_TRUE(find<QPlainTextEdit>("output")->toPlainText().startsWith("PING"));
    EXPECT_FALSE(shows("stop"));
    EXPECT_TRUE(find<QLineEdit>("host")->isEnabled());
    EXPECT_TRUE(find<QPushButton>("tool-ping")->isEnabled());
}

TEST_F(DevtoolsSectionsTest, NetworkToolsWarnAboutAHostThatIsNotOne) {
    show(makeNetworkToolsSection(context()));
    auto* host = find<QLineEdit>("host");
    const struct {
        const char* host;
        bool warns;
        bool enabled;
    } cases[] = {{"", false, false}, {"-oProxyCommand=x", true, false}, {" example.com ", false, true}};
    for (const auto& c : cases) {
        host->setText(c.host);
        EXPECT_EQ(shows("invalid-host"), c.warns) << c.host;
        EXPECT_EQ(find<QPushButton>("tool-ping")->isEnabled(), c.enabled) << c.host;
    }
}

TEST_F(DevtoolsSectionsTest, NetworkFactsWithNothingReadableShowNone) {
    fs::create_directories(home.path() / "root");
    show(makeNetworkFactsSection(context()));
    EXPECT_EQ(visible("router").size(), 1u);
    const auto value = [&](const char* row) {
        return visible(row).front()->findChild<QLabel*>("value")->text().toStdString();
    };
    EXPECT_EQ(value("router"), "None");
    EXPECT_EQ(value("dns"), "None");
    writeFile(home.path() / "root" / "etc" / "resolv.conf", "nameserver 192.0.2.53\n");
    click("refresh");
    EXPECT_EQ(value("dns"), "192.0.2.53");
}

// --- DNS flush ---

TEST_F(DevtoolsSectionsTest, DNSFlushOutcomesSetTheNoteAndTheToast) {
    pellory::testing::writeTool(tools, "resolvectl", "exit 0\n");
    // systemd-resolved runs: its own resolv.conf is there.
    writeFile(home.path() / "root" / "run" / "systemd" / "resolve" / "resolv.conf", "nameserver 192.0.2.53\n");
    show(makeDNSFlushSection(context()));
    EXPECT_EQ(textOf("command"), "resolvectl flush-caches");
    EXPECT_EQ(find("no-cache"), nullptr);

    pellory::testing::writeTool(tools, "pkexec", "exit 126\n");
    click("flush");
    settle();
    EXPECT_EQ(textOf("note"), "Cancelled.");
    EXPECT_FALSE(toast());

    pellory::testing::writeTool(tools, "pkexec", "echo 'Not authorized to flush' >&2; exit 1\n");
    click("flush");
    settle();
    EXPECT_EQ(textOf("note"), "Did not run.");
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->message, "Could not empty the DNS cache");
    EXPECT_EQ(toast()->detail, "Not authorized to flush");

    pellory::testing::writeTool(tools, "pkexec", "exec \"$@\"\n");
    click("flush");
    settle();
    EXPECT_EQ(textOf("note"), "Emptied.");
    EXPECT_EQ(toast()->message, "DNS cache emptied");
}

// Without systemd-resolved (Debian's default) there is no cache: the section says so and offers
// nothing to run, whether or not its tool is installed.
TEST_F(DevtoolsSectionsTest, WithoutAResolverThatCachesThereIsNoCacheToEmpty) {
    for (const bool tool : {false, true}) {
        SCOPED_TRACE(tool ? "resolvectl installed, resolver not running" : "no resolvectl");
        if (tool) pellory::testing::writeTool(tools, "resolvectl", "exit 0\n");
        show(makeDNSFlushSection(context()));
        EXPECT_EQ(textOf("no-cache"), DNSCache::noCacheText);
        EXPECT_EQ(find("flush"), nullptr);
        EXPECT_EQ(find("command"), nullptr);
        EXPECT_EQ(find("explanation"), nullptr);
    }
}

// --- PATH doctor ---

PathEntry folder(std::string path, bool exists, std::vector<std::string> sources = {"/etc/profile"}) {
    PathEntry e;
    e.path = std::move(path);
    e.exists = exists;
    e.sources = std::move(sources);
    return e;
}

PathEntry missingInstallerFolder() {
    PathEntry e = folder("/usr/local/bin", false);
    e.facts.nearestAncestor = "/usr/local";
    e.facts.ancestorIsShared = true;
    return e;
}

TEST_F(DevtoolsSectionsTest, PathDoctorListsProblemsFirstAndFoldsTheHealthyAway) {
    survey.entries = {folder("/usr/bin", true), missingInstallerFolder(), folder("bin", false, {})};
    survey.shellAnswered = true;
    survey.profile = profile;
    show(makePathDoctorSection(context()));
    EXPECT_EQ(textOf("summary"), "3 folders on your path \u00B7 1 missing \u00B7 1 not a full path");
    const auto rows = visible("path-row");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->property("path").toString().toStdString(), "/usr/local/bin");
    EXPECT_EQ(rows[1]->property("path").toString().toStdString(), "bin");
    EXPECT_TRUE(rows[0]->findChild<QPushButton*>("fix"));
    EXPECT_EQ(rows[0]->findChild<QPushButton*>("fix")->text().toStdString(), "Create Folder");
    auto* disclosure = find<QToolButton>("show-everything");
    EXPECT_EQ(disclosure->text().toStdString(), "All 3 folders, in search order");
    disclosure->click();
    EXPECT_EQ(visible("path-row").size(), 3u);
    EXPECT_NE(textOf("explanation").find("a marked block in ~/.profile"), std::string::npos);
}

TEST_F(DevtoolsSectionsTest, PathDoctorAsksTheShellWhenShownAndSaysSoWhenItDidNotAnswer) {
    view.reset(makePathDoctorSection(context()));
    view->show();
    // Until the reading is back, only the question shows.
    EXPECT_TRUE(shows("reading"));
    EXPECT_FALSE(shows("no-answer"));
    settle();
    EXPECT_FALSE(shows("reading"));
    EXPECT_EQ(textOf("no-answer"), "Your shell did not answer. Its startup files may be waiting for something.");
}

TEST_F(DevtoolsSectionsTest, PathDoctorAddsAndRemovesFoldersThroughTheBlock) {
    survey.profile = profile;
    survey.interactive = bashrc;
    writeFile(profile, "export EDITOR=vi\n");
    show(makePathDoctorSection(context()));
    EXPECT_NE(textOf("explanation").find("a marked block in ~/.profile and ~/.bashrc"), std::string::npos);

    chosen = (home.path() / "bin").string();
    click("add-folder");
    settle();  // the shell files are written off the main thread
    EXPECT_EQ(textOf("note"), "Added. Open a new terminal to use it.");
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->message, "Added to your PATH");
    EXPECT_EQ(toast()->detail, "Open a new terminal window to pick it up");
    auto text = platform::files::readFile(profile, platform::files::largestOwnFile);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("export EDITOR=vi\n"));
    EXPECT_EQ(ManagedPathBlock::folders(*text), std::vector<std::string>{*chosen});
    // A new terminal window reads only the interactive file.
    EXPECT_EQ(
        ManagedPathBlock::folders(platform::files::readFile(bashrc, platform::files::largestOwnFile).value_or("")),
        std::vector<std::string>{*chosen});
    settle();

    click("add-folder");
    settle();
    EXPECT_EQ(textOf("note"), "Already added.");

    chosen = "/opt/a$b";
    click("add-folder");
    settle();
    EXPECT_TRUE(textOf("note").starts_with("/opt/a$b cannot be added to the path"));
    EXPECT_EQ(ManagedPathBlock::folders(*platform::files::readFile(profile, platform::files::largestOwnFile)).size(),
              1u);

    PathEntry added = folder((home.path() / "bin").string(), true, {"~/.profile"});
    added.facts.addedByPellory = true;
    survey.entries = {added};
    click("refresh");
    settle();
    // A folder on disk is healthy: its row, with Remove, is in the folded list.
    click("show-everything");
    click("remove");
    settle();
    EXPECT_EQ(textOf("note"), "Removed. Open a new terminal to see the change.");
    EXPECT_TRUE(
        ManagedPathBlock::folders(*platform::files::readFile(profile, platform::files::largestOwnFile)).empty());
    EXPECT_TRUE(
        ManagedPathBlock::folders(platform::files::readFile(bashrc, platform::files::largestOwnFile).value_or(""))
            .empty());
}

// Two Remove clicks before either answered: each change reads what the one before wrote, so the
// second never puts back the folder the first took out.
TEST_F(DevtoolsSectionsTest, PathDoctorRemovalsAskedBackToBackBothStay) {
    const std::string first = (home.path() / "one").string();
    const std::string second = (home.path() / "two").string();
    survey.profile = profile;
    survey.interactive = bashrc;
    writeFile(profile, "export EDITOR=vi\n\n" + ManagedPathBlock::render({first, second}) + "\n");
    writeFile(bashrc, ManagedPathBlock::render({first, second}) + "\n");
    for (const auto& path : {first, second}) {
        PathEntry entry = folder(path, true, {"~/.profile"});
        entry.facts.addedByPellory = true;
        survey.entries.push_back(entry);
    }
    show(makePathDoctorSection(context()));
    click("show-everything");
    auto removes = visible<QAbstractButton>("remove");
    ASSERT_EQ(removes.size(), 2u);
    removes[0]->click();
    removes[1]->click();
    ASSERT_EQ(work.pending(), 2u);
    settle();
    EXPECT_EQ(textOf("note"), "Removed. Open a new terminal to see the change.");
    EXPECT_EQ(
        ManagedPathBlock::folders(platform::files::readFile(profile, platform::files::largestOwnFile).value_or("")),
        std::vector<std::string>{});
    EXPECT_EQ(
        ManagedPathBlock::folders(platform::files::readFile(bashrc, platform::files::largestOwnFile).value_or("")),
        std::vector<std::string>{});
    EXPECT_TRUE(platform::files::readFile(profile, platform::files::largestOwnFile)
                    .value_or("")
                    .starts_with("export EDITOR=vi\n"));
}

// The interactive file failing after the login file was written: the login file goes back as it
// was, so the two never list different folders, and the section says the change did not happen.
TEST_F(DevtoolsSectionsTest, PathDoctorRemovalWhoseSecondFileFailsLeavesBothFilesAsTheyWere) {
    const std::string kept = (home.path() / "one").string();
    writeFile(home.path() / "plain", "a file, not a folder");
    survey.profile = profile;
    survey.interactive = home.path() / "plain" / ".bashrc";
    const std::string before =
        "export EDITOR=vi\n\n" + ManagedPathBlock::render({kept, (home.path() / "two").string()}) + "\n";
    writeFile(profile, before);
    PathEntry entry = folder(kept, true, {"~/.profile"});
    entry.facts.addedByPellory = true;
    survey.entries = {entry};
    show(makePathDoctorSection(context()));
    click("show-everything");
    click("remove");
    settle();
    EXPECT_EQ(textOf("note"), "Could not write ~/.profile and " + survey.interactive->string() + ".");
    EXPECT_EQ(platform::files::readFile(profile, platform::files::largestOwnFile).value_or("<none>"), before);
    EXPECT_FALSE(fs::exists(*survey.interactive));
    EXPECT_FALSE(toast());
}

// A shell with no interactive file of its own (dash) reads the block only at login, and says so.
TEST_F(DevtoolsSectionsTest, PathDoctorSaysWhenAFolderTakesEffectForALoginOnlyShell) {
    survey.profile = profile;
    show(makePathDoctorSection(context()));
    chosen = (home.path() / "bin").string();
    click("add-folder");
    settle();
    EXPECT_EQ(textOf("note"), "Added. Log out and in again to use it.");
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->detail, "Log out and in again to pick it up");
    EXPECT_FALSE(fs::exists(bashrc));
    EXPECT_EQ(
        ManagedPathBlock::folders(platform::files::readFile(profile, platform::files::largestOwnFile).value_or("")),
        std::vector<std::string>{*chosen});
}

TEST_F(DevtoolsSectionsTest, PathDoctorSaysSoWhenTheLoginFileCannotBeWritten) {
    fs::create_directories(profile);  // a folder where the file should be
    survey.profile = profile;
    show(makePathDoctorSection(context()));
    chosen = "/opt/tools/bin";
    click("add-folder");
    settle();
    EXPECT_EQ(textOf("note"), "Could not write ~/.profile.");
    EXPECT_FALSE(toast());
}

TEST_F(DevtoolsSectionsTest, PathDoctorFixesRunOnlyWhenStillOfferedAndConfirmed) {
    survey.entries = {missingInstallerFolder()};
    survey.profile = profile;
    show(makePathDoctorSection(context()));
    pellory::testing::writeTool(tools, "pkexec", "echo ran >> '" + (home.path() / "ran").string() + "'\nexit 126\n");

    // Cancel in the alert runs nothing.
    click("fix");
    answer(false);
    EXPECT_FALSE(fs::exists(home.path() / "ran"));

    // The folder appeared meanwhile: nothing runs.
    recheck = folder("/usr/local/bin", true);
    click("fix");
    answer(true);
    EXPECT_EQ(textOf("note"), "Changed since the list was read; nothing was run.");
    EXPECT_FALSE(fs::exists(home.path() / "ran"));

    // Still missing: the command runs; the prompt was dismissed.
    recheck = missingInstallerFolder();
    click("fix");
    QMessageBox* box = openConfirmation(view.get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), missingInstallerFolder().fix()->question());
    answer(true);
    EXPECT_TRUE(fs::exists(home.path() / "ran"));
    EXPECT_EQ(textOf("note"), "Cancelled.");
    EXPECT_FALSE(toast());

    pellory::testing::writeTool(tools, "pkexec", "exit 0\n");
    click("fix");
    answer(true);
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->message, "Folder created");
    EXPECT_EQ(toast()->detail, "Open a new terminal to see the change");

    pellory::testing::writeTool(tools, "pkexec", "exit 1\n");
    click("fix");
    answer(true);
    EXPECT_EQ(toast()->message, "That did not work");
    EXPECT_EQ(toast()->kind, Toast::Kind::warning);
}

TEST_F(DevtoolsSectionsTest, TheLiveContextReachesTheMachineAndTheProgramsLog) {
    const auto live = DevtoolsContext::live(shell.toast, diagnostics);
    EXPECT_EQ(live.toast, &shell.toast);
    EXPECT_EQ(live.home, home.path());
    EXPECT_TRUE(live.survey && live.recheck && live.profile && live.chooseFolder && live.searchPath && live.snapshots);
    EXPECT_EQ(live.pkexec, "/usr/bin/pkexec");
    EXPECT_TRUE(live.networkToolRoot.empty());
    EXPECT_EQ(live.profile().parent_path(), home.path());
    // No snapshot tool is set up on this machine.
    EXPECT_FALSE(live.snapshots().isSetUp());
    live.notes("reclaim", "a note from the sections");
    EXPECT_NE(ShellTestbed::notes().find("[reclaim] a note from the sections"), std::string::npos);
}

// --- How every section looks ---

TEST_F(DevtoolsSectionsTest, EverySectionFitsAndReadsInEachLook) {
    // Content in every section: a cache, a large item, two tools, a missing folder with advice.
    writeFile(Reclaimable::all().front().url(home.path()) / "blob", std::string(5000, 'x'));
    for (const auto& item : LargeItem::all())
        if (const auto url = item.url(home.path())) {
            writeFile(*url / "x.bin", std::string(8000, 'b'));
            break;
        }
    pellory::testing::writeTool(tools, "npm", "echo cache cleaned\n");
    pellory::testing::writeTool(tools, "brew", "echo done\n");
    PathEntry added = folder((home.path() / "gone").string(), false, {"~/.profile"});
    added.facts.addedByPellory = true;
    survey.entries = {folder("/usr/bin", true), missingInstallerFolder(), added, folder("bin", false, {})};
    survey.profile = profile;
    snapshots = {{"Timeshift"},
                 {{"Timeshift", "2026-12-01_10-10-10", "2026-12-01 10:10", "before the upgrade", "/t", 1'000'000}}};
    const struct {
        const char* name;
        QWidget* (*make)(const DevtoolsContext&, QWidget*);
    } sections[] = {
        {"reclaim", makeReclaimSection},
        {"tool-cleanup", makeToolCleanupSection},
        {"large-items", makeLargeItemsSection},
        {"path-doctor", makePathDoctorSection},
        {"identity", makeIdentitySection},
        {"network-facts", makeNetworkFactsSection},
        {"network-tools", makeNetworkToolsSection},
        {"dns-flush", makeDNSFlushSection},
    };
    for (const auto& section : sections) {
        for (const auto& look : pellory::testing::looks) {
            SCOPED_TRACE(std::string(section.name) + " " + look.name);
            pellory::testing::ScopedLook scoped(look, shell.appearance);
            show(section.make(context(), nullptr));
            if (auto* disclosure = find<QToolButton>("show-everything")) disclosure->click();
            if (auto* disclosure = find<QToolButton>("set-one-disclosure")) disclosure->click();
            const int width = 620;
            const int height =
                view->heightForWidth(width) > 0 ? view->heightForWidth(width) : view->sizeHint().height();
            view->resize(width, height);
            pellory::testing::settle(view.get());
            EXPECT_EQ(pellory::testing::clippedTexts(view.get()), std::vector<std::string>{});
            EXPECT_EQ(pellory::testing::illegibleInk(view.get()), std::vector<std::string>{});
            pellory::testing::saveScreenshot(view.get(), std::string("devtools-") + section.name + "-" + look.name);
        }
    }
}

}  // namespace
