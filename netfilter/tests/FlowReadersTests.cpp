// Whose flows a client of the filter is given, from its user, its groups and the group file.
#include <gtest/gtest.h>

#include "PlatformKit/testing/TemporaryHome.h"
#include "netfilter/FlowReaders.h"

#include <fstream>

namespace pellory::net {
namespace {

constexpr std::string_view systemGroups =
    "root:x:0:\n"
    "adm:x:4:syslog,alice\n"
    "# a comment\n"
    "sudo:x:27:bob\n"
    "broken line\n"
    "adm-ish:x:44:\n"
    "sudo:x:notanumber:\n"
    "users:x:100:\n";

TEST(FlowReaders, AdmAndSudoAreFoundByNameInTheGroupFile) {
    EXPECT_EQ(systemReaderGroups(systemGroups), (std::vector<gid_t>{4, 27}));
    EXPECT_EQ(systemReaderGroups(std::string_view("users:x:100:\n")), std::vector<gid_t>{});
    EXPECT_EQ(systemReaderGroups(std::string_view("")), std::vector<gid_t>{});

    platform::testing::TemporaryHome home;
    const auto file = home.path() / "group";
    std::ofstream(file) << systemGroups;
    EXPECT_EQ(systemReaderGroups(file), (std::vector<gid_t>{4, 27}));
    EXPECT_EQ(systemReaderGroups(home.path() / "missing"), std::vector<gid_t>{});
}

TEST(FlowReaders, RootAndMembersOfAdmOrSudoSeeEveryoneAndAnyOtherUserOnlyItself) {
    const std::vector<gid_t> readers{4, 27};
    struct Case {
        const char* who;
        uid_t uid;
        std::vector<gid_t> groups;
        FlowReader expected;
    };
    const Case cases[] = {
        {"root", 0, {0}, FlowReader::everyone()},
        {"root in no group", 0, {}, FlowReader::everyone()},
        {"adm as a supplementary group", 1000, {1000, 4}, FlowReader::everyone()},
        {"sudo as a supplementary group", 1001, {1001, 100, 27}, FlowReader::everyone()},
        {"adm as the primary group", 104, {4}, FlowReader::everyone()},
        {"a plain user", 1002, {1002, 100}, FlowReader::user(1002)},
        {"a user in a group named like adm", 1003, {44}, FlowReader::user(1003)},
        {"a user without groups", 1004, {}, FlowReader::user(1004)},
    };
    for (const auto& c : cases) EXPECT_EQ(readerFor(c.uid, c.groups, readers), c.expected) << c.who;
    // Without the group file, only root sees everyone.
    EXPECT_EQ(readerFor(1000, std::vector<gid_t>{4}, {}), FlowReader::user(1000));
    EXPECT_EQ(readerFor(0, std::vector<gid_t>{}, {}), FlowReader::everyone());
}

TEST(FlowReaders, AUserSeesOnlyFlowsItsUserOwns) {
    EXPECT_TRUE(FlowReader::user(1000).sees(1000u));
    EXPECT_FALSE(FlowReader::user(1000).sees(1001u));
    EXPECT_FALSE(FlowReader::user(1000).sees(0u));
    EXPECT_FALSE(FlowReader::user(1000).sees(std::nullopt));
    EXPECT_TRUE(FlowReader::everyone().sees(std::nullopt));
    EXPECT_TRUE(FlowReader::everyone().sees(1001u));
}

}  // namespace
}  // namespace pellory::net
