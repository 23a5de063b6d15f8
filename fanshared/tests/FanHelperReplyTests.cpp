// The fan helper's records and the program's request: JSON both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "PlatformKit/foundation/Date.h"
#include "fanshared/FanHelperIdentity.h"
#include "fanshared/FanHelperReply.h"

using namespace pellory;
using namespace pellory::FanHelperReply;
using nlohmann::json;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

platform::WallTime at2001(double seconds) { return platform::dates::fromSecondsSince2001(seconds); }

Status sampleStatus() {
    Status status;
    status.state = Status::State::boosting;
    status.controlling = true;
    status.request = FanRequest{0.5, false};
    status.fans = {{0, 2400.5, 1200, 6000, 3600, 1},
                   {1, 2000, 1000, 5000, 2100, std::nullopt},
                   {2, 1800, 0, 2600, 900, 2, true, true},
                   {3, 1800, 300, 2600, 900, 2, false, true}};
    status.hottestDie = 71.25;
    status.sensorCount = 8;
    status.reason = FanReason::reclaiming;
    status.clients = 1;
    status.setByPellory = std::vector<std::int64_t>{0, 1};
    status.lastRelease = FanRelease{
        FanReason::fanFault, at2001(788918400.5), {0, 1}, {{0, 1799.5, 2e9, std::nullopt}, {1, 3000, 2999.4, 0}}, 2};
    return status;
}

json parsed(const std::string& bytes) { return json::parse(bytes); }

}  // namespace

TEST(FanHelperReply, EveryRecordRoundTrips) {
    const Status status = sampleStatus();
    EXPECT_EQ(decode<Status>(encode(status)), status);
    EXPECT_EQ(decode<Status>(encode(Status{})), Status{});
    const Hello hello{1, "ab12", "1.4.2"};
    EXPECT_EQ(decode<Hello>(encode(hello)), hello);
    EXPECT_EQ(decode<Hello>(encode(Hello{1, std::nullopt, ""})), (Hello{1, std::nullopt, ""}));
    const ApplyResult apply{false, FanReason::anotherApp, status};
    EXPECT_EQ(decode<ApplyResult>(encode(apply)), apply);
    const ReleaseResult release{true, {0, 2}, std::nullopt, status, std::vector<std::int64_t>{3}};
    EXPECT_EQ(decode<ReleaseResult>(encode(release)), release);
    const ReleaseResult bare{false, {}, FanReason::safeHold, Status{}, std::nullopt};
    EXPECT_EQ(decode<ReleaseResult>(encode(bare)), bare);
    EXPECT_EQ(decode<FanRelease>(encode(*status.lastRelease)), *status.lastRelease);
    for (const auto& call : {FanHelperCall{FanHelperSelector::hello}, FanHelperCall::apply(FanRequest::max()),
                             FanHelperCall::apply({0.25, false}), FanHelperCall{FanHelperSelector::exitForUpdate}})
        EXPECT_EQ(decode<FanHelperCall>(encode(call)), call) << encode(call);
}

TEST(FanHelperReply, KeysAbsentFieldsAndDates) {
    const json object = parsed(encode(sampleStatus()));
    EXPECT_EQ(object["request"], json::parse(R"({"level":0.5,"max":false})"));
    EXPECT_EQ(object["lastRelease"]["at"], 788918400.5);  // seconds since 2001-01-01 UTC
    EXPECT_EQ(object["fans"][1].count("mode"), 0u);
    // Derived limits are named only where they are, so older records read as measured.
    EXPECT_EQ(object["fans"][0].count("maximumDerived"), 0u);
    EXPECT_EQ(object["fans"][3]["maximumDerived"], true);
    EXPECT_EQ(object["fans"][3].count("minimumDerived"), 0u);
    EXPECT_EQ(decode<FanReading>(R"({"index":0,"actual":1,"minimum":1,"maximum":2,"target":3})")->maximumDerived,
              false);
    EXPECT_FALSE(decode<FanReading>(R"({"index":0,"actual":1,"minimum":1,"maximum":2,"target":3,"minimumDerived":1})"));
    EXPECT_EQ(object["lastRelease"]["readings"][0].count("mode"), 0u);

    const json bare = parsed(encode(Status{}));
    for (const char* key : {"request", "hottestDie", "reason", "setByPellory", "lastRelease"})
        EXPECT_EQ(bare.count(key), 0u) << key;
    EXPECT_EQ(bare.size(), 7u);
    EXPECT_EQ(encode(Hello{1, std::nullopt, "7"}), R"({"protocolVersion":1,"build":"7"})");
    EXPECT_EQ(encode(FanHelperCall::apply({0.5, false})), R"({"selector":"apply","level":0.5,"max":false})");
    EXPECT_EQ(encode(FanHelperCall{FanHelperSelector::releaseUnrecordedFans}),
              R"({"selector":"releaseUnrecordedFans"})");

    // The reference date is 1970 + 978307200 s; one second after it is 1.
    EXPECT_EQ(
        parsed(encode(FanRelease{std::nullopt, platform::WallTime(std::chrono::seconds(978307201)), {}, {}, 0}))["at"],
        1.0);
    EXPECT_EQ(encode(Hello{1, std::string("\xFF"), "1"}), "");  // not UTF-8: nothing, which no decoder takes
    EXPECT_FALSE(decode<Hello>(""));
}

