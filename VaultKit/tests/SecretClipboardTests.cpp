#include <gtest/gtest.h>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/pasteboard/SimPasteboard.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "VaultKit/SecretClipboard.h"

namespace pellory {
namespace {

using platform::PasteboardType::concealed;
using platform::PasteboardType::plainText;

class SecretClipboardTest : public ::testing::Test {
protected:
    platform::SimPasteboard& board() { return platform_.pasteboard(); }
    // A copy, counted once the clipboard said which change it was.
    SecretClipboard::Copy copied(std::string_view text) {
        std::optional<std::int64_t> count;
        auto made = SecretClipboard::copy(text, board(), [&](std::optional<std::int64_t> answer) { count = answer; });
        loop_.runUntilIdle();
        EXPECT_TRUE(count);
        made.changeCount = count;
        return made;
    }
    bool holdsSecret(std::string_view text) {
        auto types = board().types();
        return board().string() == std::string(text) && std::find(types.begin(), types.end(), concealed) != types.end();
    }

    platform::testing::SimPlatform platform_;
    platform::ManualMainLoop loop_;
};

TEST_F(SecretClipboardTest, CopyIsConcealedAndClearsOnlyWhileItIsStillThere) {
    auto first = copied("4111");
    EXPECT_EQ(first.changeCount, board().changeCount());
    EXPECT_TRUE(holdsSecret("4111"));
    auto second = copied("");
    EXPECT_TRUE(holdsSecret(""));
    EXPECT_FALSE(SecretClipboard::clearIfUnchanged(first, board()));
    EXPECT_TRUE(holdsSecret(""));
    EXPECT_TRUE(SecretClipboard::clearIfUnchanged(second, board()));
    EXPECT_FALSE(holdsSecret(""));
    EXPECT_EQ(board().data(concealed), std::nullopt);
}

TEST_F(SecretClipboardTest, SomethingElseOnTheClipboardIsLeftAlone) {
    struct Case {
        const char* name;
        platform::SimPasteboard::Contents contents;
        bool sameCount;
    };
    const Case cases[] = {
        {"another copy", {{std::string(plainText), "mine"}}, false},
        // A desktop that did not move the count: the contents tell.
        {"same count, other text", {{std::string(plainText), "other"}, {std::string(concealed), ""}}, true},
        {"same count, not concealed", {{std::string(plainText), "secret"}}, true},
    };
    for (const auto& c : cases) {
        auto made = copied("secret");
        board().copy(c.contents);
        if (c.sameCount) made.changeCount = board().changeCount();
        EXPECT_FALSE(SecretClipboard::clearIfUnchanged(made, board())) << c.name;
        EXPECT_EQ(board().string(), c.contents.at(std::string(plainText))) << c.name;
    }
}

TEST_F(SecretClipboardTest, KeeperClearsATimedCopyAfterItsDelayAtLockAndAtItsEndAndNeverAnUntimedOne) {
    {
        SecretCopyKeeper keeper;
        keeper.copy("a", std::chrono::seconds(45));
        loop_.advance(std::chrono::seconds(44));
        EXPECT_TRUE(holdsSecret("a"));
        loop_.advance(std::chrono::seconds(1));
        EXPECT_FALSE(holdsSecret("a"));

        keeper.copy("b", std::chrono::seconds(0));
        loop_.advance(std::chrono::hours(1));
        EXPECT_TRUE(holdsSecret("b"));
        keeper.clearNow();  // the vault locked
        EXPECT_TRUE(holdsSecret("b")) << "\"Never\" is never, a lock included";

        keeper.copy("b2", std::chrono::seconds(45));
        keeper.clearNow();  // the vault locked
        EXPECT_FALSE(holdsSecret("b2"));

        keeper.copy("c", std::chrono::seconds(45));
        board().copyText("the user's own");
        keeper.clearNow();
        EXPECT_EQ(board().string(), "the user's own");

        keeper.copy("d", std::chrono::seconds(45));
    }
    EXPECT_FALSE(holdsSecret("d"));  // quitting
    loop_.advance(std::chrono::seconds(60));
    {
        SecretCopyKeeper keeper;
        keeper.copy("timed", std::chrono::seconds(45));
        keeper.copy("kept", std::chrono::seconds(0));
        loop_.advance(std::chrono::seconds(60));
        EXPECT_TRUE(holdsSecret("kept")) << "the timed copy's clearing finds another copy";
    }
    EXPECT_TRUE(holdsSecret("kept")) << "quitting leaves a copy kept for ever";
}

}  // namespace
}  // namespace pellory
