#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "CoreKit/bindings/BindingCoding.h"

namespace pellory {
namespace {

using Json = nlohmann::json;

TEST(JSONValueCoding, WritesBackTheSameValue) {
    struct Case {
        const char* text;
        const char* written;
    };
    const Case cases[] = {
        {"true", "true"},
        {"false", "false"},
        {"null", "null"},
        {"1", "1"},
        {"-12", "-12"},
        {"1.5", "1.5"},
        {"1.0", "1"},
        {"1e300", "1e+300"},
        {"9007199254740993", "9007199254740992"},  // beyond 53 bits: the nearest double
        {R"("true")", R"("true")"},
        {R"("é \"q\"")", R"("é \"q\"")"},
        {"[]", "[]"},
        {"{}", "{}"},
        {R"( { "z" : [ 1 , { "b" : null , "a" : [ true , "x" , {} ] } ] , "a" : { } } )",
         R"({"a":{},"z":[1,{"a":[true,"x",{}],"b":null}]})"},
    };
    for (const auto& c : cases) {
        auto value = decodeJSONValue(Json::parse(c.text));
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(encode(*value).dump(), c.written) << c.text;
    }
}

TEST(JSONValueCoding, BooleansNumbersAndStringsStayApart) {
    struct Case {
        const char* text;
        std::size_t caseIndex;
    };
    const Case cases[] = {{"true", 0},      {"1", 1},   {"0", 1},          {"2.5", 1},
                          {R"("true")", 2}, {"[0]", 3}, {R"({"a":1})", 4}, {"null", 5}};
    for (const auto& c : cases) {
        auto value = decodeJSONValue(Json::parse(c.text));
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->value.index(), c.caseIndex) << c.text;
    }
    EXPECT_TRUE(encode(*decodeJSONValue(Json::parse("true"))).is_boolean());
    EXPECT_TRUE(encode(*decodeJSONValue(Json::parse("1"))).is_number());
}

TEST(JSONValueCoding, RefusesWhatIsNoJSONValue) {
    auto binary = decodeJSONValue(Json::binary({1, 2, 3}));
    ASSERT_FALSE(binary.has_value());
    EXPECT_EQ(binary.error().description(), "Not a JSON value");

    const auto nested = [](int depth) {
        return Json::parse(std::string(static_cast<std::size_t>(depth), '[') +
                           std::string(static_cast<std::size_t>(depth), ']'));
    };
    EXPECT_TRUE(decodeJSONValue(nested(500)).has_value());
    auto deep = decodeJSONValue(nested(100000));
    ASSERT_FALSE(deep.has_value());
    EXPECT_FALSE(deep.error().description().empty());
}

}  // namespace
}  // namespace pellory
