#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "CoreKit/input/KeyCodes.h"
#include "CoreKit/input/KeyboardLayoutCache.h"
#include "PlatformKit/Platform.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/keyboard/SimKeyboardLayouts.h"

namespace pellory {
namespace {

using platform::SimKeyboardLayout;

// Part of a French AZERTY layout: the keys these tests look at.
std::shared_ptr<const SimKeyboardLayout> frenchAZERTY() {
    return std::make_shared<const SimKeyboardLayout>(std::unordered_map<std::uint16_t, std::string>{{0, "q"},
                                                                                                    {12, "a"},
                                                                                                    {13, "z"},
                                                                                                    {6, "w"},
                                                                                                    {46, ","},
                                                                                                    {41, "m"},
                                                                                                    {19, "é"},
                                                                                                    {20, "\""},
                                                                                                    {25, "ç"},
                                                                                                    {29, "à"},
                                                                                                    {33, "^"},
                                                                                                    {39, "ù"},
                                                                                                    {49, " "},
                                                                                                    {36, "\r"},
                                                                                                    {48, "\t"}});
}

class KeyCodesTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = platform::installedBackends().keyboardLayouts;
        platform::installKeyboardLayouts(layouts_);
        KeyboardLayoutCache::resetForTesting();
    }
    void TearDown() override {
        platform::installKeyboardLayouts(previous_);
        KeyboardLayoutCache::resetForTesting();
    }

    static std::string nameOffMainThread(std::uint16_t code) {
        std::string result;
        std::thread([&] { result = KeyCodes::name(code); }).join();
        return result;
    }

    platform::ManualMainLoop loop_;
    std::shared_ptr<platform::SimKeyboardLayouts> layouts_ = std::make_shared<platform::SimKeyboardLayouts>();
    std::shared_ptr<platform::KeyboardLayouts> previous_;
};

TEST_F(KeyCodesTest, SpecialNamesWinWhateverTheLayout) {
    struct Case {
        std::uint16_t code;
        const char* name;
    };
    // Named as Linux desktops write them.
    const Case cases[] = {{KeyCodes::return_, "Return"},
                          {KeyCodes::space, "Space"},
                          {KeyCodes::tab, "Tab"},
                          {KeyCodes::delete_, "Backspace"},
                          {KeyCodes::escape, "Escape"},
                          {KeyCodes::forwardDelete, "Delete"},
                          {KeyCodes::keypadEnter, "Enter"},
                          {71, "Num Lock"},
                          {114, "Insert"},
                          {115, "Home"},
                          {119, "End"},
                          {116, "Page Up"},
                          {121, "Page Down"},
                          {KeyCodes::leftArrow, "Left"},
                          {KeyCodes::rightArrow, "Right"},
                          {KeyCodes::downArrow, "Down"},
                          {KeyCodes::upArrow, "Up"},
                          {122, "F1"},
                          {111, "F12"},
                          {90, "F20"},
                          {110, "Menu"},
                          {72, "Volume Up"},
                          {73, "Volume Down"},
                          {74, "Mute"}};
    for (auto layout : {std::shared_ptr<const SimKeyboardLayout>(SimKeyboardLayout::usANSI()), frenchAZERTY()}) {
        layouts_->select(layout);
        KeyboardLayoutCache::refresh();
        for (const auto& c : cases) EXPECT_EQ(KeyCodes::name(c.code), c.name) << c.code;
    }
}

TEST_F(KeyCodesTest, LayoutLegendsAreUpperCased) {
    struct Case {
        std::uint16_t code;
        const char* us;
        const char* french;
    };
    const Case cases[] = {
        {0, "A", "Q"},  {12, "Q", "A"},   {19, "2", "É"}, {25, "9", "Ç"},      {29, "0", "À"},
        {33, "[", "^"}, {42, "\\", "\\"}, {50, "`", "`"}, {82, "0", "Key 82"}, {10, "Key 10", "Key 10"},
    };
    EXPECT_EQ(KeyCodes::name(0), "A");  // loads US on first use on the main thread
    layouts_->select(frenchAZERTY());
    KeyboardLayoutCache::refresh();
    for (const auto& c : cases) EXPECT_EQ(KeyCodes::name(c.code), c.french) << c.code;
    layouts_->select(SimKeyboardLayout::usANSI());
    KeyboardLayoutCache::refresh();
    for (const auto& c : cases) EXPECT_EQ(KeyCodes::name(c.code), c.us) << c.code;
}