TEST(FanHelperReply, NonFiniteNumbersTravelAsTexts) {
    Status status;
    status.hottestDie = inf;
    status.fans = {{0, -inf, std::nan(""), 6000, inf, std::nullopt}};
    const json object = parsed(encode(status));
    EXPECT_EQ(object["hottestDie"], "Infinity");
    EXPECT_EQ(object["fans"][0]["actual"], "-Infinity");
    EXPECT_EQ(object["fans"][0]["minimum"], "NaN");
    auto back = decode<Status>(encode(status));
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(back->hottestDie, inf);
    EXPECT_EQ(back->fans[0].actual, -inf);
    EXPECT_TRUE(std::isnan(back->fans[0].minimum));
    EXPECT_EQ(back->fans[0].target, inf);
    EXPECT_FALSE(decode<FanReading>(R"({"index":0,"actual":"Inf","minimum":1,"maximum":2,"target":3})"));
}

TEST(FanHelperReply, UnknownStatesAndReasonsReadAsUnknown) {
    json object = parsed(encode(sampleStatus()));
    object["state"] = "hovering";
    object["reason"] = "solarFlare";
    object["extra"] = {1, 2};  // unknown keys are ignored
    auto status = decode<Status>(object.dump());
    ASSERT_TRUE(status) << status.error().description();
    EXPECT_EQ(status->state, Status::State::unknown);
    EXPECT_EQ(status->reason, FanReason::unknown);
    EXPECT_EQ(state("hovering"), std::nullopt);
    EXPECT_EQ(fanReason("solarFlare"), std::nullopt);
    EXPECT_EQ(fanReason("journalFailed"), FanReason::journalFailed);
    for (int i = 0; i <= static_cast<int>(FanReason::unknown); ++i)
        EXPECT_EQ(fanReason(rawValue(static_cast<FanReason>(i))), static_cast<FanReason>(i));

    object["reason"] = nullptr;  // null is absent
    object.erase("setByPellory");
    status = decode<Status>(object.dump());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->reason, std::nullopt);
    EXPECT_EQ(status->setByPellory, std::nullopt);
}

TEST(FanHelperReply, MalformedRecordsFailWhole) {
    const json good = parsed(encode(sampleStatus()));
    struct Case {
        const char* what;
        std::function<void(json&)> change;
    } cases[] = {
        {"no sensorCount", [](json& o) { o.erase("sensorCount"); }},
        {"null controlling", [](json& o) { o["controlling"] = nullptr; }},
        {"text clients", [](json& o) { o["clients"] = "1"; }},
        {"fractional sensorCount", [](json& o) { o["sensorCount"] = 2.5; }},
        {"state not text", [](json& o) { o["state"] = 3; }},
        {"fans not a list", [](json& o) { o["fans"] = json::object(); }},
        {"fan without target", [](json& o) { o["fans"][0].erase("target"); }},
        {"fan mode fractional", [](json& o) { o["fans"][0]["mode"] = 1.5; }},
        {"setByPellory of texts", [](json& o) { o["setByPellory"] = {"0"}; }},
        {"release without at", [](json& o) { o["lastRelease"].erase("at"); }},
        {"release at infinity", [](json& o) { o["lastRelease"]["at"] = "Infinity"; }},
        {"request NaN",
         [](json& o) {
             o["request"] = {{"level", "NaN"}, {"max", false}};
         }},
        {"reason not text", [](json& o) { o["reason"] = 4; }},
    };
    for (const auto& c : cases) {
        json object = good;
        c.change(object);
        EXPECT_FALSE(decode<Status>(object.dump())) << c.what;
    }
    for (const char* bytes : {"", "[]", "null", "{", R"({"protocol":1,"build":"1"})"})
        EXPECT_FALSE(decode<Hello>(bytes)) << bytes;
    EXPECT_FALSE(decode<ApplyResult>(R"({"accepted":true})"));
    EXPECT_FALSE(decode<FanHelperCall>(R"({"selector":"spin"})"));
    EXPECT_FALSE(decode<FanHelperCall>(R"({"selector":"apply","level":1})"));
    EXPECT_EQ(decode<FanHelperCall>(R"({"selector":"spin"})").error().description(),
              "The fan helper has no call named \"spin\".");
}

