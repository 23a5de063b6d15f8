#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "PlatformKit/pasteboard/Pasteboard.h"
#include "PlatformKit/pasteboard/SimPasteboard.h"
#include "PlatformKit/testing/SimPlatform.h"

namespace pellory::platform {
namespace {

TEST(Pasteboard, AnEmptySlotNamesItselfAndTheSimPlatformPutsItBack) {
    const auto before = installedPasteboard();
    installPasteboard(nullptr);
    EXPECT_THROW(pasteboard(), std::logic_error);
    {
        testing::SimPlatform sim;
        EXPECT_EQ(pasteboard().get(), &sim.pasteboard());
    }
    EXPECT_EQ(installedPasteboard(), nullptr);
    installPasteboard(before);
}

TEST(Pasteboard, EveryChangeMovesTheCounterAndIsAnnounced) {
    SimPasteboard board;
    int announced = 0;
    std::vector<std::int64_t> countsSeen;
    auto connection = board.changed.connect([&] {
        ++announced;
        countsSeen.push_back(board.changeCount());
    });
    EXPECT_EQ(board.types(), std::vector<std::string>{});
    EXPECT_EQ(board.string(), std::nullopt);

    board.copy({{"image/png", "\x89PNG"}});
    EXPECT_EQ(board.string(), std::nullopt) << "no text form";
    board.setString("plain", false);
    EXPECT_EQ(board.types(), std::vector<std::string>{std::string(PasteboardType::plainText)});
    EXPECT_EQ(board.string(), "plain");
    EXPECT_EQ(countsSeen, (std::vector<std::int64_t>{1, 2})) << "announced after the count moved";
    EXPECT_EQ(announced, 2);
}

TEST(Pasteboard, AConcealedWriteCarriesBothMarkers) {
    SimPasteboard board;
    board.setString("hunter2", true);
    const auto types = board.types();
    EXPECT_NE(std::find(types.begin(), types.end(), PasteboardType::concealed), types.end());
    EXPECT_EQ(board.data(PasteboardType::passwordManagerHint), std::string(PasteboardType::passwordManagerSecret));
    EXPECT_EQ(board.string(), "hunter2");
}

}  // namespace
}  // namespace pellory::platform
