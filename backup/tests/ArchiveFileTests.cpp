#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "CoreKit/bindings/BindingCoding.h"
#include "PlatformKit/testing/ScopedEnvironment.h"
#include "backup/Archive.h"
#include "backup/ArchiveBuilder.h"
#include "backup/tests/TestSupport.h"

namespace pellory::backup {
namespace {

using Json = nlohmann::json;
using namespace backup::testing;

Archive fullArchive() {
    Archive archive;
    archive.createdAt = march1st();
    archive.app = "1.4 (212)";
    archive.machine = "Lab’s Desktop";
    archive.settings = Bytes{'b', 'p', 'l', 'i', 's', 't', 0, 0xFF};
    archive.bindings = std::vector<Mapping>{binding(1), binding(2)};
    archive.tweaks = std::vector<std::string>{"dock-autohide-delay", "finder-show-extensions"};
    archive.notepad = "Buy milk\nand ✓ eggs";
    archive.secrets =
        VaultCrypto::Envelope{1, {1, 2, 3}, 1000, {4, 5, 6}, {7, 8, 9, 10}, VaultCrypto::Protection::passphrase};
    return archive;
}

// The smallest file this build reads, with one member replaced or added.
std::string minimalFile(const Json& changes = Json::object()) {
    Json file{{"format", "pellory-backup"},
              {"version", 1},
              {"createdAt", "2026-03-01T12:00:00Z"},
              {"app", "1.4 (212)"},
              {"machine", ""}};
    for (const auto& [key, value] : changes.items()) {
        if (value == "<remove>")
            file.erase(key);
        else
            file[key] = value;
    }
    return file.dump();
}

TEST(ArchiveFile, WhatIsWrittenReadsBackEqualWithSortedKeysAndAbsentPartsLeftOut) {
    const Archive archive = fullArchive();
    const std::string bytes = ArchiveFile::encode(archive);

    auto read = ArchiveFile::decode(bytes);
    ASSERT_TRUE(read.has_value()) << read.error().description();
    EXPECT_EQ(*read, archive);
    EXPECT_EQ(read->skippedBindings(), 0);

    const Json file = Json::parse(bytes);
    std::vector<std::string> keys;
    for (const auto& [key, value] : file.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"app", "bindings", "createdAt", "format", "machine", "notepad", "secrets",
                                              "settings", "tweaks", "version"}));
    EXPECT_EQ(file["createdAt"], "2026-03-01T12:00:00Z");
    EXPECT_EQ(file["settings"], "YnBsaXN0AP8=");
    EXPECT_EQ(file["bindings"][0], encode(binding(1)));
    EXPECT_EQ(file["secrets"], (Json{{"iterations", 1000},
                                     {"payload", "BwgJCg=="},
                                     {"protection", "passphrase"},
                                     {"salt", "AQID"},
                                     {"verifier", "BAUG"},
                                     {"version", 1}}));
    // Pretty-printed, and the text stays UTF-8 rather than escapes.
    EXPECT_NE(bytes.find("\n  \"app\": \"1.4 (212)\""), std::string::npos);
    EXPECT_NE(bytes.find("Lab’s Desktop"), std::string::npos);

    Archive bare = archive;
    bare.settings.reset();
    bare.bindings.reset();
    bare.tweaks.reset();
    bare.notepad.reset();
    bare.secrets.reset();
    const Json small = Json::parse(ArchiveFile::encode(bare));
    EXPECT_EQ(small.size(), 5u) << small.dump();
    EXPECT_EQ(*ArchiveFile::decode(ArchiveFile::encode(bare)), bare);

    // Empty lists are parts too.
    bare.bindings.emplace();
    bare.tweaks.emplace();
    const Json lists = Json::parse(ArchiveFile::encode(bare));
    EXPECT_EQ(lists["bindings"], Json::array());
    EXPECT_EQ(lists["tweaks"], Json::array());
}

