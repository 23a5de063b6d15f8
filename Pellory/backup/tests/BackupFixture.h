#pragma once
// A running coordinator over the sim platform with every store a backup reaches filled in: the
// settings of every kind, bindings with one this build cannot read, the note, an open vault, two
// AI keys and two tweaks switched on. Work meant for other threads waits until settle() runs it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QAbstractButton>
#include <QWidget>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CoreKit/bindings/BindingCoding.h"
#include "CoreKit/bindings/MappingStore.h"
#include "CoreKit/settings/AppSettings.h"
#include "CoreKit/system/Keychain.h"
#include "NotepadKit/Notepad.h"
#include "Pellory/backup/BackupRestore.h"
#include "Pellory/testing/ShellTestbed.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/files/FileWriter.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/keychain/SimKeychain.h"
#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "TweakKit/Tweaks.h"
#include "VaultKit/Vault.h"
#include "VaultKit/VaultKeychain.h"
#include "backup/Restore.h"
#include "backup/tests/TestSupport.h"

namespace pellory::backuptests {

using Json = nlohmann::json;
using namespace pellory::backup::testing;
namespace fs = std::filesystem;

// Everything a restore may change, read back for comparison.
struct Stores {
    platform::PropertyDictionary settings;
    std::vector<Mapping> bindings;
    std::vector<std::string> unreadable;  // as compact JSON
    std::string note;
    std::string noteFile;
    std::vector<VaultItem> vault;
    std::map<std::string, std::optional<std::string>> keys;
    std::vector<std::string> tweaksOn;
    friend bool operator==(const Stores&, const Stores&) = default;
};

class BackupFixture : public ::testing::Test, protected testing::ShellTestbed {
protected:
    static inline const std::vector<std::string> accounts{"anthropic-api-key", "api-key-openAI", "api-key-xAI"};
    static inline const std::vector<std::string> appliedTweaks{"showHiddenFiles", "instantDock"};

    void SetUp() override {
        Tweaks::install(std::make_shared<TweakHost>(&diagnostics));
        // The desktop keeps the settings of the applied tweaks (GTK 3's file chooser and the dock).
        for (const auto& id : appliedTweaks) {
            const Tweak applied = *Tweaks::tweak(id);
            for (const auto& setting : applied.settings)
                if (setting.schema != "org.gtk.gtk4.Settings.FileChooser")
                    sim.desktopSettings().installKey(setting.schema, setting.key, "'default'");
        }
        Json unknown = encode(binding(2));
        unknown["trigger"] = {{"swirl", {{"_0", {{"turns", 3}}}}}};
        unknownBinding = unknown;
        Json document{{"schemaVersion", 1},
                      {"mappings", Json::array({encode(binding(1)), unknown, encode(binding(3))})}};
        platform::testing::writeFixtureFile(mappingsFile, document.dump());
        coordinator = makeCoordinator(defaults);

        const platform::PropertyDictionary values{
            {"copyOnSelect", true},
            {"clipboardMaximumItems", std::int64_t{250}},
            {"networkSampleSeconds", std::int64_t{7}},
            {"translateInto", "Deutsch"},
            {"networkLearningStartedAt", platform::PropertyDate{800000000.25}},
            {"networkMutedApps", platform::PropertyArray{"firefox", "thunderbird"}},
            {"aiModelsByProvider", platform::PropertyDictionary{{"anthropic", "model-a"}}},
            {"windowSnappingEnabled", false},
            {"aiBaseURL", "https://llm.example/v1"},
        };
        for (const auto& [key, value] : values) ASSERT_TRUE(defaults->set(key, value).has_value());
        coordinator->settings()->reload();
        coordinator->notepad()->setText("Call Zoë\n\n– ☎ 555-0100");
        coordinator->notepad()->flush();
        openVault({vaultEntry(1, VaultKind::card), vaultEntry(2, VaultKind::bank), vaultEntry(3, VaultKind::apiKey)});
        ASSERT_TRUE(Keychain::set("sk-ant-secret", "anthropic-api-key"));
        ASSERT_TRUE(Keychain::set("xai-secret", "api-key-xAI"));
        for (const auto& id : appliedTweaks) setTweak(id, true);
    }
    void TearDown() override {
        coordinator.reset();
        Tweaks::install(nullptr);
    }