TEST_F(KeyCodesTest, TranslationRules) {
    layouts_->select(std::make_shared<const SimKeyboardLayout>(
        std::unordered_map<std::uint16_t, std::string>{{0, " "},
                                                       {1, "\u00A0"},
                                                       {2, "\n"},
                                                       {3, " \u3000"},  // blank: no legend
                                                       {4, "ß"},
                                                       {5, "ø"},
                                                       {6, "ж"},
                                                       {7, "ą"},
                                                       {8, "ÿ"},
                                                       {9, " x"},
                                                       {11, "ab"},
                                                       {12, "Ö"}}));
    KeyboardLayoutCache::refresh();
    struct Case {
        std::uint16_t code;
        const char* name;
    };
    const Case cases[] = {{0, "A"}, {1, "S"}, {2, "D"}, {3, "F"},  {4, "SS"},  {5, "Ø"},
                          {6, "Ж"}, {7, "Ą"}, {8, "Ÿ"}, {9, " X"}, {11, "AB"}, {12, "Ö"}};
    for (const auto& c : cases) EXPECT_EQ(KeyCodes::name(c.code), c.name) << c.code;
    EXPECT_EQ(KeyboardLayoutCache::character(0), std::nullopt);
}

TEST_F(KeyCodesTest, WithoutLayoutNamesFallBackToANSIThenKeyCode) {
    layouts_->select(nullptr);
    KeyboardLayoutCache::refresh();
    EXPECT_EQ(KeyCodes::name(0), "A");
    EXPECT_EQ(KeyCodes::name(42), "\\");
    EXPECT_EQ(KeyCodes::name(200), "Key 200");
    EXPECT_EQ(KeyCodes::name(65535), "Key 65535");
    EXPECT_EQ(KeyboardLayoutCache::character(0), std::nullopt);
}

TEST_F(KeyCodesTest, OffTheMainThreadAnUnloadedCacheStaysUnloaded) {
    layouts_->select(frenchAZERTY());
    EXPECT_EQ(nameOffMainThread(0), "A");  // ANSI: the layout was not read
    EXPECT_EQ(nameOffMainThread(0), "A");
    EXPECT_EQ(KeyCodes::name(0), "Q");  // the main thread loads it
    EXPECT_EQ(nameOffMainThread(0), "Q");
}

TEST_F(KeyCodesTest, LoadedLegendsChangeOnlyWhenReadAgain) {
    EXPECT_EQ(KeyCodes::name(0), "A");
    layouts_->select(frenchAZERTY());
    EXPECT_EQ(KeyCodes::name(0), "A");
    KeyboardLayoutCache::refresh();
    EXPECT_EQ(KeyCodes::name(0), "Q");
}

TEST_F(KeyCodesTest, ObservingRereadsTheLayoutAtEverySwitch) {
    layouts_->select(frenchAZERTY());
    KeyboardLayoutCache::startObserving();
    EXPECT_EQ(nameOffMainThread(0), "Q");  // loaded at once, not on first use
    layouts_->select(SimKeyboardLayout::usANSI());
    EXPECT_EQ(nameOffMainThread(0), "A");
    EXPECT_EQ(KeyCodes::name(12), "Q");
    layouts_->select(nullptr);
    EXPECT_EQ(KeyCodes::name(12), "Q");  // the ANSI legend
    EXPECT_EQ(KeyboardLayoutCache::character(12), std::nullopt);
    layouts_->select(frenchAZERTY());
    EXPECT_EQ(KeyCodes::name(12), "A");
    EXPECT_EQ(nameOffMainThread(0), "Q");
}

TEST_F(KeyCodesTest, SimLayoutsTellObserversOfEverySelection) {
    int changes = 0;
    auto connection = layouts_->observeChanges([&] { ++changes; });
    layouts_->select(frenchAZERTY());
    layouts_->select(nullptr);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(layouts_->currentLayout(), nullptr);
    connection.disconnect();
    layouts_->select(SimKeyboardLayout::usANSI());
    EXPECT_EQ(changes, 2);

    const auto us = SimKeyboardLayout::usANSI();
    EXPECT_EQ(us->displayText(49), " ");
    EXPECT_EQ(us->displayText(36), "\r");
    EXPECT_EQ(us->displayText(48), "\t");
    EXPECT_EQ(us->displayText(123), std::nullopt);
    EXPECT_EQ(us->displayText(122), std::nullopt);
}

}  // namespace
}  // namespace pellory
