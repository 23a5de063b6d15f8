#pragma once
// One Ask AI or Translate request, a model list or a connection test, sent to an AI provider.
// A client is a small value built afresh from the settings for each request; the key is read from
// the keychain when the request starts and kept no longer. The asynchronous forms run through the
// owner's Answers and call back on the main queue while it lives, unless the task was cancelled
// first.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/net/HTTPSession.h"
#include "ai/AIError.h"
#include "ai/AIProvider.h"

namespace pellory::ai {

class AITask {
public:
    void cancel();
    bool isCancelled() const { return cancellation_.isCancelled(); }
    platform::HTTPCancellation& cancellation() { return cancellation_; }

private:
    platform::HTTPCancellation cancellation_;
};

class AIClient {
public:
    static constexpr std::string_view systemPrompt =
        "You are answering about a fragment of text the user has selected on their screen. Be brief and concrete: "
        "a few sentences at most, no preamble, no restating the question. Plain text only — the answer is shown in "
        "a small popup, not a document.";
    static constexpr std::string_view testInstruction = "Reply with the single word OK.";
    static constexpr std::string_view testText = "connection test";

    AIClient(AIProvider provider, std::string model, std::string baseURL, int maxTokens,
             std::shared_ptr<platform::HTTPSession> session = platform::HTTPSession::shared());

    AIProvider provider() const { return provider_; }
    const std::string& model() const { return model_; }
    const std::string& baseURL() const { return baseURL_; }
    int maxTokens() const { return maxTokens_; }

    std::shared_ptr<AITask> ask(platform::Answers& answers, std::string instruction, std::string text,
                                std::function<void(AIResult<std::string>)> done) const;
    std::shared_ptr<AITask> listModels(platform::Answers& answers,
                                       std::function<void(AIResult<std::vector<std::string>>)> done) const;
    // Succeeds with the answer's first 60 characters, trimmed.
    std::shared_ptr<AITask> testConnection(platform::Answers& answers,
                                           std::function<void(AIResult<std::string>)> done) const;

    // The same, blocking the calling thread (never the main thread).
    AIResult<std::string> askNow(const std::string& instruction, const std::string& text,
                                 platform::HTTPCancellation* cancellation = nullptr) const;
    AIResult<std::vector<std::string>> listModelsNow(platform::HTTPCancellation* cancellation = nullptr) const;
    AIResult<std::string> testConnectionNow(platform::HTTPCancellation* cancellation = nullptr) const;

    static std::string prompt(std::string_view instruction, std::string_view text);
    // Nothing when the base URL gives no usable address: not http(s), plain http off loopback, or no host.
    static std::optional<std::string> endpoint(AIProvider provider, std::string_view model, std::string_view baseURL);
    static std::optional<std::string> modelsEndpoint(AIProvider provider, std::string_view baseURL);
    static nlohmann::json body(AIFamily family, std::string_view model, int maxTokens, std::string_view instruction,
                               std::string_view text);
    static AIResult<platform::HTTPRequest> request(AIProvider provider, std::string_view model,
                                                   std::string_view baseURL, std::string_view key, int maxTokens,
                                                   std::string_view instruction, std::string_view text);
    static AIResult<std::string> answer(std::string_view body, AIFamily family);
    static std::string errorMessage(std::string_view body);
    static std::vector<std::string> models(std::string_view body, AIFamily family);

private:
    AIResult<std::string> key() const;

    AIProvider provider_;
    std::string model_;
    std::string baseURL_;
    int maxTokens_;
    std::shared_ptr<platform::HTTPSession> session_;
};

}  // namespace pellory::ai
