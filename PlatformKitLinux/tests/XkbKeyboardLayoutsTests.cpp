#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/keyboard/XkbKeyboardLayouts.h"

using namespace std::chrono_literals;
using namespace pellory::platform;
using pellory::platform::testing::CapturedLog;
using pellory::platform::testing::writeFixtureFile;

namespace {

using Environment = std::map<std::string, std::string>;

XkbKeyboardLayouts::EnvironmentLookup lookupIn(Environment environment) {
    return [environment = std::move(environment)](const std::string& name) -> std::optional<std::string> {
        auto it = environment.find(name);
        if (it == environment.end()) return std::nullopt;
        return it->second;
    };
}

// Tells the test when a task reached the main queue, so it can wait for the watcher's thread
// without sleeping.
class WakeRecorder final : public MainQueueDriver {
public:
    void wake() override {
        std::lock_guard lock(mutex_);
        ++wakes_;
        condition_.notify_all();
    }
    bool waitForWakes(int count) {
        std::unique_lock lock(mutex_);
        return condition_.wait_for(lock, 20s, [&] { return wakes_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    int wakes_ = 0;
};

class XkbKeyboardLayoutsTest : public ::testing::Test {
protected:
    std::filesystem::path configurationFile() const { return home_.path() / "etc" / "default" / "keyboard"; }

    pellory::platform::testing::TemporaryHome home_;
};

TEST_F(XkbKeyboardLayoutsTest, LegendsOfTheConfiguredLayout) {
    struct Case {
        const char* configuration;  // nullptr: no configuration file
        Environment environment;
        std::uint16_t keyCode;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {nullptr, {}, 0, "a"},
        {"XKBLAYOUT=\"us\"\n", {}, 0, "a"},
        {"XKBLAYOUT=\"us\"\n", {}, 6, "z"},
        {"XKBLAYOUT=\"us\"\n", {}, 36, "\r"},
        {"XKBLAYOUT=\"us\"\n", {}, 48, "\t"},
        {"XKBLAYOUT=\"us\"\n", {}, 49, " "},
        {"XKBLAYOUT=\"us\"\n", {}, 82, "0"},  // keypad digits, whatever the Num Lock
        {"XKBLAYOUT=\"us\"\n", {}, 65, "."},
        {"XKBLAYOUT=\"us\"\n", {}, 123, std::nullopt},
        {"XKBLAYOUT=\"us\"\n", {}, 122, std::nullopt},
        {"XKBLAYOUT=\"us\"\n", {}, 56, std::nullopt},
        {"XKBLAYOUT=\"us\"\n", {}, 127, std::nullopt},
        {"XKBLAYOUT=\"us\"\n", {}, 500, std::nullopt},
        {"XKBLAYOUT=\"fr\"\n", {}, 0, "q"},
        {"XKBLAYOUT=\"fr\"\n", {}, 12, "a"},
        {"XKBLAYOUT=\"fr\"\n", {}, 19, "é"},
        {"XKBLAYOUT=\"de\"\n", {}, 6, "y"},
        {"XKBLAYOUT=\"de\"\n", {}, 16, "z"},
        // Dead keys show their accent.
        {"XKBLAYOUT=\"de\"\n", {}, 24, "´"},
        {"XKBLAYOUT=\"de\"\n", {}, 50, "^"},
        {"XKBLAYOUT=\"fr\"\n", {}, 33, "^"},
        {"XKBLAYOUT=\"de\"\nXKBVARIANT=\"nodeadkeys\"\n", {}, 24, "´"},
        // The first layout of a list is the one in use.
        {"XKBLAYOUT=\"us,de\"\nXKBVARIANT=\",\"\n", {}, 6, "z"},
        {"XKBLAYOUT=\"de,us\"\n", {}, 6, "y"},
        {"XKBLAYOUT=\"us\"\nXKBVARIANT=\"dvorak\"\n", {}, 1, "o"},
        // The Debian file's shell syntax.
        {"# XKBLAYOUT=\"de\"\n\nXKBMODEL=\"pc105\"\nXKBLAYOUT=fr\nBACKSPACE=\"guess\"\n", {}, 0, "q"},
        {"  export XKBLAYOUT='fr'  # comment\n", {}, 0, "q"},
        {"XKBLAYOUT=\"fr\"\nXKBOPTIONS=\"\"\n", {}, 0, "q"},
        // The environment comes first; a variant goes with the layout of its own source.
        {"XKBLAYOUT=\"de\"\n", {{"XKB_DEFAULT_LAYOUT", "fr"}}, 0, "q"},
        {"XKBLAYOUT=\"de\"\n", {{"XKB_DEFAULT_LAYOUT", ""}}, 6, "y"},
        {"XKBLAYOUT=\"us\"\n", {{"XKB_DEFAULT_VARIANT", "dvorak"}}, 1, "s"},
        {nullptr, {{"XKB_DEFAULT_LAYOUT", "us"}, {"XKB_DEFAULT_VARIANT", "dvorak"}}, 1, "o"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(configurationFile());
        if (c.configuration) writeFixtureFile(configurationFile(), c.configuration);
        XkbKeyboardLayouts layouts(configurationFile(), lookupIn(c.environment));
        const auto layout = layouts.currentLayout();
        ASSERT_NE(layout, nullptr) << (c.configuration ? c.configuration : "<none>");
        EXPECT_EQ(layout->displayText(c.keyCode), c.text)
            << (c.configuration ? c.configuration : "<none>") << " key " << c.keyCode;
    }
}

// The layout in use is named as the keyboard data names it.
TEST_F(XkbKeyboardLayoutsTest, TheLayoutInUseHasItsName) {
    const std::pair<const char*, const char*> cases[] = {
        {"XKBLAYOUT=\"us\"\n", "English (US)"},
        {"XKBLAYOUT=\"de,us\"\n", "German"},
        {"XKBLAYOUT=\"us\"\nXKBVARIANT=\"dvorak\"\n", "English (Dvorak)"},
    };
    for (const auto& [configuration, name] : cases) {
        writeFixtureFile(configurationFile(), configuration);
        XkbKeyboardLayouts layouts(configurationFile(), lookupIn({}));
        const auto layout = layouts.currentLayout();
        ASSERT_NE(layout, nullptr) << configuration;
        EXPECT_EQ(layout->name(), name) << configuration;
    }
}

TEST_F(XkbKeyboardLayoutsTest, NoLayoutWhenItCannotBeBuiltLoggedOnce) {
    CapturedLog log;
    auto failures = [&] {
        int count = 0;
        for (const auto& record : log.records())
            if (record.subsystem == "com.veskor.pellory" && record.category == "core" &&
                record.level == LogLevel::error && record.message.find("could not be loaded") != std::string::npos)
                ++count;
        return count;
    };

    writeFixtureFile(configurationFile(), "XKBLAYOUT=\"zz\"\n");
    XkbKeyboardLayouts unknown(configurationFile(), lookupIn({}));
    EXPECT_EQ(unknown.currentLayout(), nullptr);
    EXPECT_EQ(unknown.currentLayout(), nullptr);
    EXPECT_EQ(failures(), 1);
    EXPECT_TRUE(log.contains("core", "\"zz\""));

    writeFixtureFile(configurationFile(), "XKBLAYOUT=\"us\"\nXKBVARIANT=\"nosuchvariant\"\n");
    EXPECT_EQ(unknown.currentLayout(), nullptr);
    EXPECT_EQ(failures(), 2);
    EXPECT_TRUE(log.contains("core", "\"us(nosuchvariant)\""));

    writeFixtureFile(configurationFile(), "XKBLAYOUT=\"us\"\n");
    ASSERT_NE(unknown.currentLayout(), nullptr);
    EXPECT_EQ(unknown.currentLayout()->displayText(0), "a");

    XkbKeyboardLayouts withoutData(configurationFile(), lookupIn({}), {home_.path() / "no-xkb-data"});
    EXPECT_EQ(withoutData.currentLayout(), nullptr);
    EXPECT_EQ(withoutData.currentLayout(), nullptr);
    EXPECT_EQ(failures(), 3);
}

TEST_F(XkbKeyboardLayoutsTest, ChangesOfTheConfigurationReachObserversOnTheMainThread) {
    ManualMainLoop loop;
    writeFixtureFile(configurationFile(), "XKBLAYOUT=\"us\"\n");
    XkbKeyboardLayouts layouts(configurationFile(), lookupIn({}));
    ASSERT_EQ(layouts.currentLayout()->displayText(0), "a");

    struct Seen {
        std::optional<std::string> key0, key6;
        bool onMainThread;
    };
    std::vector<Seen> seen;
    auto connection = layouts.observeChanges([&] {
        auto layout = layouts.currentLayout();
        ASSERT_NE(layout, nullptr);
        seen.push_back({layout->displayText(0), layout->displayText(6), mainQueue().isMainThread()});
    });

    auto recorder = std::make_shared<WakeRecorder>();
    mainQueue().setDriver(recorder);
    struct RestoreDriver {
        ~RestoreDriver() { mainQueue().setDriver(nullptr); }
    } restoreDriver;

    // Written in place.
    writeFixtureFile(configurationFile(), "XKBLAYOUT=\"fr\"\n");
    ASSERT_TRUE(recorder->waitForWakes(1));
    loop.runUntilIdle();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].key0, "q");
    EXPECT_EQ(seen[0].key6, "w");
    EXPECT_TRUE(seen[0].onMainThread);

    // Replaced atomically, as configuration tools do.
    const auto temporary = configurationFile().parent_path() / "keyboard.new";
    writeFixtureFile(temporary, "XKBLAYOUT=\"de\"\n");
    std::filesystem::rename(temporary, configurationFile());
    ASSERT_TRUE(recorder->waitForWakes(2));
    loop.runUntilIdle();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].key0, "a");
    EXPECT_EQ(seen[1].key6, "y");

    connection.disconnect();
    writeFixtureFile(configurationFile(), "XKBLAYOUT=\"us\"\n");
    ASSERT_TRUE(recorder->waitForWakes(3));
    loop.runUntilIdle();
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(layouts.currentLayout()->displayText(6), "z");
}

TEST_F(XkbKeyboardLayoutsTest, AMissingFolderCannotBeWatchedButStillGivesALayout) {
    CapturedLog log;
    XkbKeyboardLayouts layouts(home_.path() / "missing" / "keyboard", lookupIn({}));
    auto connection = layouts.observeChanges([] {});
    EXPECT_TRUE(log.contains("core", "cannot be watched"));
    ASSERT_NE(layouts.currentLayout(), nullptr);
    EXPECT_EQ(layouts.currentLayout()->displayText(0), "a");
}

}  // namespace
