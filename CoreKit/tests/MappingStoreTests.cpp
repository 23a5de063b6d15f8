#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "CoreKit/bindings/BindingCoding.h"
#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/files/FileWriter.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono;

platform::UUID uuid(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = 0xA0;
    bytes[15] = n;
    return platform::UUID(bytes);
}

Mapping binding(std::uint8_t n, Trigger trigger, bool enabled = true, std::optional<GestureScope> scope = {}) {
    return Mapping{uuid(n),
                   "binding " + std::to_string(n),
                   std::move(trigger),
                   ActionSpec::window(WindowCommand::center),
                   enabled,
                   std::move(scope)};
}

Mapping hotkey(std::uint8_t n, std::uint16_t keyCode = 0) {
    return binding(n, HotkeySpec{static_cast<std::uint16_t>(keyCode ? keyCode : n), Modifiers(12)});
}

std::vector<Mapping> hotkeys(std::initializer_list<std::uint8_t> numbers) {
    std::vector<Mapping> result;
    for (auto n : numbers) result.push_back(hotkey(n));
    return result;
}

Json document(const std::vector<Mapping>& mappings, int schemaVersion = 1) {
    Json list = Json::array();
    for (const auto& mapping : mappings) list.push_back(encode(mapping));
    return {{"schemaVersion", schemaVersion}, {"mappings", list}};
}

using platform::testing::readFixtureFile;
using platform::testing::writeFixtureFile;

std::vector<platform::UUID> ids(const std::vector<Mapping>& mappings) {
    std::vector<platform::UUID> result;
    for (const auto& mapping : mappings) result.push_back(mapping.id);
    return result;
}

class MappingStoreTests : public ::testing::Test {
protected:
    void SetUp() override {
        bundle_->bundleIdentifier = "com.veskor.pellory";
        bundle_->resourceFolder = home_.path() / "bundle";
        platform::installMainBundle(bundle_);
        loop_.clock().setNow(sys_days{2026y / 1 / 2} + 3h);
    }
    void TearDown() override {
        platform::files::testing::clearWriteFault();
        platform::installMainBundle(previousBundle_);
    }

    void writeExamples(const std::vector<Mapping>& examples) {
        writeFixtureFile(bundle_->resourceFolder / "DefaultMappings.json", document(examples).dump());
    }
    std::unique_ptr<MappingStore> open() { return std::make_unique<MappingStore>(file_, diagnostics_); }
    Json saved() {
        platform::files::flushWrites();
        return Json::parse(readFixtureFile(file_));
    }
    // The seconds of the manual clock, as the corrupt name carries them.
    std::string corruptName() const { return "mappings.json.corrupt-" + std::to_string(1767322800); }

    platform::testing::SimPlatform platform_;
    platform::testing::TemporaryHome home_;
    platform::ManualMainLoop loop_;
    platform::testing::CapturedLog log_;
    std::shared_ptr<platform::Bundle> previousBundle_ = platform::installedBackends().bundle;
    std::shared_ptr<platform::SimBundle> bundle_ = std::make_shared<platform::SimBundle>();
    DiagnosticLog diagnostics_{home_.path() / "diagnostics"};
    fs::path file_ = home_.path() / "support" / "mappings.json";
};

TEST_F(MappingStoreTests, LocationFollowsTheBundleIdentifier) {
    const fs::path data = home_.path() / ".local/share";
    EXPECT_EQ(MappingStore::supportDirectory(), data / "com.veskor.pellory");
    bundle_->bundleIdentifier = std::nullopt;
    EXPECT_EQ(MappingStore::defaultFileURL(), data / "com.veskor.pellory" / "mappings.json");
    bundle_->bundleIdentifier = "com.example.other";
    EXPECT_EQ(MappingStore::defaultFileURL(), data / "com.example.other" / "mappings.json");
    EXPECT_EQ(MappingStore(std::nullopt, diagnostics_).fileURL(), MappingStore::defaultFileURL());
    EXPECT_FALSE(fs::exists(data / "com.example.other")) << "no examples, so nothing was written";
}

