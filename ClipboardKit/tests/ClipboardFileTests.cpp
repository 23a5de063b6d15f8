#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "ClipboardKit/ClipboardFile.h"

namespace pellory {
namespace {

using namespace std::chrono;
using Json = nlohmann::json;

constexpr const char* idA = "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3";

TEST(ClipboardFile, WritesCompactObjectsWithUpperCaseIdsAndReferenceDates) {
    ClipboardItem plain{*platform::UUID::parse("0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3"),
                        "hello",
                        platform::WallTime{} + seconds(978307200) + milliseconds(1500),
                        std::nullopt,
                        std::nullopt,
                        false};
    ClipboardItem sourced{platform::UUID::random(),          "x",      platform::WallTime{} + seconds(978307200 + 60),
                          std::string("org.example.editor"), "Editor", true};
    const std::string written = ClipboardFile::encode({plain, sourced});
    EXPECT_EQ(written.find('\n'), std::string::npos);
    const std::string start = std::string("[{\"id\":\"") + idA + "\",\"text\":\"hello\",\"copiedAt\":1.5,";
    EXPECT_EQ(written.substr(0, start.size()), start);
    const Json document = Json::parse(written);
    ASSERT_EQ(document.size(), 2u);
    EXPECT_FALSE(document[0].contains("sourceBundleID")) << "absent sources are left out";
    EXPECT_FALSE(document[0].contains("sourceAppName"));
    EXPECT_EQ(document[0]["isPinned"], false);
    EXPECT_EQ(document[1]["copiedAt"], 60.0);
    EXPECT_EQ(document[1]["sourceBundleID"], "org.example.editor");
    EXPECT_EQ(document[1]["sourceAppName"], "Editor");

    const auto read = ClipboardFile::decode(written);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->items, (std::vector<ClipboardItem>{plain, sourced}));
    EXPECT_EQ(read->rejected, 0u);
}

TEST(ClipboardFile, ReadsEachElementOnItsOwn) {
    const std::string good = std::string(R"({"id":")") + idA + R"(","text":"t","copiedAt":1})";
    struct Case {
        const char* name;
        std::string element;
        bool decodes;
    };
    const Case cases[] = {
        {"required keys only", good, true},
        {"lower-case id", R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3","text":"t","copiedAt":1})", true},
        {"unknown keys are ignored",
         std::string(R"({"id":")") + idA + R"(","text":"t","copiedAt":1,"colour":[1,2],"x":null})", true},
        {"null optionals",
         std::string(R"({"id":")") + idA +
             R"(","text":"t","copiedAt":1,"sourceBundleID":null,"sourceAppName":null,"isPinned":null})",
         true},
        {"no copiedAt", std::string(R"({"id":")") + idA + R"(","text":"t"})", false},
        {"no id", R"({"text":"t","copiedAt":1})", false},
        {"no text", std::string(R"({"id":")") + idA + R"(","copiedAt":1})", false},
        {"id not a UUID", R"({"id":"nope","text":"t","copiedAt":1})", false},
        {"copiedAt a string", std::string(R"({"id":")") + idA + R"(","text":"t","copiedAt":"1"})", false},
        {"text a number", std::string(R"({"id":")") + idA + R"(","text":1,"copiedAt":1})", false},
        {"isPinned a number", std::string(R"({"id":")") + idA + R"(","text":"t","copiedAt":1,"isPinned":1})", false},
        {"source a number", std::string(R"({"id":")") + idA + R"(","text":"t","copiedAt":1,"sourceAppName":2})", false},
        {"not an object", "[1]", false},
    };
    for (const auto& c : cases) {
        const auto read = ClipboardFile::decode("[" + good + "," + c.element + "]");
        ASSERT_TRUE(read.has_value()) << c.name;
        EXPECT_EQ(read->items.size(), c.decodes ? 2u : 1u) << c.name;
        EXPECT_EQ(read->rejected, c.decodes ? 0u : 1u) << c.name;
    }
}

TEST(ClipboardFile, OptionalKeysDefault) {
    const auto read = ClipboardFile::decode(std::string(R"([{"id":")") + idA + R"(","text":"t","copiedAt":-2.25}])");
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->items.size(), 1u);
    const auto& i = read->items[0];
    EXPECT_FALSE(i.isPinned);
    EXPECT_EQ(i.sourceBundleID, std::nullopt);
    EXPECT_EQ(i.sourceAppName, std::nullopt);
    EXPECT_EQ(i.copiedAt, platform::WallTime{} + seconds(978307200) - milliseconds(2250));
}

TEST(ClipboardFile, WholeFileFailures) {
    for (const std::string bytes : {"", "{", "{}", "\"text\"", "[1,", "\xff"})
        EXPECT_FALSE(ClipboardFile::decode(bytes).has_value()) << testing::PrintToString(bytes);
    const auto empty = ClipboardFile::decode("[]");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->items.empty());
}

}  // namespace
}  // namespace pellory