TEST(ArchiveFile, EachKindOfBadFileGivesItsOwnError) {
    const std::string full = ArchiveFile::encode(fullArchive());
    struct Case {
        const char* name;
        std::string bytes;
        ArchiveError expected;
    };
    const std::vector<Case> cases{
        {"empty file", "", ArchiveError::notAnArchive()},
        {"JSON array", "[1, 2]", ArchiveError::notAnArchive()},
        {"not JSON", "pellory-backup", ArchiveError::notAnArchive()},
        {"cut short", full.substr(0, full.size() / 2), ArchiveError::damaged()},
        {"cut short early", full.substr(0, 40), ArchiveError::damaged()},
        {"another program's JSON cut short", R"({"format": "other-backup", "settings": ")",
         ArchiveError::notAnArchive()},
        {"no format", minimalFile({{"format", "<remove>"}}), ArchiveError::notAnArchive()},
        {"format of other capitals", minimalFile({{"format", "Pellory-Backup"}}), ArchiveError::notAnArchive()},
        {"format not text", minimalFile({{"format", 1}}), ArchiveError::notAnArchive()},
        {"newer, nothing else", R"({"format": "pellory-backup", "version": 7})", ArchiveError::newer(7)},
        {"newer, everything else", minimalFile({{"version", 2}}), ArchiveError::newer(2)},
        {"no createdAt", minimalFile({{"createdAt", "<remove>"}}), ArchiveError::damaged()},
        {"date in another form", minimalFile({{"createdAt", "1 March 2026"}}), ArchiveError::damaged()},
        {"version as text", minimalFile({{"version", "1"}}), ArchiveError::damaged()},
        {"version not whole", minimalFile({{"version", 2.5}}), ArchiveError::damaged()},
        {"no version", minimalFile({{"version", "<remove>"}}), ArchiveError::damaged()},
        {"no app", minimalFile({{"app", "<remove>"}}), ArchiveError::damaged()},
        {"machine not text", minimalFile({{"machine", 3}}), ArchiveError::damaged()},
        {"bindings as object", minimalFile({{"bindings", Json::object()}}), ArchiveError::damaged()},
        {"settings not base64", minimalFile({{"settings", "YnBsaXN0!"}}), ArchiveError::damaged()},
        {"settings badly padded", minimalFile({{"settings", "YQ=a"}}), ArchiveError::damaged()},
        {"tweak not text", minimalFile({{"tweaks", Json::array({"a", 2})}}), ArchiveError::damaged()},
        {"notepad not text", minimalFile({{"notepad", false}}), ArchiveError::damaged()},
        {"secrets not an envelope", minimalFile({{"secrets", {{"version", 1}, {"salt", "AQID"}}}}),
         ArchiveError::damaged()},
        {"secrets as text", minimalFile({{"secrets", "sealed"}}), ArchiveError::damaged()},
    };
    for (const Case& c : cases) {
        auto read = ArchiveFile::decode(c.bytes);
        ASSERT_FALSE(read.has_value()) << c.name;
        EXPECT_EQ(read.error(), c.expected) << c.name << ": " << read.error().description();
    }
}

TEST(ArchiveFile, OlderAndOddButReadableFilesAreAccepted) {
    for (int version : {1, 0, -3}) {
        auto read = ArchiveFile::decode(minimalFile({{"version", version}}));
        ASSERT_TRUE(read.has_value()) << version;
        EXPECT_EQ(read->version, version);
        EXPECT_TRUE(read->contents().isEmpty());
    }

    // Nulls are absent parts, an empty note is present but not counted, later keys are ignored,
    // and a date with an offset and a fraction is still a date.
    auto read = ArchiveFile::decode(minimalFile({{"secrets", nullptr},
                                                 {"notepad", ""},
                                                 {"settings", nullptr},
                                                 {"addedLater", {{"x", 1}}},
                                                 {"createdAt", "2026-03-01T14:00:00.25+02:00"}}));
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->secrets.has_value());
    EXPECT_FALSE(read->settings.has_value());
    EXPECT_EQ(read->notepad, "");
    EXPECT_FALSE(read->contents().notepad);
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(read->createdAt), march1st());
}

TEST(ArchiveFile, BindingsThisBuildCannotReadAreCountedLeftOutAndCarriedOnUnchanged) {
    Json unknown = encode(binding(2));
    unknown["action"] = {{"teleport", {{"_0", "moon"}}}};
    const Json list = Json::array({encode(binding(1)), unknown, "not a binding", encode(binding(3))});

    auto read = ArchiveFile::decode(minimalFile({{"bindings", list}}));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->bindings, (std::vector<Mapping>{binding(1), binding(3)}));
    EXPECT_EQ(read->skippedBindings(), 2);
    EXPECT_EQ(read->contents().bindings, 2);
    EXPECT_TRUE(BackupPlan::offered(read->contents()).bindings);

    // Written again, the file keeps them after the readable ones, exactly as they were.
    const Json again = Json::parse(ArchiveFile::encode(*read));
    EXPECT_EQ(again["bindings"], Json::array({encode(binding(1)), encode(binding(3)), unknown, "not a binding"}));
    auto reread = ArchiveFile::decode(again.dump());
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(*reread, *read);
}

