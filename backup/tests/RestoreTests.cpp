#include <gtest/gtest.h>

#include "CoreKit/settings/AppSettings.h"
#include "backup/Restore.h"
#include "backup/tests/TestSupport.h"

namespace pellory::backup {
namespace {

using namespace backup::testing;

TEST(RestoreSummary, ItemsOfEachPart) {
    struct Case {
        std::string item, expected;
    };
    const Case cases[] = {
        {RestoreSummary::settings(12), "12 settings"},
        {RestoreSummary::settings(1), "1 settings"},
        {RestoreSummary::bindings(0, 0), "0 bindings"},
        {RestoreSummary::bindings(1, 0), "1 binding"},
        {RestoreSummary::bindings(5, 2), "5 bindings (2 kept unused: this version cannot read them)"},
        {RestoreSummary::bindings(5, 1), "5 bindings (1 kept unused: this version cannot read it)"},
        {RestoreSummary::vault(1, 2), "1 new and 2 updated vault entries"},
        {RestoreSummary::vault(0, 3), "3 vault entries"},
        {RestoreSummary::vault(3, 0), "3 vault entries"},
        {RestoreSummary::keys(0), ""},
        {RestoreSummary::keys(1), "1 AI key"},
        {RestoreSummary::keys(2), "2 AI keys"},
        {RestoreSummary::tweaks(0), "0 tweaks"},
        {RestoreSummary::tweaks(1), "1 tweak"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.item, c.expected);
    EXPECT_EQ(RestoreSummary::join({}), "Nothing to restore.");
    EXPECT_EQ(
        RestoreSummary::join({"30 settings", "12 bindings", "the note", "4 vault entries", "2 AI keys", "3 tweaks"}),
        "30 settings, 12 bindings, the note, 4 vault entries, 2 AI keys, 3 tweaks");
}

TEST(RestoreErrors, SentencesSayWhatWasLeft) {
    RestoreError keys{RestoreError::Kind::keyWrite, {}, {}, {"api-key-xAI"}, {}};
    EXPECT_EQ(keys.description(), "The keyring would not store an AI key. Nothing has been changed.");
    keys.accounts.push_back("api-key-openAI");
    keys.notTakenBack = {"3 settings", "the note"};
    EXPECT_EQ(keys.description(),
              "The keyring would not store some AI keys. Restored before it stopped, and could "
              "not be taken back: 3 settings, the note.");
    RestoreError unread{
        RestoreError::Kind::keyRead, {}, "The keyring is locked and could not be unlocked.", {"api-key-xAI"}, {}};
    EXPECT_EQ(unread.description(),
              "The AI key stored now could not be read, so restoring over it could not be undone. The keyring is "
              "locked and could not be unlocked. Unlock the keyring and try again \u2014 nothing has been changed.");
    unread.accounts.push_back("api-key-openAI");
    EXPECT_EQ(unread.description(),
              "Some AI keys stored now could not be read, so restoring over them could not be undone. The keyring "
              "is locked and could not be unlocked. Unlock the keyring and try again \u2014 nothing has been "
              "changed.");
    EXPECT_EQ(RestoreError::of(ArchiveError::wrongPassphrase()).description(),
              "That passphrase does not open this backup's secrets.");
}

TEST(RestoreStage, ReadsEveryChosenPartBeforeAnythingChanges) {
    Archive archive;
    const platform::PropertyDictionary values{
        {"translateInto", "Deutsch"}, {"aiBaseURL", "https://llm.example"}, {"notASetting", true}};
    archive.settings = platform::encodeBinaryPropertyList(values).value();
    archive.bindings = std::vector<Mapping>{binding(1)};
    archive.unreadableBindings = {R"({"id":"later","trigger":{"swirl":{}}})"};
    archive.tweaks = std::vector<std::string>{"instantDock", "noSuchTweak", "showAllExtensions"};
    archive.notepad = "";

    EXPECT_EQ(stage(archive, {}, std::nullopt).error().description(), "Nothing was chosen to restore.");

    auto staged = stage(archive, {true, true, true, true, false}, std::nullopt);
    ASSERT_TRUE(staged.has_value());
    // Neither the endpoint nor a key this build does not back up is taken.
    EXPECT_EQ(*staged->settings, (platform::PropertyDictionary{{"translateInto", "Deutsch"}}));
    EXPECT_EQ(staged->bindings, archive.bindings);
    EXPECT_EQ(staged->unreadableBindings.size(), 1u);
    EXPECT_EQ(staged->note, "");
    ASSERT_TRUE(staged->tweaks.has_value());
    std::vector<std::string> ids;
    for (const auto& tweak : *staged->tweaks) ids.push_back(tweak.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"showAllExtensions", "instantDock"}));

    auto partial = stage(archive, {false, true, false, false, true}, Archive::Secrets{{}, {{"a", ""}, {"b", "k"}}});
    ASSERT_TRUE(partial.has_value());
    EXPECT_FALSE(partial->settings.has_value());
    EXPECT_FALSE(partial->tweaks.has_value());
    EXPECT_EQ(partial->keys, (std::vector<std::pair<std::string, std::string>>{{"b", "k"}}));

    archive.settings = Bytes{'n', 'o', 't'};
    EXPECT_EQ(stage(archive, {true, false, false, false, false}, std::nullopt).error().description(),
              "That backup could not be read. It may be incomplete or damaged.");
}

TEST(RestoreStage, RestorableKeysAreTheBackedUpOnesButTheEndpoint) {
    const auto& keys = restorableKeys();
    EXPECT_EQ(keys.size(), AppSettings::backedUpKeys().size() - 1);
    EXPECT_EQ(std::find(keys.begin(), keys.end(), "aiBaseURL"), keys.end());
}

}  // namespace
}  // namespace pellory::backup