TEST_F(MappingStoreTests, FirstLaunchSeedsFromTheExampleResource) {
    const auto examples = hotkeys({1, 2, 3});
    struct Case {
        const char* name;
        std::optional<std::string> resource;  // nullopt: no resource at all
        std::vector<Mapping> expected;
        const char* line;
    };
    auto withBadSecond = document(examples);
    withBadSecond["mappings"][1]["trigger"] = {{"swirl", Json::object()}};
    const Case cases[] = {
        {"three examples", document(examples).dump(), examples, "Seeded 3 example mappings"},
        {"empty example list", document({}).dump(), {}, nullptr},
        {"no resource", std::nullopt, {}, "No bundled DefaultMappings.json; starting empty"},
        {"one bad example",
         withBadSecond.dump(),
         {},
         "Could not read bundled defaults: Invalid number of keys found, expected one."},
        {"resource not JSON",
         "{\"schemaVersion\":",
         {},
         "Could not read bundled defaults: The data is not valid JSON."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file_.parent_path());
        fs::remove_all(bundle_->resourceFolder);
        if (c.resource) writeFixtureFile(bundle_->resourceFolder / "DefaultMappings.json", *c.resource);
        log_.clear();

        auto store = open();
        EXPECT_EQ(store->mappings(), c.expected);
        if (c.line) {
            EXPECT_TRUE(log_.contains("core", c.line));
            EXPECT_FALSE(log_.contains("core", "<private>")) << "the reason is the user's to act on";
        }
        if (c.expected.empty()) {
            EXPECT_FALSE(fs::exists(file_)) << "nothing to seed writes nothing";
        } else {
            EXPECT_EQ(saved(), document(c.expected));
        }
    }
}

TEST_F(MappingStoreTests, EntriesThisBuildCannotReadAreKeptAndWrittenBackLast) {
    Json stored = document(hotkeys({1, 2, 3}), 2);
    Json unknown = stored["mappings"][1];
    unknown["trigger"] = {{"swirl", {{"_0", {{"turns", 3}}}}}};
    unknown["future"] = {{"z", Json::array({1, 2.5, nullptr, "x"})}, {"a", true}};
    stored["mappings"][1] = unknown;
    writeFixtureFile(file_, stored.dump());

    auto store = open();
    EXPECT_EQ(store->mappings(), hotkeys({1, 3}));
    EXPECT_TRUE(log_.contains("core", "Loaded 2 mappings (schema v2)"));
    EXPECT_TRUE(log_.contains("core", "Kept 1 mappings this build cannot read"));
    EXPECT_NE(
        diagnostics_.contents().find(" [mappings] kept 1 this build cannot read; they are saved back unchanged\n"),
        std::string::npos);
    EXPECT_EQ(readFixtureFile(file_), stored.dump()) << "a successful load writes nothing";

    store->setEnabled(false, uuid(3));
    Json expected = document({hotkey(1), hotkey(3)});
    expected["mappings"][1]["isEnabled"] = false;
    expected["mappings"].push_back(unknown);
    EXPECT_EQ(saved(), expected);
    EXPECT_EQ(readFixtureFile(file_), expected.dump(2) + "\n") << "pretty-printed with sorted keys";

    EXPECT_TRUE(store->replaceAll(hotkeys({4})));
    EXPECT_EQ(saved(), document(hotkeys({4})));
}