TEST(ArchiveFile, EveryErrorReadsAsACompleteSentence) {
    const std::vector<std::pair<ArchiveError, std::string>> sentences{
        {ArchiveError::newer(7),
         "That backup was written by a newer version of Pellory (format 7). Update and try again."},
        {ArchiveError::notAnArchive(), "That is not a Pellory backup."},
        {ArchiveError::damaged(), "That backup could not be read. It may be incomplete or damaged."},
        {ArchiveError::wrongPassphrase(), "That passphrase does not open this backup's secrets."},
        {ArchiveError::nothingSelected(), "Nothing was chosen to restore."},
    };
    for (const auto& [error, sentence] : sentences) EXPECT_EQ(error.description(), sentence);
    EXPECT_EQ(ArchiveError::newer(2), ArchiveError::newer(2));
    EXPECT_NE(ArchiveError::newer(2), ArchiveError::newer(3));
}

TEST(ArchiveFile, SuggestedNameHasTheLocalDateAndACleanedMachineName) {
    struct Case {
        const char* zone;
        std::string machine;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"UTC0", "Lab's MacBook Air", "Pellory-2026-03-01-Labs-MacBook-Air.json"},
        {"UTC0", "'.()!? ", "Pellory-2026-03-01--.json"},
        {"UTC0", "'.()!?", "Pellory-2026-03-01.json"},
        {"UTC0", "", "Pellory-2026-03-01.json"},
        {"UTC0", "Zoë's Büro 🚀 Ⅻ.local", "Pellory-2026-03-01-Zoës-Büro--Ⅻlocal.json"},
        {"UTC0", "desk-top_1", "Pellory-2026-03-01-desk-top1.json"},
        {"XST-14", "box", "Pellory-2026-03-02-box.json"},
        {"YST13", "box", "Pellory-2026-02-28-box.json"},
    };
    for (const Case& c : cases) {
        platform::testing::ScopedEnvironment zone;
        zone.set("TZ", std::string(c.zone));
        EXPECT_EQ(ArchiveFile::suggestedName(march1st(), c.machine), c.expected) << c.zone << " " << c.machine;
    }
}

TEST(ArchiveFile, ContentsAndTheOfferedPlanFollowWhatTheFileHolds) {
    Archive archive;
    EXPECT_TRUE(archive.contents().isEmpty());
    archive.bindings.emplace();
    archive.tweaks = std::vector<std::string>{"a", "b", "c"};
    archive.notepad = "";
    const Archive::Contents contents = archive.contents();
    EXPECT_EQ(contents, (Archive::Contents{false, 0, 3, false, false}));
    EXPECT_FALSE(contents.isEmpty());
    EXPECT_EQ(BackupPlan::offered(contents), (BackupPlan{false, false, true, false, false}));
    EXPECT_TRUE(BackupPlan{}.isEmpty());

    const Archive full = fullArchive();
    EXPECT_EQ(full.contents(), (Archive::Contents{true, 2, 2, true, true}));
    EXPECT_EQ(BackupPlan::offered(full.contents()), (BackupPlan{true, true, true, true, true}));
}

TEST(ArchiveFile, Base64IsStrictStandardAndPadded) {
    for (const std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        const Bytes bytes(text.begin(), text.end());
        EXPECT_EQ(fromBase64(base64(bytes)), bytes) << text;
    }
    EXPECT_EQ(base64(Bytes{'f', 'o', 'o', 'b'}), "Zm9vYg==");
    for (const char* bad : {"Zm9vYg", "Zm9vYg=", "Zm9v-_==", "Zm=vYg==", "Zg==Zg==", "Zm9vYg==\n", "===="})
        EXPECT_FALSE(fromBase64(bad).has_value()) << bad;
}

}  // namespace
}  // namespace pellory::backup