TEST(FanRequest, DecodingClampsAndMaxWins) {
    struct Case {
        const char* json;
        std::optional<FanRequest> request;
    } cases[] = {
        {R"({"level":0.4,"max":true})", FanRequest::max()},
        {R"({"level":-0.2,"max":false})", FanRequest{0, false}},
        {R"({"level":1.7,"max":false})", FanRequest{1, false}},
        {R"({"level":0.25,"max":false})", FanRequest{0.25, false}},
        {R"({"level":"Infinity","max":true})", FanRequest::max()},
        {R"({"level":"NaN","max":false})", std::nullopt},
        {R"({"level":"-Infinity","max":false})", std::nullopt},
        {R"({"max":true})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto request = decode<FanRequest>(c.json);
        EXPECT_EQ(request ? std::optional(*request) : std::nullopt, c.request) << c.json;
    }
    EXPECT_EQ(decode<FanRequest>(R"({"level":"NaN","max":false})").error().description(),
              "A boost level must be a number");
    EXPECT_EQ(FanRequest::make(0.4, true), FanRequest::max());
    EXPECT_EQ(FanRequest::make(NAN, false), std::nullopt);
    EXPECT_EQ(FanRequest::make(-inf, false), std::nullopt);
    EXPECT_EQ(FanRequest::make(-0.0, false), (FanRequest{0, false}));
    EXPECT_EQ(FanRequest::make(2, false), (FanRequest{1, false}));
}

TEST(FanRequest, MaxRanksAboveAPlainRequestOfTheSameLevel) {
    EXPECT_LT((FanRequest{1.0, false}), FanRequest::max());
    EXPECT_LT((FanRequest{0.25, true}), (FanRequest{0.5, false}));
    EXPECT_FALSE((FanRequest{0.5, false}) < (FanRequest{0.5, false}));
    EXPECT_EQ((FanRequest{0.5, false}), (FanRequest{0.5, false}));
    EXPECT_NE((FanRequest{0.5, false}), (FanRequest{0.5, true}));
}

TEST(FanRelease, Summaries) {
    const FanRelease release = *sampleStatus().lastRelease;
    EXPECT_EQ(release.readings[0].summary(), "fan 0 target 1800 actual \u2013 mode \u2013");
    EXPECT_EQ(release.readingsSummary(),
              "fan 0 target 1800 actual \u2013 mode \u2013; fan 1 target 3000 actual 2999 mode 0");
    EXPECT_EQ((FanReleaseReading{1, -2.5, NAN, -1}).summary(), "fan 1 target -3 actual \u2013 mode -1");
    EXPECT_EQ((FanReleaseReading{2, 999999999.4, -1e9, 3}).summary(), "fan 2 target 999999999 actual \u2013 mode 3");
    EXPECT_EQ(FanRelease{}.readingsSummary(), "");
    EXPECT_EQ(release.reasonName(), "fanFault");
    EXPECT_EQ(FanRelease{}.reasonName(), "asked");
}

TEST(FanHelperIdentity, NamesAndRequirements) {
    EXPECT_EQ(FanHelperIdentity::socketPath, "/run/pellory/fanhelper.sock");
    EXPECT_EQ(FanHelperIdentity::executableName, "PelloryFanHelper");
    EXPECT_EQ(FanHelperIdentity::helperRequirement(std::nullopt), std::nullopt);
    EXPECT_EQ(FanHelperIdentity::helperRequirement("lowercase!"), std::nullopt);
    const auto helper = FanHelperIdentity::helperRequirement("ABCDE12345");
    ASSERT_TRUE(helper);
    EXPECT_NE(helper->find("com.veskor.pellory.fanhelper"), std::string::npos);
    const auto client = FanHelperIdentity::clientRequirement("ABCDE12345", "1.2");
    ASSERT_TRUE(client);
    EXPECT_NE(client->find("com.veskor.pellory"), std::string::npos);
    EXPECT_EQ(client->find("fanhelper"), std::string::npos);
    EXPECT_EQ(FanHelperIdentity::clientRequirement("ABCDE12345", "1.x"), std::nullopt);
}
