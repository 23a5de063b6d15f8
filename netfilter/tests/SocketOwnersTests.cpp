// Which process holds a new socket, over a scripted process table that counts what it was asked.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "netfilter/SocketOwners.h"

namespace pellory::net {
namespace {

struct Table {
    std::map<std::int32_t, std::vector<std::uint64_t>> sockets;
    std::vector<std::int32_t> asked;

    SocketOwners owners() {
        return SocketOwners(
            [this] {
                std::vector<std::int32_t> pids;
                for (const auto& [pid, inodes] : sockets) pids.push_back(pid);
                return pids;
            },
            [this](std::int32_t pid) {
                asked.push_back(pid);
                const auto found = sockets.find(pid);
                return found == sockets.end() ? std::vector<std::uint64_t>{} : found->second;
            });
    }
};

TEST(SocketOwners, TheLastOwnersAreAskedFirstAndEveryProcessWhenTheyDoNotHoldIt) {
    Table table;
    table.sockets = {{10, {1, 2}}, {20, {3}}, {30, {4, 5}}};
    auto owners = table.owners();

    EXPECT_EQ(owners.find({5}), (std::unordered_map<std::uint64_t, std::int32_t>{{5, 30}}));
    EXPECT_EQ(table.asked, (std::vector<std::int32_t>{10, 20, 30}));

    // The program that made the last connection makes the next: one process is read.
    table.sockets[30].push_back(6);
    table.asked.clear();
    EXPECT_EQ(owners.find({6}), (std::unordered_map<std::uint64_t, std::int32_t>{{6, 30}}));
    EXPECT_EQ(table.asked, (std::vector<std::int32_t>{30}));

    // Another's: the remembered one first, then the rest once each, in table order.
    table.sockets[10].push_back(7);
    table.asked.clear();
    EXPECT_EQ(owners.find({7}), (std::unordered_map<std::uint64_t, std::int32_t>{{7, 10}}));
    EXPECT_EQ(table.asked, (std::vector<std::int32_t>{30, 10}));

    // Two at once, one held by nobody any more: every process is asked, each once.
    table.sockets.erase(30);
    table.asked.clear();
    EXPECT_EQ(owners.find({3, 99}), (std::unordered_map<std::uint64_t, std::int32_t>{{3, 20}}));
    EXPECT_EQ(table.asked, (std::vector<std::int32_t>{10, 30, 20}));
    table.asked.clear();
    EXPECT_TRUE(owners.find({}).empty());
    EXPECT_TRUE(table.asked.empty());
}

TEST(SocketOwners, OnlyTheLatestOwnersAreRemembered) {
    Table table;
    for (std::int32_t pid = 1; pid <= 40; ++pid) table.sockets[pid] = {static_cast<std::uint64_t>(pid)};
    auto owners = table.owners();
    for (std::uint64_t inode = 1; inode <= 40; ++inode) owners.find({inode});
    table.asked.clear();
    owners.find({1});  // long forgotten: every remembered one is asked before the table
    ASSERT_GT(table.asked.size(), SocketOwners::remembered);
    EXPECT_EQ(table.asked[0], 40);
    EXPECT_EQ(table.asked[SocketOwners::remembered - 1], 40 - static_cast<std::int32_t>(SocketOwners::remembered) + 1);
    EXPECT_EQ(table.asked[SocketOwners::remembered], 1);
}

}  // namespace
}  // namespace pellory::net
