// Every dialect against a real HTTP server on loopback: the request as it arrives, and the replies.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WaitingMainQueueDriver.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/LoopbackHTTPServer.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "ai/AIClient.h"
#include "ai/ProviderScope.h"

using namespace pellory;
using namespace pellory::ai;
using nlohmann::json;
using platform::testing::LoopbackHTTPServer;

namespace {

std::string originOf(std::string_view base) {
    const auto slash = base.find('/', std::string_view("https://").size());
    return std::string(base.substr(0, slash));
}

constexpr const char* secretKey = "sk-secret-123";

class AILoopback : public ::testing::Test {
protected:
    void SetUp() override {
        platform::mainQueue().setDriver(driver_);
        for (AIProvider p : provider::allCases()) {
            sim_.keychain().add("com.veskor.pellory", provider::keychainAccount(p), secretKey);
        }
    }
    void TearDown() override {
        answers_.queue().waitUntilIdle();
        platform::mainQueue().setDriver(nullptr);
    }

    AIClient client(AIProvider p, std::string model = "m", std::string base = {}) {
        if (base.empty() && p == AIProvider::custom) base = server_.origin() + "/v1";
        return AIClient(p, std::move(model), std::move(base), 1024, session_);
    }

    template <typename T>
    T await(std::optional<T>& slot) {
        while (!slot) {
            loop_.runUntilIdle();
            if (slot) break;
            if (!driver_->waitForTasks(std::chrono::seconds(30))) {
                ADD_FAILURE() << "No result arrived.";
                break;
            }
        }
        return slot.value_or(T{});
    }

    AIResult<std::string> ask(const AIClient& c) {
        std::optional<AIResult<std::string>> result;
        auto task = c.ask(answers_, "Explain.", "the text", [&](AIResult<std::string> r) { result = std::move(r); });
        return await(result);
    }

