// What is sent and what is read back, without the network.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/AIClient.h"

using namespace pellory::ai;
using nlohmann::json;

TEST(AIClientRequest, Endpoints) {
    struct Case {
        AIProvider provider;
        const char* model;
        const char* base;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {AIProvider::custom, "m", "https://gw.example/v1/", "https://gw.example/v1/chat/completions"},
        {AIProvider::custom, "m", "https://gw.example/v1", "https://gw.example/v1/chat/completions"},
        {AIProvider::custom, "m", "https://gw.example/v1//", "https://gw.example/v1//chat/completions"},
        {AIProvider::custom, "m", "http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1/chat/completions"},
        {AIProvider::custom, "m", "http://localhost/v1", "http://localhost/v1/chat/completions"},
        {AIProvider::custom, "m", "http://[::1]:9/v1", "http://[::1]:9/v1/chat/completions"},
        // Keys never travel in the clear to another machine.
        {AIProvider::custom, "m", "http://gw.example/v1", std::nullopt},
        {AIProvider::custom, "m", "http://127.0.0.2/v1", std::nullopt},
        {AIProvider::custom, "m", "ftp://gw.example/v1", std::nullopt},
        {AIProvider::custom, "m", "gw.example/v1", std::nullopt},
        {AIProvider::custom, "m", "https://gw.example/v1?x=1", std::nullopt},
        {AIProvider::anthropic, "m", "https://api.anthropic.com", "https://api.anthropic.com/v1/messages"},
        {AIProvider::gemini, "gemini-2.5-pro", "https://g.example/v1beta",
         "https://g.example/v1beta/models/gemini-2.5-pro:generateContent"},
        {AIProvider::gemini, "", "https://g.example/v1beta", "https://g.example/v1beta/models/:generateContent"},
        // The model id is one path segment: it cannot climb to another endpoint or add a query.
        {AIProvider::gemini, "../../files/x?alt=1", "https://g.example/v1beta",
         "https://g.example/v1beta/models/..%2F..%2Ffiles%2Fx%3Falt%3D1:generateContent"},
        {AIProvider::onDevice, "m", "https://x.example", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AIClient::endpoint(c.provider, c.model, c.base), c.url) << c.base << " " << c.model;
    }
    EXPECT_EQ(AIClient::modelsEndpoint(AIProvider::anthropic, "https://a.example"), "https://a.example/v1/models");
    EXPECT_EQ(AIClient::modelsEndpoint(AIProvider::custom, "https://gw.example/v1/"), "https://gw.example/v1/models");
    EXPECT_EQ(AIClient::modelsEndpoint(AIProvider::custom, "http://gw.example/v1"), std::nullopt);
    EXPECT_EQ(AIClient::modelsEndpoint(AIProvider::onDevice, "https://a.example"), std::nullopt);
}

TEST(AIClientRequest, InitialiserTakesBaseOnlyForCustom) {
    EXPECT_EQ(AIClient(AIProvider::openAI, "", "https://evil.example", 1024).baseURL(), "https://api.openai.com/v1");
    EXPECT_EQ(AIClient(AIProvider::custom, "", " \thttps://gw.example/v1\t ", 1024).baseURL(), "https://gw.example/v1");
    EXPECT_EQ(AIClient(AIProvider::custom, "", "https://gw.example/v1\n", 1024).baseURL(), "https://gw.example/v1\n");
    EXPECT_EQ(AIClient(AIProvider::anthropic, "", "", 1024).model(), "claude-opus-5");
    EXPECT_EQ(AIClient(AIProvider::openRouter, "", "", 1024).model(), "");
}

TEST(AIClientRequest, BadBaseURLKeepsTheTextAsGiven) {
    auto built = AIClient::request(AIProvider::custom, "m", "http://gw.example/v1/", "k", 1024, "i", "t");
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().description(), "That base URL cannot be used: http://gw.example/v1/");
}

TEST(AIClientRequest, BodyCarriesNonUTF8SelectionAsReplacement) {
    auto built = AIClient::request(AIProvider::custom, "m", "https://gw.example/v1", "k", 1024, "i",
                                   "a\xff"
                                   "b");
    ASSERT_TRUE(built);
    const json body = json::parse(built->body);
    EXPECT_EQ(body["messages"][1]["content"],
              "i\n\n<selection>\na\xEF\xBF\xBD"
              "b\n</selection>");
}

