#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>

#include "CoreKit/bindings/BindingCoding.h"
#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/system/Keychain.h"
#include "NotepadKit/Notepad.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "backup/Archive.h"
#include "backup/ArchiveBuilder.h"
#include "backup/BackupFile.h"
#include "backup/Gather.h"
#include "backup/tests/TestSupport.h"

namespace pellory::backup {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::PropertyArray;
using platform::PropertyDate;
using platform::PropertyDictionary;
using namespace backup::testing;

// Every part of the program a backup carries, in real stores over the sim platform; the file
// goes to disk and back, and each part is compared with what went in.
class BackupRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        bundle_->bundleIdentifier = "com.veskor.pellory";
        bundle_->resourceFolder = home_.path() / "bundle";
        platform::installMainBundle(bundle_);
    }
    void TearDown() override { platform::installMainBundle(previousBundle_); }

    platform::testing::SimPlatform platform_;
    platform::testing::TemporaryHome home_;
    platform::ManualMainLoop loop_;
    platform::testing::CapturedLog log_;
    std::shared_ptr<platform::Bundle> previousBundle_ = platform::installedBackends().bundle;
    std::shared_ptr<platform::SimBundle> bundle_ = std::make_shared<platform::SimBundle>();
    DiagnosticLog diagnostics_{home_.path() / "diagnostics"};
};

TEST_F(BackupRoundTrip, EveryPartComesBackAsItWent) {
    // Settings of every kind, and the endpoint that must stay behind.
    platform::Defaults settings("backup-round-trip.source");
    const PropertyDictionary values{
        {"copyOnSelect", true},
        {"clipboardMaximumItems", std::int64_t{250}},
        {"networkSampleSeconds", 1.5},
        {"translateInto", "Deutsch"},
        {"selectionActions", platform::Bytes{'[', ']', 0}},
        {"networkLearningStartedAt", PropertyDate{800000000.25}},
        {"networkMutedApps", PropertyArray{"firefox", "thunderbird"}},
        {"aiModelsByProvider", PropertyDictionary{{"anthropic", "model-a"}, {"openAI", "model-b"}}},
    };
    for (const auto& [key, value] : values) ASSERT_TRUE(settings.set(key, value).has_value());
    ASSERT_TRUE(settings.set("aiBaseURL", "https://llm.example/v1").has_value());

    // Bindings, one of them of a kind this build cannot read.
    const fs::path bindingsFile = home_.path() / "support" / "mappings.json";
    Json unknown = encode(binding(2));
    unknown["trigger"] = {{"swirl", {{"_0", {{"turns", 3}}}}}};
    Json document{{"schemaVersion", 1}, {"mappings", Json::array({encode(binding(1)), unknown, encode(binding(3))})}};
    platform::testing::writeFixtureFile(bindingsFile, document.dump());
    MappingStore store(bindingsFile, diagnostics_);
    ASSERT_EQ(store.mappings(), (std::vector<Mapping>{binding(1), binding(3)}));

    const fs::path noteFile = home_.path() / "support" / "Notepad.txt";
    platform::testing::writeFixtureFile(noteFile, "Call Zoë\n\n– ☎ 555-0100");
    Notepad notepad(noteFile, std::chrono::seconds(1), diagnostics_);

    const std::vector<VaultItem> vault{vaultEntry(1, VaultKind::card), vaultEntry(2, VaultKind::bank),
                                       vaultEntry(3, VaultKind::wallet), vaultEntry(4, VaultKind::apiKey)};
    ASSERT_TRUE(Keychain::set("sk-ant-secret", "anthropic-api-key"));
    ASSERT_TRUE(Keychain::set("xai-secret", "api-key-xAI"));
    ASSERT_TRUE(Keychain::set("unrelated", "some-other-account"));
    const std::vector<std::string> tweaks{"dock-autohide-delay", "finder-show-extensions"};

    // Export.
    const Gather::Bindings bindings = Gather::bindings(store);
    ArchiveBuilder::Parts parts;
    parts.date = march1st();
    parts.app = "1.4 (212)";
    parts.machine = "desk";
    parts.settings = SettingsSnapshot::capture(settings);
    parts.bindings = bindings.readable;
    parts.unreadableBindings = bindings.unreadable;
    parts.tweaks = tweaks;
    parts.notepad = notepad.text();
    parts.secrets = Archive::Secrets{vault, Gather::storedAPIKeys()};
    parts.passphrase = "file passphrase";
    auto built = ArchiveBuilder::build(parts, 1000);
    ASSERT_TRUE(built.has_value()) << built.error().description();
    const fs::path file = home_.path() / "Backups" / "Pellory-2026-03-01-desk.json";
    ASSERT_TRUE(platform::testing::offMainThread([&] { return BackupFile::write(*built, file); }).has_value());

    // Open.
    auto text = platform::files::readFile(file, platform::files::largestOwnFile);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find("llm.example"), std::string::npos) << "the endpoint never travels";
    auto read = ArchiveFile::decode(*text);
    ASSERT_TRUE(read.has_value()) << read.error().description();
    EXPECT_EQ(read->contents(), (Archive::Contents{true, 2, 2, true, true}));
    EXPECT_EQ(read->skippedBindings(), 1);

    platform::Defaults restored("backup-round-trip.target");
    ASSERT_TRUE(restored.set("aiBaseURL", "http://localhost:8080").has_value());
    ASSERT_TRUE(read->settings.has_value());
    ASSERT_TRUE(SettingsSnapshot::apply(*read->settings, restored).has_value());
    PropertyDictionary expected = values;
    expected["aiBaseURL"] = "http://localhost:8080";
    EXPECT_EQ(restored.dictionaryRepresentation(), expected);

    EXPECT_EQ(read->bindings, store.mappings());
    ASSERT_EQ(read->unreadableBindings.size(), 1u);
    EXPECT_EQ(Json::parse(read->unreadableBindings[0]), unknown);
    EXPECT_EQ(read->tweaks, tweaks);
    EXPECT_EQ(read->notepad, "Call Zoë\n\n– ☎ 555-0100");

    EXPECT_EQ(ArchiveBuilder::secrets(*read, "file passphrase!").error(), ArchiveError::wrongPassphrase());
    auto secrets = ArchiveBuilder::secrets(*read, "file passphrase");
    ASSERT_TRUE(secrets.has_value()) << secrets.error().description();
    EXPECT_EQ(secrets->vault, vault);
    EXPECT_EQ(secrets->apiKeys, (std::map<std::string, std::string>{{"anthropic-api-key", "sk-ant-secret"},
                                                                    {"api-key-xAI", "xai-secret"}}));
}

}  // namespace
}  // namespace pellory::backup