TEST_F(MappingStoreTests, UnreadableDocumentIsMovedAsideUnderANameThatNeverCollides) {
    struct Case {
        const char* name;
        std::string text;
        bool folder = false;
    };
    const Case cases[] = {
        {"not JSON", "{\"schemaVersion\": 1, \"mappings\": ["},
        {"not an object", "[]"},
        {"no schema version", R"({"mappings": []})"},
        {"fractional schema version", R"({"schemaVersion": 1.5, "mappings": []})"},
        {"mappings not a list", R"({"schemaVersion": 1, "mappings": {}})"},
        {"a folder where the file should be", "", true},
    };
    writeExamples(hotkeys({7}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file_.parent_path());
        if (c.folder)
            fs::create_directories(file_);
        else
            writeFixtureFile(file_, c.text);
        writeFixtureFile(file_.parent_path() / corruptName(), "an earlier casualty");
        log_.clear();

        auto store = open();
        EXPECT_TRUE(store->mappings().empty());
        EXPECT_FALSE(fs::exists(file_)) << "nothing is written until the first change";
        EXPECT_EQ(readFixtureFile(file_.parent_path() / corruptName()), "an earlier casualty");
        const fs::path movedTo = file_.parent_path() / (corruptName() + "-2");
        if (c.folder)
            EXPECT_TRUE(fs::is_directory(movedTo));
        else
            EXPECT_EQ(readFixtureFile(movedTo), c.text);
        // What went wrong and where the file went are public: the user has to act on them.
        EXPECT_TRUE(log_.contains("core", "); moved aside to " + movedTo.filename().string()));
        EXPECT_FALSE(log_.contains("core", "<private>"));

        store->add(hotkey(1));
        EXPECT_EQ(saved(), document(hotkeys({1})));
    }
    EXPECT_EQ(diagnostics_.contents(), "") << "no diagnostic note for an unreadable document";
}

// A pipe would hang the start and a huge file would fill memory: each is moved aside and said.
TEST_F(MappingStoreTests, PipeOrOversizeDocumentIsMovedAsideWithoutWaiting) {
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "a pipe" : "an oversize file");
        fs::remove_all(file_.parent_path());
        fs::create_directories(file_.parent_path());
        if (pipe) {
            ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
        } else {
            writeFixtureFile(file_, "{");
            fs::resize_file(file_, platform::files::largestOwnFile + 1);
        }
        log_.clear();

        auto store = open();
        EXPECT_TRUE(store->mappings().empty());
        const fs::path movedTo = file_.parent_path() / corruptName();
        EXPECT_EQ(store->movedAside(), movedTo);
        EXPECT_EQ(fs::status(movedTo).type(), pipe ? fs::file_type::fifo : fs::file_type::regular);
        const std::string reason = pipe ? "it is not a regular file" : "it is larger than 16 MB";
        EXPECT_TRUE(log_.contains("core", "Could not read mappings (The file \u201c" + file_.string() +
                                              "\u201d could not be read: " + reason + ".); moved aside to " +
                                              movedTo.filename().string()));
        store->add(hotkey(1));
        EXPECT_EQ(saved(), document(hotkeys({1})));
    }
}

TEST_F(MappingStoreTests, UnreadableDocumentThatCannotBeMovedIsNeverWrittenOver) {
    // A name so long that no "corrupt-" name fits beside it in the folder.
    file_ = home_.path() / "support" / std::string(240, 'm');
    writeFixtureFile(file_, "precious but unreadable");

    auto store = open();
    EXPECT_TRUE(store->mappings().empty());
    EXPECT_TRUE(
        log_.contains("core", "Could not read mappings (The data is not valid JSON.); could not move it aside ("));
    EXPECT_TRUE(log_.contains("core", "), so it is left in place"));
    EXPECT_FALSE(log_.contains("core", "<private>"));
    EXPECT_FALSE(log_.contains("core", "moved aside to"));

    std::vector<std::vector<Mapping>> seen;
    store->onChange = [&](const std::vector<Mapping>& list) { seen.push_back(list); };
    store->add(hotkey(1));
    EXPECT_FALSE(store->replaceAll(hotkeys({2})));
    EXPECT_EQ(readFixtureFile(file_), "precious but unreadable");
    EXPECT_EQ(store->mappings(), hotkeys({2})) << "memory keeps the change";
    EXPECT_EQ(seen, (std::vector<std::vector<Mapping>>{hotkeys({1}), hotkeys({2})}));
    EXPECT_TRUE(log_.contains("core", "Could not save mappings: The "));
    EXPECT_NE(diagnostics_.contents().find("[mappings] could not save: The unreadable bindings document"),
              std::string::npos);
}