TEST(AIClientReply, Answers) {
    struct Case {
        const char* name;
        AIFamily family;
        std::string body;
        AIResult<std::string> expected;
    };
    const Case cases[] = {
        {"anthropic two text blocks", AIFamily::anthropic,
         R"({"content":[{"type":"text","text":"one"},{"type":"tool_use","text":"x"},{"type":"text"},{"type":"text","text":"two"}]})",
         "one\ntwo"},
        {"anthropic refusal without details", AIFamily::anthropic, R"({"stop_reason":"refusal"})",
         std::unexpected(AIError::refused(""))},
        {"anthropic refusal explained", AIFamily::anthropic,
         R"({"stop_reason":"refusal","stop_details":{"explanation":"No."}})", std::unexpected(AIError::refused("No."))},
        {"anthropic content of wrong type", AIFamily::anthropic, R"({"content":"hello"})",
         std::unexpected(AIError::emptyResponse())},
        {"openai string", AIFamily::openAICompatible, R"({"choices":[{"message":{"content":"  hi \n"}}]})", "hi"},
        {"openai parts", AIFamily::openAICompatible,
         R"({"choices":[{"message":{"content":[{"text":"a"},{"x":1},{"text":"b"}]}}]})", "ab"},
        {"openai no choices", AIFamily::openAICompatible, R"({"choices":[]})",
         std::unexpected(AIError::emptyResponse())},
        {"openai null content", AIFamily::openAICompatible, R"({"choices":[{"message":{"content":null}}]})",
         std::unexpected(AIError::emptyResponse())},
        {"gemini parts", AIFamily::gemini, R"({"candidates":[{"content":{"parts":[{"text":"x"},{"text":"y"}]}}]})",
         "xy"},
        {"gemini blocked", AIFamily::gemini, R"({"promptFeedback":{"blockReason":"SAFETY"}})",
         std::unexpected(AIError::refused("Blocked: SAFETY"))},
        {"only white space", AIFamily::openAICompatible, R"({"choices":[{"message":{"content":" \n\t "}}]})",
         std::unexpected(AIError::emptyResponse())},
        {"not json", AIFamily::gemini, "<html>", std::unexpected(AIError::emptyResponse())},
        {"not an object", AIFamily::anthropic, "[1]", std::unexpected(AIError::emptyResponse())},
        {"not utf-8", AIFamily::openAICompatible, "{\"choices\":[{\"message\":{\"content\":\"\xff\"}}]}",
         std::unexpected(AIError::emptyResponse())},
        {"on-device", AIFamily::onDevice, "{}",
         std::unexpected(AIError::onDevice("The on-device model does not answer over HTTP."))},
    };
    for (const Case& c : cases) EXPECT_EQ(AIClient::answer(c.body, c.family), c.expected) << c.name;
    EXPECT_EQ(AIError::refused("").description(), "The model declined to answer that.");
}

TEST(AIClientReply, ErrorMessages) {
    const std::string letters(300, 'a');
    // 199 letters then a two-byte character that straddles the 200-byte limit.
    const std::string straddling = std::string(199, 'b') + "\xC3\xA9" + "tail";
    struct Case {
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {R"({"error":{"message":"bad model","status":"NOT_FOUND"}})", "bad model"},
        {R"({"error":{"status":"PERMISSION_DENIED"}})", "PERMISSION_DENIED"},
        {R"({"error":"flat","message":"top"})", "top"},
        {R"({"message":"top"})", "top"},
        {"plain text", "plain text"},
        {"", ""},
        {letters, letters.substr(0, 200)},
        {straddling, std::string(199, 'b')},
        {"\xff\xfe not text", "unreadable response"},
    };
    for (const Case& c : cases) EXPECT_EQ(AIClient::errorMessage(c.body), c.message) << c.body;
}

TEST(AIClientReply, HTTPErrorTexts) {
    struct Case {
        long status;
        const char* text;
    };
    const Case cases[] = {
        {401, "The key was rejected (401). Check it in Settings › Selection."},
        {403, "The key was rejected (403). Check it in Settings › Selection."},
        {404, "Not found (404) — usually the model id or the base URL: m"},
        {429, "Rate limited or out of credit (429): m"},
        {201, "The API returned 201: m"},
        {0, "The API returned 0: m"},
    };
    for (const Case& c : cases) EXPECT_EQ(AIError::http(c.status, "m").description(), c.text);
}

TEST(AIClientReply, ModelLists) {
    struct Case {
        AIFamily family;
        std::string body;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {AIFamily::anthropic,
         R"({"data":[{"id":"b"},{"x":1},{"id":"a"},{"id":"B"},{"id":"a"}]})",
         {"B", "a", "a", "b"}},
        {AIFamily::openAICompatible, R"({"data":{"id":"a"}})", {}},
        {AIFamily::openAICompatible, "not json", {}},
        {AIFamily::gemini,
         R"({"models":[{"name":"models/gemini-pro","supportedGenerationMethods":["generateContent"]},
                       {"name":"models/embed","supportedGenerationMethods":["embedContent"]},
                       {"name":"plain","supportedGenerationMethods":["countTokens","generateContent"]},
                       {"name":"models/mixed","supportedGenerationMethods":["generateContent",1]}]})",
         {"gemini-pro", "plain"}},
        {AIFamily::onDevice, R"({"data":[{"id":"a"}]})", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(AIClient::models(c.body, c.family), c.ids) << c.body;
}