    platform::ManualMainLoop loop_;
    platform::testing::SimPlatform sim_;
    // The test's own answers, as an owner of requests holds them.
    platform::Answers answers_{"com.veskor.pellory.tests.ai", platform::Qos::userInitiated};
    LoopbackHTTPServer server_;
    // Every vendor's origin goes to the loopback server.
    std::shared_ptr<platform::HTTPSession> session_ = [this] {
        platform::HTTPSession::OriginMap origins;
        for (AIProvider p : provider::allCases())
            if (!provider::defaultBaseURL(p).empty()) origins[originOf(provider::defaultBaseURL(p))] = server_.origin();
        return std::make_shared<platform::HTTPSession>(std::move(origins));
    }();
    std::shared_ptr<platform::WaitingMainQueueDriver> driver_ = std::make_shared<platform::WaitingMainQueueDriver>();
};

TEST_F(AILoopback, EveryDialectSendsItsRequestAndReadsItsReply) {
    struct Case {
        AIProvider provider;
        const char* path;
        const char* reply;
    };
    const Case cases[] = {
        {AIProvider::anthropic, "/v1/messages", R"({"content":[{"type":"text","text":"Fine."}]})"},
        {AIProvider::openAI, "/v1/chat/completions", R"({"choices":[{"message":{"content":"Fine."}}]})"},
        {AIProvider::openRouter, "/api/v1/chat/completions", R"({"choices":[{"message":{"content":"Fine."}}]})"},
        {AIProvider::xAI, "/v1/chat/completions", R"({"choices":[{"message":{"content":"Fine."}}]})"},
        {AIProvider::custom, "/v1/chat/completions", R"({"choices":[{"message":{"content":"Fine."}}]})"},
        {AIProvider::gemini, "/v1beta/models/gem%2Fx:generateContent",
         R"({"candidates":[{"content":{"parts":[{"text":"Fine."}]}}]})"},
    };
    std::size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(provider::rawValue(c.provider));
        server_.enqueue({.body = c.reply});
        const std::string model = c.provider == AIProvider::gemini ? "gem/x" : "m";
        EXPECT_EQ(ask(client(c.provider, model)), "Fine.");
        ASSERT_TRUE(server_.waitForRequests(++sent));
        const auto request = server_.requests().back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, c.path);
        EXPECT_EQ(request.header("content-type"), "application/json");
        const json body = json::parse(request.body);
        const std::string prompt = "Explain.\n\n<selection>\nthe text\n</selection>";
        const std::string system(AIClient::systemPrompt);
        switch (provider::family(c.provider)) {
        case AIFamily::anthropic:
            EXPECT_EQ(request.header("x-api-key"), secretKey);
            EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
            EXPECT_EQ(request.header("anthropic-beta"), "server-side-fallback-2026-07-01");
            EXPECT_EQ(request.header("authorization"), std::nullopt);
            EXPECT_EQ(body, json({{"model", "m"},
                                  {"max_tokens", 1024},
                                  {"fallbacks", "default"},
                                  {"system", system},
                                  {"messages", {{{"role", "user"}, {"content", prompt}}}}}));
            break;
        case AIFamily::gemini:
            EXPECT_EQ(request.header("x-goog-api-key"), secretKey);
            EXPECT_EQ(request.header("authorization"), std::nullopt);
            EXPECT_EQ(body, json({{"systemInstruction", {{"parts", {{{"text", system}}}}}},
                                  {"contents", {{{"role", "user"}, {"parts", {{{"text", prompt}}}}}}},
                                  {"generationConfig", {{"maxOutputTokens", 1024}}}}));
            break;
        default:
            EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + secretKey);
            EXPECT_EQ(body,
                      json({{"model", "m"},
                            {"max_completion_tokens", 1024},
                            {"messages",
                             {{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", prompt}}}}}));
            break;
        }
    }
}

TEST_F(AILoopback, KeyIsSentAsStoredAndItsAbsenceStopsTheRequest) {
    sim_.keychain().update("com.veskor.pellory", "api-key-xAI", " spaced key ");
    server_.enqueue({.body = R"({"choices":[{"message":{"content":"ok"}}]})"});
    EXPECT_EQ(ask(client(AIProvider::xAI)), "ok");
    ASSERT_TRUE(server_.waitForRequests(1));
    EXPECT_EQ(server_.requests()[0].header("authorization"), "Bearer  spaced key ");

    for (const char* blank : {" \t ", ""}) {
        sim_.keychain().update("com.veskor.pellory", "api-key-openAI", blank);
        EXPECT_EQ(ask(client(AIProvider::openAI)), std::unexpected(AIError::noAPIKey()));
    }
    sim_.keychain().remove("com.veskor.pellory", "api-key-gemini");
    EXPECT_EQ(ask(client(AIProvider::gemini)), std::unexpected(AIError::noAPIKey()));
    EXPECT_EQ(ask(client(AIProvider::custom, "m", " ")), std::unexpected(AIError::noBaseURL()));
    EXPECT_EQ(ask(client(AIProvider::custom, "m", "http://10.0.0.1/v1")),
              std::unexpected(AIError::badBaseURL("http://10.0.0.1/v1")));
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(AILoopback, ErrorRepliesBecomeSentences) {
    struct Case {
        int status;
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {401, std::string(R"({"error":{"message":"key )") + secretKey + R"( is bad"}})",
         "The key was rejected (401). Check it in Settings › Selection."},
        {404, R"({"error":{"message":"no such model"}})",
         "Not found (404) — usually the model id or the base URL: no such model"},
        {429, "slow down", "Rate limited or out of credit (429): slow down"},
        {201, R"({"message":"created"})", "The API returned 201: created"},
        {500, "\xff\xfe\xfd", "The API returned 500: unreadable response"},
        {200, "\xff\xfe\xfd", "The model returned nothing."},
        {200, R"({"choices":[{"message":{"content":"   "}}]})", "The model returned nothing."},
    };
    platform::testing::CapturedLog log;
    for (const Case& c : cases) {
        server_.enqueue({.status = c.status, .body = c.body});
        const auto result = ask(client(AIProvider::openAI));
        ASSERT_FALSE(result) << c.status;
        EXPECT_EQ(result.error().description(), c.text);
        EXPECT_EQ(result.error().description().find(secretKey), std::string::npos);
    }
    for (const auto& record : log.records()) EXPECT_EQ(record.message.find(secretKey), std::string::npos);
}

TEST_F(AILoopback, TransportFailures) {
    const std::string tlsOrigin = "https://" + server_.origin().substr(std::string_view("http://").size());
    struct Case {
        const char* name;
        std::string base;
        std::optional<LoopbackHTTPServer::Reply> reply;
        std::string description;
    };
    const Case cases[] = {
        {"no server", "http://127.0.0.1:1/v1", std::nullopt, "Could not connect to the server."},
        // https is spoken even on loopback: a plain server cannot answer it.
        {"tls to a plain server", tlsOrigin + "/v1", std::nullopt,
         "An SSL error has occurred and a secure connection to the server cannot be made."},
        {"reply too large", server_.origin() + "/v1",
         LoopbackHTTPServer::Reply{.body = std::string(platform::HTTPSession::maximumReplySize + 1, 'x')},
         "The response was too large."},
    };
    for (const Case& c : cases) {
        if (c.reply) server_.enqueue(*c.reply);
        EXPECT_EQ(ask(client(AIProvider::custom, "m", c.base)), std::unexpected(AIError::transport(c.description)))
            << c.name;
    }
}

TEST_F(AILoopback, SlowReplyTimesOutOnTheClock) {
    server_.enqueue({.body = "{}", .held = true});
    std::optional<AIResult<std::string>> result;
    auto task = client(AIProvider::openAI).ask(answers_, "i", "t", [&](AIResult<std::string> r) { result = std::move(r); });
    ASSERT_TRUE(server_.waitForRequests(1));
    loop_.advance(std::chrono::seconds(59));
    EXPECT_FALSE(result);
    loop_.advance(std::chrono::seconds(1));
    EXPECT_EQ(await(result), std::unexpected(AIError::transport("The request timed out.")));
}

TEST_F(AILoopback, ModelListTimesOutAfterThirtySeconds) {
    server_.enqueue({.body = "{}", .held = true});
    std::optional<AIResult<std::vector<std::string>>> result;
    auto task = client(AIProvider::anthropic).listModels(answers_, [&](auto r) { result = std::move(r); });
    ASSERT_TRUE(server_.waitForRequests(1));
    loop_.advance(std::chrono::seconds(30));
    EXPECT_EQ(await(result), std::unexpected(AIError::transport("The request timed out.")));
}

TEST_F(AILoopback, CancelledTaskNeverCallsBack) {
    server_.enqueue({.body = R"({"choices":[{"message":{"content":"late"}}]})", .held = true});
    bool called = false;
    auto task = client(AIProvider::openAI).ask(answers_, "i", "t", [&](auto) { called = true; });
    ASSERT_TRUE(server_.waitForRequests(1));
    task->cancel();
    answers_.queue().waitUntilIdle();
    loop_.runUntilIdle();
    EXPECT_FALSE(called);
}

TEST_F(AILoopback, ModelListsPerDialect) {
    struct Case {
        AIProvider provider;
        const char* path;
        const char* reply;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {AIProvider::anthropic, "/v1/models", R"({"data":[{"id":"z"},{"id":"a"}]})", {"a", "z"}},
        {AIProvider::custom, "/v1/models", R"({"data":[{"id":"local"}]})", {"local"}},
        {AIProvider::gemini,
         "/v1beta/models",
         R"({"models":[{"name":"models/g","supportedGenerationMethods":["generateContent"]}]})",
         {"g"}},
        {AIProvider::openRouter, "/api/v1/models", "garbage", {}},
    };
    std::size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(provider::rawValue(c.provider));
        server_.enqueue({.body = c.reply});
        std::optional<AIResult<std::vector<std::string>>> result;
        auto task = client(c.provider).listModels(answers_, [&](auto r) { result = std::move(r); });
        EXPECT_EQ(await(result), c.ids);
        ASSERT_TRUE(server_.waitForRequests(++sent));
        const auto request = server_.requests().back();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, c.path);
        EXPECT_EQ(request.body, "");
        EXPECT_EQ(request.header("content-type"), std::nullopt);
        EXPECT_EQ(request.header("anthropic-beta"), std::nullopt);
        if (c.provider == AIProvider::anthropic) {
            EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
            EXPECT_EQ(request.header("x-api-key"), secretKey);
        } else if (c.provider == AIProvider::gemini) {
            EXPECT_EQ(request.header("x-goog-api-key"), secretKey);
        } else {
            EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + secretKey);
        }
    }
}

TEST_F(AILoopback, ConnectionTestReportsTheStartOfTheAnswer) {
    const std::string longAnswer = "  " + std::string(58, 'x') + "é" + std::string(140, 'y');
    server_.enqueue({.body = json({{"choices", {{{"message", {{"content", longAnswer}}}}}}}).dump()});
    std::optional<AIResult<std::string>> result;
    auto task = client(AIProvider::openAI).testConnection(answers_, [&](auto r) { result = std::move(r); });
    EXPECT_EQ(await(result), std::string(58, 'x') + "é" + "y");
    ASSERT_TRUE(server_.waitForRequests(1));
    EXPECT_NE(server_.requests()[0].body.find("Reply with the single word OK.\\n\\n<selection>\\nconnection test"),
              std::string::npos);

    sim_.keychain().remove("com.veskor.pellory", "api-key-openAI");
    result.reset();
    task = client(AIProvider::openAI).testConnection(answers_, [&](auto r) { result = std::move(r); });
    const auto failed = await(result);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description(), "No API key for this provider. Add one in Settings › Selection.");

    result.reset();
    task = client(AIProvider::onDevice).testConnection(answers_, [&](auto r) { result = std::move(r); });
    EXPECT_EQ(await(result),
              std::unexpected(AIError::onDevice("The on-device model is not available on this system.")));
}

// Settings closed while their requests are held: the requests still run, and what they bring
// back finds nobody to hand it to.
TEST_F(AILoopback, RequestsOfAScopeThatWentDeliverNothing) {
    const struct {
        const char* name;
        std::function<std::shared_ptr<AITask>(ProviderScope&, int&)> request;
    } cases[] = {
        {"model list", [this](ProviderScope& s, int& n) {
             return client(AIProvider::onDevice).listModels(s.answers(), [&n](auto) { ++n; });
         }},
        {"connection test", [this](ProviderScope& s, int& n) {
             return client(AIProvider::onDevice).testConnection(s.answers(), [&n](auto) { ++n; });
         }},
    };
    for (const auto& c : cases) {
        int delivered = 0;
        platform::testing::ManualWork work;
        auto scope = std::make_unique<ProviderScope>();
        scope->track(c.request(*scope, delivered));
        EXPECT_EQ(work.pending(), 1u) << c.name;
        scope.reset();
        work.runAll();
        loop_.runUntilIdle();
        EXPECT_EQ(delivered, 0) << c.name;
    }
}

TEST_F(AILoopback, ResultsForAnEarlierProviderAreDropped) {
    ProviderScope scope;
    int delivered = 0;
    // Finished, but still waiting on the main queue when the provider changes.
    server_.enqueue({.body = R"({"data":[{"id":"a"}]})"});
    scope.track(client(AIProvider::openAI).listModels(scope.answers(), [&](auto) { ++delivered; }));
    ASSERT_TRUE(server_.waitForRequests(1));
    scope.answers().queue().waitUntilIdle();
    scope.providerChanged();
    loop_.runUntilIdle();
    EXPECT_EQ(delivered, 0);

    // Still in flight when the provider changes.
    server_.enqueue({.body = R"({"choices":[{"message":{"content":"OK"}}]})", .held = true});
    scope.track(
        client(AIProvider::openAI).testConnection(scope.answers(), [&](auto) { ++delivered; }));
    ASSERT_TRUE(server_.waitForRequests(2));
    scope.providerChanged();
    server_.release();
    scope.answers().queue().waitUntilIdle();
    loop_.runUntilIdle();
    EXPECT_EQ(delivered, 0);

    // The current provider's result arrives.
    server_.enqueue({.body = R"({"data":[{"id":"b"}]})"});
    std::optional<AIResult<std::vector<std::string>>> result;
    scope.track(client(AIProvider::xAI).listModels(scope.answers(), [&](auto r) { result = r; }));
    EXPECT_EQ(await(result), std::vector<std::string>{"b"});
}

}  // namespace
