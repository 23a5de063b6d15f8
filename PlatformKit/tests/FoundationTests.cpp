#include <gtest/gtest.h>

#include <chrono>
#include <unordered_set>

#include "PlatformKit/foundation/Date.h"
#include "PlatformKit/foundation/Environment.h"
#include "PlatformKit/foundation/UUID.h"
#include "PlatformKit/testing/ScopedEnvironment.h"

namespace pellory::platform {
namespace {

using namespace std::chrono_literals;

TEST(FoundationUUIDTest, ParsesOnlyTheCanonicalForm) {
    const std::array<std::uint8_t, 16> expected{0x12, 0x3E, 0x45, 0x67, 0xE8, 0x9B, 0x12, 0xD3,
                                                0xA4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00};
    for (const char* good : {"123e4567-e89b-12d3-a456-426614174000", "123E4567-E89B-12D3-A456-426614174000",
                             "123e4567-E89B-12d3-A456-426614174000"}) {
        auto parsed = UUID::parse(good);
        ASSERT_TRUE(parsed) << good;
        EXPECT_EQ(parsed->bytes(), expected);
        EXPECT_EQ(parsed->uuidString(), "123E4567-E89B-12D3-A456-426614174000");
    }
    for (const char* bad : {"", "123e4567-e89b-12d3-a456-42661417400", "123e4567-e89b-12d3-a456-4266141740000",
                            "123e4567e89b12d3a456426614174000", "{123e4567-e89b-12d3-a456-426614174000}",
                            "123e4567-e89b-12d3-a456_426614174000", "123e456-7e89b-12d3-a456-426614174000",
                            "g23e4567-e89b-12d3-a456-426614174000", "123e4567-e89b-12d3-a456-42661417400 ",
                            "+23e4567-e89b-12d3-a456-426614174000"})
        EXPECT_FALSE(UUID::parse(bad)) << bad;
    EXPECT_EQ(UUID().uuidString(), "00000000-0000-0000-0000-000000000000");
}

TEST(FoundationUUIDTest, RandomIsVersionFourAndRoundTrips) {
    std::unordered_set<UUID> seen;
    for (int i = 0; i < 64; ++i) {
        const UUID id = UUID::random();
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        EXPECT_EQ(id.bytes()[8] >> 6, 2);
        EXPECT_EQ(UUID::parse(id.uuidString()), id);
        EXPECT_EQ(UUID::parse(id.uuidString())->hash(), id.hash());
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(FoundationDateTest, ConvertsBetweenTheReferenceDates) {
    const WallTime reference = dates::fromSecondsSince1970(978307200);
    EXPECT_EQ(dates::fromSecondsSince2001(0), reference);
    EXPECT_EQ(dates::secondsSince2001(reference), 0.0);
    EXPECT_EQ(dates::iso8601(reference), "2001-01-01T00:00:00Z");
    EXPECT_EQ(dates::secondsSince1970(dates::fromSecondsSince2001(-1.5)), 978307198.5);
    EXPECT_EQ(dates::iso8601(WallTime{} - 500ms), "1969-12-31T23:59:59Z");
    EXPECT_EQ(dates::iso8601(dates::fromSecondsSince1970(1797081015.75)), "2026-12-12T13:10:15Z");
}

TEST(FoundationDateTest, ParsesTheInternetForm) {
    const WallTime base = dates::fromSecondsSince1970(1797081015);  // 2026-12-12T13:10:15Z
    struct Case {
        const char* text;
        std::optional<WallTime> expected;
    };
    const Case cases[] = {
        {"2026-12-12T13:10:15Z", base},
        {"2026-12-12T13:10:15.5Z", base + 500ms},
        {"2026-12-12T13:10:15.123456789123Z", base + 123456789ns},
        {"2026-12-12T15:10:15+02:00", base},
        {"2026-12-12T07:40:15-05:30", base},
        {"2000-02-29T00:00:00Z", dates::fromSecondsSince1970(951782400)},
        {"1969-12-31T23:59:59Z", WallTime{} - 1s},
        {"2026-02-29T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-12-12T24:00:00Z", std::nullopt},
        {"2026-12-12T13:60:00Z", std::nullopt},
        {"2026-12-12 13:10:15Z", std::nullopt},
        {"2026-12-12T13:10:15", std::nullopt},
        {"2026-12-12T13:10:15.Z", std::nullopt},
        {"2026-12-12T13:10:15+2:00", std::nullopt},
        {"2026-12-12T13:10:15+0200", std::nullopt},
        {"2026-12-12T13:10:15Z ", std::nullopt},
        {"26-12-12T13:10:15Z", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt},  // beyond what a WallTime holds
    };
    for (const auto& c : cases) EXPECT_EQ(dates::parseISO8601(c.text), c.expected) << c.text;

    for (const char* text : {"2026-12-12T13:10:15Z", "1999-12-31T23:59:59Z", "2001-01-01T00:00:00Z"})
        EXPECT_EQ(dates::iso8601(*dates::parseISO8601(text)), text);
}

}  // namespace
}  // namespace pellory::platform

namespace pellory::platform {
namespace {

TEST(EnvironmentTest, UnsetEmptyAndSetAreThreeStatesAndAnExistingValueCanBeKept) {
    testing::ScopedEnvironment scoped({{"PELLORY_TEST_VARIABLE", std::nullopt}});
    EXPECT_EQ(environmentVariable("PELLORY_TEST_VARIABLE"), std::nullopt);
    EXPECT_FALSE(hasEnvironmentVariable("PELLORY_TEST_VARIABLE"));
    scoped.set("PELLORY_TEST_VARIABLE", "");
    EXPECT_EQ(environmentVariable("PELLORY_TEST_VARIABLE"), std::optional<std::string>(""));
    EXPECT_FALSE(hasEnvironmentVariable("PELLORY_TEST_VARIABLE"));
    setEnvironmentVariable("PELLORY_TEST_VARIABLE", "first");
    setEnvironmentVariable("PELLORY_TEST_VARIABLE", "second", false);
    EXPECT_EQ(environmentVariable("PELLORY_TEST_VARIABLE"), std::optional<std::string>("first"));
    EXPECT_TRUE(hasEnvironmentVariable("PELLORY_TEST_VARIABLE"));
}

}  // namespace
}  // namespace pellory::platform
