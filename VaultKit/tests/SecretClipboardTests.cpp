#include <gtest/gtest.h>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/pasteboard/MarkedSecrets.h"
#include "PlatformKit/pasteboard/SimPasteboard.h"
#include "PlatformKit/testing/ManualWork.h"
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

    // Clears as the vault does: the contents read off the main thread, the answer applied on it.
    bool clear(const SecretClipboard::Copy& made) {
        std::optional<bool> cleared;
        SecretClipboard::clearIfUnchanged(made, platform::pasteboard(), answers_,
                                          [&](bool answer) { cleared = answer; });
        settle();
        EXPECT_TRUE(cleared);
        return cleared.value_or(false);
    }
    void settle() {
        SecretClipboard::queue()->waitUntilIdle();
        loop_.runUntilIdle();
    }

    platform::testing::SimPlatform platform_;
    platform::ManualMainLoop loop_;
    platform::Answers answers_{SecretClipboard::queue()};
};

TEST_F(SecretClipboardTest, CopyIsConcealedAndClearsOnlyWhileItIsStillThere) {
    auto first = copied("4111");
    EXPECT_EQ(first.changeCount, board().changeCount());
    EXPECT_TRUE(holdsSecret("4111"));
    auto second = copied("");
    EXPECT_TRUE(holdsSecret(""));
    EXPECT_FALSE(clear(first));
    EXPECT_TRUE(holdsSecret(""));
    EXPECT_TRUE(clear(second));
    EXPECT_FALSE(holdsSecret(""));
    EXPECT_EQ(board().data(concealed), std::nullopt);
}

// The clipboard history skips the copy's bytes should they come back without the mark, for at
// least the copy's own clearing delay.
TEST_F(SecretClipboardTest, ACopyIsRememberedAsASecretForAtLeastItsDelay) {
    platform::markedSecrets().forget();
    const auto digest = platform::MarkedSecrets::digestOf("4111");
    SecretClipboard::copy("4111", board(), nullptr, std::chrono::minutes(10));
    loop_.advance(std::chrono::minutes(10) - std::chrono::seconds(1));
    EXPECT_TRUE(platform::markedSecrets().holds(digest));
    loop_.advance(std::chrono::seconds(1));
    EXPECT_FALSE(platform::markedSecrets().holds(digest));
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
        EXPECT_FALSE(clear(made)) << c.name;
        EXPECT_EQ(board().string(), c.contents.at(std::string(plainText))) << c.name;
    }
}

TEST_F(SecretClipboardTest, KeeperClearsATimedCopyAfterItsDelayAtLockAndAtItsEndAndNeverAnUntimedOne) {
    {
        SecretCopyKeeper keeper;
        keeper.copy("a", std::chrono::seconds(45));
        loop_.advance(std::chrono::seconds(44));
        settle();
        EXPECT_TRUE(holdsSecret("a"));
        loop_.advance(std::chrono::seconds(1));
        settle();
        EXPECT_FALSE(holdsSecret("a"));

        keeper.copy("b", std::chrono::seconds(0));
        loop_.advance(std::chrono::hours(1));
        settle();
        EXPECT_TRUE(holdsSecret("b"));
        keeper.clearNow();  // the vault locked
        settle();
        EXPECT_TRUE(holdsSecret("b")) << "\"Never\" is never, a lock included";

        keeper.copy("b2", std::chrono::seconds(45));
        keeper.clearNow();  // the vault locked
        settle();
        EXPECT_FALSE(holdsSecret("b2"));

        keeper.copy("c", std::chrono::seconds(45));
        board().copyText("the user's own");
        keeper.clearNow();
        settle();
        EXPECT_EQ(board().string(), "the user's own");

        keeper.copy("d", std::chrono::seconds(45));
    }
    settle();
    EXPECT_FALSE(holdsSecret("d"));  // quitting
    loop_.advance(std::chrono::seconds(60));
    {
        SecretCopyKeeper keeper;
        keeper.copy("timed", std::chrono::seconds(45));
        keeper.copy("kept", std::chrono::seconds(0));
        loop_.advance(std::chrono::seconds(60));
        settle();
        EXPECT_TRUE(holdsSecret("kept")) << "the timed copy's clearing finds another copy";
    }
    settle();
    EXPECT_TRUE(holdsSecret("kept")) << "quitting leaves a copy kept for ever";
}

// What the clipboard holds is read on the vault's clipboard queue, never on the main thread (the
// holder or the compositor may be slow to answer); the clearing itself is written on the main
// thread, and not at all when something was copied while the contents were read.
TEST_F(SecretClipboardTest, TheContentsAreReadOffTheMainThreadAndACopyMadeMeanwhileIsKept) {
    auto made = copied("4111");
    {
        platform::testing::ManualWork held({"com.veskor.pellory.vault.clipboard"});
        std::optional<bool> cleared;
        SecretClipboard::clearIfUnchanged(made, platform::pasteboard(), answers_,
                                          [&](bool answer) { cleared = answer; });
        loop_.runUntilIdle();
        EXPECT_EQ(held.pending(), 1u);
        EXPECT_FALSE(cleared);
        EXPECT_TRUE(holdsSecret("4111"));
        held.runAll();
        settle();
        EXPECT_EQ(cleared, true);
        EXPECT_FALSE(holdsSecret("4111"));
    }
    made = copied("5500");
    {
        platform::testing::ManualWork held({"com.veskor.pellory.vault.clipboard"});
        std::optional<bool> cleared;
        SecretClipboard::clearIfUnchanged(made, platform::pasteboard(), answers_,
                                          [&](bool answer) { cleared = answer; });
        // Read while it still held the secret; the user copied before the answer came.
        held.runAll();
        board().copyText("the user's own");
        settle();
        EXPECT_EQ(cleared, false);
        EXPECT_EQ(board().string(), "the user's own");
    }
}

}  // namespace
}  // namespace pellory