TEST_F(MappingStoreTests, FailedSaveKeepsTheChangeInMemoryAndReportsIt) {
    auto store = open();
    platform::files::flushWrites();
    platform::files::testing::failWritesAfter(3);
    std::vector<Mapping> seen;
    store->onChange = [&](const std::vector<Mapping>& list) { seen = list; };

    // Handed to the file writer, whose failure is told on the main thread.
    std::vector<bool> answers;
    auto answered = [&](bool written) { answers.push_back(written); };
    EXPECT_TRUE(store->replaceAll(hotkeys({1, 2}), {}, answered));
    platform::files::flushWrites();
    platform::files::testing::clearWriteFault();
    EXPECT_TRUE(answers.empty());  // on the main thread only
    loop_.runUntilIdle();
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(store->mappings(), hotkeys({1, 2}));
    EXPECT_EQ(seen, hotkeys({1, 2}));
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_TRUE(log_.contains("core", "Could not save mappings: The "));
    EXPECT_NE(diagnostics_.contents().find("[mappings] could not save: "), std::string::npos);

    EXPECT_TRUE(store->replaceAll(hotkeys({1, 2}), {}, answered));
    EXPECT_EQ(saved(), document(hotkeys({1, 2})));
    loop_.runUntilIdle();
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
}

TEST_F(MappingStoreTests, ChangeCallbackSeesTheListBeforeTheDiskDoes) {
    writeFixtureFile(file_, document(hotkeys({1})).dump());
    auto store = open();
    std::string onDiskDuringCallback;
    store->onChange = [&](const std::vector<Mapping>&) { onDiskDuringCallback = readFixtureFile(file_); };
    store->add(hotkey(2));
    EXPECT_EQ(Json::parse(onDiskDuringCallback), document(hotkeys({1})));
    EXPECT_EQ(saved(), document(hotkeys({1, 2})));
}

TEST_F(MappingStoreTests, ObserversHearOfEveryChangeButAnEqualAssignment) {
    writeFixtureFile(file_, document(hotkeys({1, 2})).dump());
    auto store = open();
    int changes = 0, saves = 0;
    auto connection = store->changed.connect([&] { ++changes; });
    store->onChange = [&](const std::vector<Mapping>&) { ++saves; };

    store->setMappings(hotkeys({1, 2}));
    EXPECT_EQ(changes, 0);
    store->setMappings(hotkeys({2, 1}));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(saves, 0) << "assigning does not save";

    store->setEnabled(true, uuid(1));
    EXPECT_EQ(changes, 2) << "even when the flag already had that value";
    EXPECT_EQ(saves, 1);

    store->clearRemovedBuffer();
    EXPECT_EQ(changes, 2);
    store->remove({uuid(2)});
    store->clearRemovedBuffer();
    EXPECT_EQ(changes, 4);
    EXPECT_TRUE(store->lastRemoved().empty());

    store->publishCurrent();
    EXPECT_EQ(saves, 3);
    connection.disconnect();
}

TEST_F(MappingStoreTests, UpdateAndSetEnabledTouchOnlyAnExistingBinding) {
    writeFixtureFile(file_, document(hotkeys({1, 2})).dump());
    auto store = open();
    int saves = 0;
    store->onChange = [&](const std::vector<Mapping>&) { ++saves; };

    Mapping renamed = hotkey(2);
    renamed.name = "renamed";
    store->update(renamed);
    EXPECT_EQ(store->mappings()[1].name, "renamed");
    EXPECT_EQ(saved()["mappings"][1]["name"], "renamed");

    store->update(hotkey(9));
    store->setEnabled(false, uuid(9));
    EXPECT_EQ(ids(store->mappings()), (std::vector{uuid(1), uuid(2)}));
    EXPECT_EQ(saves, 1);

    store->add(hotkey(1));
    EXPECT_EQ(ids(store->mappings()), (std::vector{uuid(1), uuid(2), uuid(1)})) << "no duplicate check";
    store->setEnabled(false, uuid(1));
    EXPECT_FALSE(store->mappings()[0].isEnabled);
    EXPECT_TRUE(store->mappings()[2].isEnabled) << "only the first with that identity";
}

