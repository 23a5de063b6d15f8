#include "PlatformKit/files/FileFacts.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "devtools/DiskReclaim.h"
#include "devtools/tests/DevtoolsTesting.h"

#include <gtest/gtest.h>

namespace pellory {
namespace {

namespace fs = std::filesystem;
using platform::testing::writeFixtureFile;

std::uint64_t allocated(const fs::path& path) { return platform::files::allocatedSize(path).value(); }

const Reclaimable& row(const std::string& id) {
    for (const auto& item : Reclaimable::all())
        if (item.id == id) return item;
    throw std::logic_error("no catalogue row " + id);
}

TEST(DiskReclaim, CatalogueRowsAreUniqueAndLieTwoLevelsBelowHome) {
    std::set<std::string> ids;
    for (const auto& item : Reclaimable::all()) {
        EXPECT_TRUE(ids.insert(item.id).second) << item.id;
        EXPECT_TRUE(item.displayPath.starts_with("~/")) << item.id;
        EXPECT_TRUE(item.emptiesContentsOnly);
        EXPECT_TRUE(DiskReclaim::isDeletable(item.url("/home/me"), "/home/me")) << item.id;
    }
    EXPECT_EQ(row("pip").url("/home/me"), fs::path("/home/me/.cache/pip"));
    EXPECT_EQ(
        row("cargo").regenerates,
        "Cargo downloads crates again on the next build. Only the downloaded archives \u2014 the unpacked sources "
        "stay.");
}

TEST(DiskReclaim, OnlyCatalogueFoldersAreDeletableWhereverTheirLinksLead) {
    const platform::testing::TemporaryHome temporary;
    const auto home = temporary.path() / "home";
    const auto outside = temporary.path() / "elsewhere";
    fs::create_directories(home / ".cache/pip");
    fs::create_directories(home / "projects/app/node_modules");
    fs::create_directories(outside / "pip");
    fs::create_symlink(home / ".cache/pip", home / "pip-link");
    // A catalogue row whose resolved path leads outside the home folder.
    fs::create_directories(home / ".cargo/registry");
    fs::create_symlink(outside / "pip", home / ".cargo/registry/cache");

    struct Case {
        fs::path candidate;
        bool deletable;
    };
    const std::vector<Case> cases = {
        {home, false},
        {home / ".cache", false},
        {home / ".npm", false},
        {home / ".cache/pip", true},
        {home / ".cache/./pip", true},
        {home / ".cache/uv/../pip", true},
        {home / "pip-link", true},
        {home / ".cache/uv", true},  // a catalogue folder that does not exist yet
        {home / ".cache/pipx", false},
        {home / "projects/app/node_modules", false},
        {outside / "pip", false},
        {home / ".cargo/registry/cache", false},
        {"/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(DiskReclaim::isDeletable(c.candidate, home), c.deletable) << c.candidate;
}

TEST(DiskReclaim, SizeIsTheSpaceRegularFilesOccupy) {
    const platform::testing::TemporaryHome temporary;
    const auto root = temporary.path();
    EXPECT_EQ(DiskReclaim::size(root / "missing"), std::nullopt);
    fs::create_directories(root / "empty");
    EXPECT_EQ(DiskReclaim::size(root / "empty"), 0u);

    writeFixtureFile(root / "big/payload", std::string(100'000, 'x'));
    fs::create_directories(root / "links");
    fs::create_symlink(root / "big/payload", root / "links/to-file");
    fs::create_symlink(root / "big", root / "links/to-folder");
    EXPECT_EQ(DiskReclaim::size(root / "links"), 0u) << "links are never followed";

    writeFixtureFile(root / "mixed/.hidden", std::string(5000, 'h'));
    writeFixtureFile(root / "mixed/App.app/Contents/inner", std::string(9000, 'i'));
    fs::create_symlink(root / "big/payload", root / "mixed/link");
    EXPECT_EQ(DiskReclaim::size(root / "mixed"),
              allocated(root / "mixed/.hidden") + allocated(root / "mixed/App.app/Contents/inner"));

    // A single file measures its own allocation, not its length: a sparse file occupies almost nothing.
    writeFixtureFile(root / "single", std::string(100'000, 'x'));
    EXPECT_EQ(DiskReclaim::size(root / "single"), allocated(root / "single"));
    EXPECT_GE(*DiskReclaim::size(root / "single"), 100'000u);
    writeFixtureFile(root / "sparse", "");
    fs::resize_file(root / "sparse", 10'000'000);
    EXPECT_LT(*DiskReclaim::size(root / "sparse"), 10'000'000u);
}

TEST(DiskReclaim, EmptyingRemovesTheContentsAndKeepsTheFolder) {
    const platform::testing::TemporaryHome temporary;
    const auto home = temporary.path();
    const auto pip = home / ".cache/pip";
    writeFixtureFile(pip / "wheels/ab/package.whl", std::string(40'000, 'w'));
    writeFixtureFile(pip / ".selfcheck", std::string(3000, 's'));
    const auto expected = allocated(pip / "wheels/ab/package.whl") + allocated(pip / ".selfcheck");
    pellory::testing::NoteRecorder recorder;

    EXPECT_EQ(DiskReclaim::empty(row("pip"), home, recorder.sink()), expected);
    EXPECT_TRUE(fs::is_directory(pip));
    EXPECT_TRUE(fs::is_empty(pip));
    EXPECT_EQ(recorder.notes, (std::vector<std::pair<std::string, std::string>>{
                                  {"reclaim", "emptied ~/.cache/pip, freed " + std::to_string(expected) + " bytes"}}));

    // A folder that is not there: nothing attempted, nothing noted.
    recorder.notes.clear();
    EXPECT_EQ(DiskReclaim::empty(row("uv"), home, recorder.sink()), std::nullopt);
    EXPECT_TRUE(recorder.notes.empty());
}

TEST(DiskReclaim, EmptyingRefusesACatalogueFolderReachedThroughALink) {
    const platform::testing::TemporaryHome temporary;
    const auto home = temporary.path() / "home";
    // The trap: Yarn's cache is a link to npm's, and a folder of the user's hides behind Bun's.
    writeFixtureFile(home / ".npm/_cacache/index", "npm's own");
    fs::create_directories(home / ".cache");
    fs::create_symlink(home / ".npm/_cacache", home / ".cache/yarn");
    writeFixtureFile(home / "Documents/thesis.tex", "the only copy");
    fs::create_directories(home / ".bun/install");
    fs::create_symlink(home / "Documents", home / ".bun/install/cache");
    // A linked parent folder counts as much as a linked last component.
    writeFixtureFile(home / "real-gradle/caches/jars/lib.jar", "jar");
    fs::create_symlink(home / "real-gradle", home / ".gradle");

    for (const auto* id : {"yarn", "bun", "gradle"}) {
        pellory::testing::NoteRecorder recorder;
        EXPECT_EQ(DiskReclaim::empty(row(id), home, recorder.sink()), std::nullopt) << id;
        ASSERT_EQ(recorder.notes.size(), 1u) << id;
        EXPECT_EQ(recorder.notes[0].second, "refused to empty " + row(id).displayPath);
    }
    EXPECT_EQ(platform::testing::readFixtureFile(home / ".npm/_cacache/index"), "npm's own");
    EXPECT_EQ(platform::testing::readFixtureFile(home / "Documents/thesis.tex"), "the only copy");
    EXPECT_EQ(platform::testing::readFixtureFile(home / "real-gradle/caches/jars/lib.jar"), "jar");
}

TEST(DiskReclaim, AHomeFolderReachedThroughALinkStillEmptiesItsCaches) {
    const platform::testing::TemporaryHome temporary;
    writeFixtureFile(temporary.path() / "real-home/.cache/deno/gen/module.js", "cached");
    fs::create_symlink(temporary.path() / "real-home", temporary.path() / "home");
    const auto home = temporary.path() / "home";
    EXPECT_TRUE(DiskReclaim::empty(row("deno"), home).has_value());
    EXPECT_TRUE(fs::is_empty(temporary.path() / "real-home/.cache/deno"));
}

}  // namespace
}  // namespace pellory