    void openVault(const std::vector<VaultItem>& items) {
        sim.keychain().add(VaultKeychain::defaultService, VaultKeychain::envelopeAccount,
                           VaultCrypto::encode(*VaultCrypto::makeUnprotectedEnvelope(items)));
        coordinator->vault()->refresh();
        reopenVault();
    }
    void reopenVault() {
        std::optional<Vault::Result> opened;
        coordinator->vault()->open([&](Vault::Result result) { opened = std::move(result); });
        settle();
        ASSERT_TRUE(opened.has_value() && opened->has_value());
    }
    Vault::Result eraseVault() {
        std::optional<Vault::Result> erased;
        coordinator->vault()->eraseEverything([&](Vault::Result result) { erased = std::move(result); });
        settle();
        EXPECT_TRUE(erased.has_value());
        return erased.value_or(Vault::Result{});
    }
    void setTweak(const std::string& id, bool on) { ASSERT_TRUE(Tweaks::set(*Tweaks::tweak(id), on).written) << id; }
    // Runs the work queued for other threads (and waits for the shared pool's, the keychain queue
    // and the file writer) and the main queue, with its timers, until all is done.
    void settle() {
        for (int round = 0; round < 100; ++round) {
            platform::GlobalQueue::shared(platform::Qos::userInitiated).waitUntilIdle();
            while (!background.empty()) {
                auto task = std::move(background.front());
                background.pop_front();
                // Where the program runs it: off the main thread.
                platform::testing::offMainThread(std::move(task));
            }
            main.runUntilIdle();
            main.advance(std::chrono::seconds(1));
            platform::GlobalQueue::shared(platform::Qos::userInitiated).waitUntilIdle();
            Keychain::queue()->waitUntilIdle();  // the keys' calls, in their order
            if (coordinator) coordinator->vault()->queue().waitUntilIdle();
            BackupRestore::queue()->waitUntilIdle();  // the chosen files' readings, the exports' writes
            Tweaks::queue()->waitUntilIdle();         // the restored tweaks' reading back from the store
            platform::files::flushWrites();  // the file writer's saves, whose answers a restore waits for
            if (background.empty() && main.runUntilIdle() == 0) return;
        }
    }
    std::function<void(std::function<void()>)> queued() {
        return [this](std::function<void()> task) { background.push_back(std::move(task)); };
    }

    Stores stores() {
        Stores now;
        now.settings = defaults->dictionaryRepresentation();
        now.bindings = coordinator->store()->mappings();
        for (const auto& entry : coordinator->store()->unreadable()) now.unreadable.push_back(encode(entry).dump());
        now.note = coordinator->notepad()->text();
        platform::files::flushWrites();
        now.noteFile = platform::files::readFile(coordinator->notepad()->fileURL(), platform::files::largestOwnFile)
                           .value_or("<none>");
        now.vault = coordinator->vault()->items();
        for (const auto& account : accounts) now.keys[account] = Keychain::get(account);
        for (const Tweak& tweak : Tweaks::all())
            if (Tweaks::isOn(tweak)) now.tweaksOn.push_back(tweak.id);
        return now;
    }

    // Changes every store, so that a restore has something to undo.
    void changeEverything() {
        ASSERT_TRUE(defaults->set("translateInto", "Français").has_value());
        ASSERT_TRUE(defaults->remove("copyOnSelect").has_value());
        ASSERT_TRUE(defaults->set("selectionMode", "automatic").has_value());
        ASSERT_TRUE(defaults->set("aiBaseURL", "http://localhost:8080").has_value());
        coordinator->settings()->reload();
        coordinator->store()->replaceAll({binding(9)});
        coordinator->notepad()->setText("something else");
        coordinator->notepad()->flush();
        auto& vault = *coordinator->vault();
        vault.delete_(vaultEntry(1, VaultKind::card).id, [](Vault::Result done) { ASSERT_TRUE(done.has_value()); });
        auto renamed = vaultEntry(2, VaultKind::bank);
        renamed.title = "renamed here";
        vault.save(renamed, [](Vault::Result done) { ASSERT_TRUE(done.has_value()); });
        vault.save(vaultEntry(7, VaultKind::wallet), [](Vault::Result done) { ASSERT_TRUE(done.has_value()); });
        settle();
        ASSERT_TRUE(Keychain::set("changed", "anthropic-api-key"));
        ASSERT_TRUE(Keychain::delete_("api-key-xAI"));
        for (const auto& id : appliedTweaks) setTweak(id, false);
    }

    std::shared_ptr<platform::Defaults> defaults = std::make_shared<platform::Defaults>(defaultsDomain);
    std::shared_ptr<AppCoordinator> coordinator;
    std::deque<std::function<void()>> background;
    Json unknownBinding;
};

template <class T = QWidget>
T* find(const QWidget* root, const char* name) {
    auto* widget = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << "no widget named " << name;
    return widget;
}

}  // namespace pellory::backuptests