TEST_F(MappingStoreTests, UndoPutsRemovedBindingsBackAtTheirFormerPlaces) {
    writeFixtureFile(file_, document(hotkeys({1, 2, 3, 4, 5})).dump());
    auto store = open();
    int saves = 0;
    store->onChange = [&](const std::vector<Mapping>&) { ++saves; };

    store->remove({uuid(2), uuid(4)});
    EXPECT_EQ(store->mappings(), hotkeys({1, 3, 5}));
    EXPECT_EQ(store->lastRemoved(), hotkeys({2, 4}));

    store->remove({uuid(42)});
    EXPECT_EQ(saves, 1) << "removing nothing changes nothing";
    EXPECT_EQ(store->lastRemoved(), hotkeys({2, 4}));

    store->add(hotkey(6));
    EXPECT_EQ(store->undoRemove(), hotkeys({2, 4}));
    EXPECT_EQ(store->mappings(), hotkeys({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(saved(), document(hotkeys({1, 2, 3, 4, 5, 6})));
    EXPECT_TRUE(store->lastRemoved().empty());
    EXPECT_TRUE(store->undoRemove().empty());
    EXPECT_EQ(saves, 3);

    store->remove({uuid(1), uuid(5), uuid(6)});
    store->remove({uuid(2), uuid(3), uuid(4)});
    EXPECT_EQ(store->undoRemove(), hotkeys({2, 3, 4})) << "only the last deletion";
    EXPECT_EQ(store->mappings(), hotkeys({2, 3, 4}));

    store->remove({uuid(3)});
    EXPECT_TRUE(store->replaceAll(hotkeys({8})));
    EXPECT_TRUE(store->lastRemoved().empty());
    EXPECT_TRUE(store->undoRemove().empty());
}

TEST_F(MappingStoreTests, ConflictsAreEnabledBindingsWithTheSameTriggerWhateverTheirScope) {
    const HotkeySpec shortcut{40, Modifiers(9)};
    const GestureSpec swipeLeft{3, GestureKind::swipe, GestureDirection::left};
    const GestureSpec swipe{3, GestureKind::swipe, std::nullopt};
    const std::vector<Mapping> list = {
        binding(1, shortcut),
        binding(2, shortcut, true, GestureScope::app("com.example.editor", "Editor")),
        binding(3, shortcut, false),
        binding(4, HotkeySpec{40, Modifiers(8)}),
        binding(5, swipeLeft),
        binding(6, swipe),
        binding(7, MouseGestureSpec{{GestureDirection::left, GestureDirection::up}}),
        binding(8, MouseGestureSpec{{GestureDirection::up, GestureDirection::left}}),
    };
    writeFixtureFile(file_, document(list).dump());
    auto store = open();

    struct Case {
        Trigger trigger;
        std::optional<platform::UUID> excluding;
        std::vector<platform::UUID> expected;
    };
    const Case cases[] = {
        {shortcut, std::nullopt, {uuid(1), uuid(2)}},
        {shortcut, uuid(1), {uuid(2)}},
        {shortcut, uuid(3), {uuid(1), uuid(2)}},
        {swipeLeft, std::nullopt, {uuid(5)}},
        {swipe, std::nullopt, {uuid(6)}},
        {MouseGestureSpec{{GestureDirection::left, GestureDirection::up}}, std::nullopt, {uuid(7)}},
        {HotkeySpec{41, Modifiers(9)}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger.displayString());
        EXPECT_EQ(ids(store->conflicts(c.trigger, c.excluding)), c.expected);
    }
}

TEST_F(MappingStoreTests, RestoreExamplesAddsOnlyTheMissingOnes) {
    writeExamples(hotkeys({1, 2, 3, 4, 5}));
    auto store = open();
    Mapping changedExample = hotkey(1);
    changedExample.name = "mine now";
    store->update(changedExample);
    store->remove({uuid(2), uuid(4)});
    int saves = 0;
    store->onChange = [&](const std::vector<Mapping>&) { ++saves; };

    EXPECT_EQ(store->restoreExamples(), 2u);
    EXPECT_EQ(ids(store->mappings()), (std::vector{uuid(1), uuid(3), uuid(5), uuid(2), uuid(4)}));
    EXPECT_EQ(store->mappings()[0].name, "mine now") << "never overwritten";
    EXPECT_EQ(store->lastRemoved(), hotkeys({2, 4})) << "the undo buffer is left alone";
    EXPECT_EQ(saves, 1);

    EXPECT_EQ(store->restoreExamples(), 0u);
    EXPECT_EQ(saves, 1);
}

TEST_F(MappingStoreTests, QuittingWithoutAChangeAfterAMoveAsideSeedsAgainNextLaunch) {
    writeExamples(hotkeys({1}));
    writeFixtureFile(file_, "garbage");
    EXPECT_TRUE(open()->mappings().empty());
    EXPECT_EQ(open()->mappings(), hotkeys({1}));
    EXPECT_TRUE(log_.contains("core", "Seeded 1 example mappings"));
}

// The real resource that ships with the program.
TEST_F(MappingStoreTests, ShippedExamplesAllDecodeAndNeverShareATrigger) {
    const fs::path resource = fs::path(PELLORY_SOURCE_DIR) / "Pellory/Resources/DefaultMappings.json";
    ASSERT_TRUE(fs::exists(resource)) << resource;
    bundle_->resourceFolder = resource.parent_path();

    const auto examples = MappingStore::bundledDefaults();
    EXPECT_EQ(examples.size(), Json::parse(readFixtureFile(resource))["mappings"].size()) << "every example decodes";
    ASSERT_FALSE(examples.empty());
    std::set<platform::UUID> identities;
    for (const auto& example : examples) {
        SCOPED_TRACE(example.trigger.displayString());
        EXPECT_TRUE(identities.insert(example.id).second) << "identities are unique";
        EXPECT_TRUE(example.isEnabled);
        if (const auto* key = example.trigger.hotkey()) {
            EXPECT_TRUE(key->modifiers.isSafeForGlobalHotkey());
        }
        if (const auto* mouse = example.trigger.mouseGesture()) {
            EXPECT_TRUE(mouse->isValid());
        }
    }

    // What the default key files of Debian 12's openbox, Xfce, MATE, Cinnamon, KDE and GNOME
    // bind: a window manager holding an example would take it from a new user.
    constexpr std::uint16_t left = 123, right = 124, down = 125, up = 126;
    constexpr std::int64_t command = 1, shift = 2, option = 4, control = 8;
    std::vector<HotkeySpec> desktopKeys;
    for (const std::uint16_t arrow : {left, right, down, up})
        for (const std::int64_t modifiers :
             {control | option, control | option | shift, command, command | shift, command | option,
              command | option | shift, command | control, command | control | shift, option | shift})
            desktopKeys.push_back({arrow, Modifiers(modifiers)});
    // T, L, D, F, A, Delete, Escape and Tab with Ctrl+Alt.
    for (const std::uint16_t key : {17, 37, 2, 3, 0, 117, 53, 48})
        desktopKeys.push_back({key, Modifiers(control | option)});
    for (const auto& example : examples)
        if (const auto* key = example.trigger.hotkey()) {
            SCOPED_TRACE(example.trigger.displayString());
            EXPECT_EQ(std::ranges::find(desktopKeys, *key), desktopKeys.end()) << "a desktop binds it";
        }

    auto store = open();
    EXPECT_EQ(store->mappings(), examples) << "a first launch seeds them all";
    for (const auto& example : examples) {
        SCOPED_TRACE(example.trigger.displayString());
        EXPECT_EQ(ids(store->conflicts(example.trigger)), std::vector<platform::UUID>{example.id});
    }
}

}  // namespace
}  // namespace pellory
