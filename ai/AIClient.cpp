#include "ai/AIClient.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "CoreKit/selection/Trimming.h"
#include "CoreKit/system/Keychain.h"
#include "PlatformKit/net/URL.h"
#include "ai/OnDeviceModel.h"

namespace pellory::ai {

using nlohmann::json;

namespace {

constexpr std::size_t errorBodyLimit = 200;
constexpr std::size_t testAnswerLimit = 60;

std::string trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

std::string_view droppingOneTrailingSlash(std::string_view base) {
    if (base.ends_with('/')) base.remove_suffix(1);
    return base;
}

bool isLoopback(std::string host) {
    std::ranges::transform(host, host.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

// Keys travel only over TLS; plain http is allowed for a model on this machine.
std::optional<std::string> checkedURL(std::string text) {
    auto url = platform::URL::parse(text);
    if (!url || url->query() || url->fragment() || url->user()) return std::nullopt;
    auto host = url->host();
    if (!host || host->empty()) return std::nullopt;
    const std::string scheme = url->scheme();
    if (scheme == "https") return text;
    if (scheme == "http" && isLoopback(*host)) return text;
    return std::nullopt;
}

std::string familyPath(AIFamily family, std::string_view model) {
    switch (family) {
    case AIFamily::anthropic: return "/v1/messages";
    case AIFamily::openAICompatible: return "/chat/completions";
    // The id is one path segment: a "/", "?" or ":" in it must not reach another endpoint.
    case AIFamily::gemini: return "/models/" + platform::percent::encode(model, "-._~") + ":generateContent";
    case AIFamily::onDevice: return {};
    }
    return {};
}

void addAuthentication(platform::HTTPRequest& request, AIFamily family, std::string_view key) {
    switch (family) {
    case AIFamily::anthropic:
        request.headers.emplace_back("x-api-key", std::string(key));
        request.headers.emplace_back("anthropic-version", "2023-06-01");
        break;
    case AIFamily::gemini: request.headers.emplace_back("x-goog-api-key", std::string(key)); break;
    default: request.headers.emplace_back("Authorization", "Bearer " + std::string(key)); break;
    }
}

const json* member(const json& object, const char* name, json::value_t type) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    if (it == object.end() || it->type() != type) return nullptr;
    return &*it;
}

const std::string* stringMember(const json& object, const char* name) {
    const json* value = member(object, name, json::value_t::string);
    return value ? &value->get_ref<const std::string&>() : nullptr;
}

const json* firstElement(const json* array) { return array && !array->empty() ? &array->front() : nullptr; }

AIResult<std::string> failure(const platform::HTTPFailure& failure) {
    return std::unexpected(AIError::transport(failure.description));
}

template <typename T, typename Work>
std::shared_ptr<AITask> runAsync(platform::Answers& answers, Work work, std::function<void(AIResult<T>)> done) {
    auto task = std::make_shared<AITask>();
    answers.ask([task, work = std::move(work)] { return work(&task->cancellation()); },
                [task, done = std::move(done)](AIResult<T> result) {
                    if (!task->isCancelled()) done(std::move(result));
                });
    return task;
}

}  // namespace

void AITask::cancel() { cancellation_.cancel(); }

AIClient::AIClient(AIProvider provider, std::string model, std::string baseURL, int maxTokens,
                   std::shared_ptr<platform::HTTPSession> session)
    : provider_(provider),
      model_(model.empty() ? provider::defaultModel(provider) : std::move(model)),
      baseURL_(provider == AIProvider::custom ? trimSpacesAndTabs(baseURL)
                                              : std::string(provider::defaultBaseURL(provider))),
      maxTokens_(maxTokens),
      session_(std::move(session)) {}

std::string AIClient::prompt(std::string_view instruction, std::string_view text) {
    std::string result(instruction);
    result += "\n\n<selection>\n";
    result += text;
    result += "\n</selection>";
    return result;
}

std::optional<std::string> AIClient::endpoint(AIProvider provider, std::string_view model, std::string_view baseURL) {
    const AIFamily family = provider::family(provider);
    if (family == AIFamily::onDevice) return std::nullopt;
    return checkedURL(std::string(droppingOneTrailingSlash(baseURL)) + familyPath(family, model));
}

std::optional<std::string> AIClient::modelsEndpoint(AIProvider provider, std::string_view baseURL) {
    if (provider == AIProvider::onDevice) return std::nullopt;
    const char* path = provider == AIProvider::anthropic ? "/v1/models" : "/models";
    return checkedURL(std::string(droppingOneTrailingSlash(baseURL)) + path);
}

json AIClient::body(AIFamily family, std::string_view model, int maxTokens, std::string_view instruction,
                    std::string_view text) {
    const std::string p = prompt(instruction, text);
    const std::string s(systemPrompt);
    switch (family) {
    case AIFamily::anthropic:
        return {{"model", std::string(model)},
                {"max_tokens", maxTokens},
                {"fallbacks", "default"},
                {"system", s},
                {"messages", json::array({{{"role", "user"}, {"content", p}}})}};
    case AIFamily::openAICompatible:
        return {{"model", std::string(model)},
                {"max_completion_tokens", maxTokens},
                {"messages", json::array({{{"role", "system"}, {"content", s}}, {{"role", "user"}, {"content", p}}})}};
    case AIFamily::gemini:
        return {{"systemInstruction", {{"parts", json::array({{{"text", s}}})}}},
                {"contents", json::array({{{"role", "user"}, {"parts", json::array({{{"text", p}}})}}})},
                {"generationConfig", {{"maxOutputTokens", maxTokens}}}};
    case AIFamily::onDevice: return json::object();
    }
    return json::object();
}

AIResult<platform::HTTPRequest> AIClient::request(AIProvider provider, std::string_view model, std::string_view baseURL,
                                                  std::string_view key, int maxTokens, std::string_view instruction,
                                                  std::string_view text) {
    auto url = endpoint(provider, model, baseURL);
    if (!url) return std::unexpected(AIError::badBaseURL(std::string(baseURL)));
    const AIFamily family = provider::family(provider);
    platform::HTTPRequest request;
    request.method = "POST";
    request.url = std::move(*url);
    request.timeout = std::chrono::seconds(60);
    request.headers.emplace_back("Content-Type", "application/json");
    addAuthentication(request, family, key);
    if (family == AIFamily::anthropic)
        request.headers.emplace_back("anthropic-beta", "server-side-fallback-2026-07-01");
    // Bytes of the selection that are not UTF-8 become U+FFFD rather than failing the request.
    request.body =
        body(family, model, maxTokens, instruction, text).dump(-1, ' ', false, json::error_handler_t::replace);
    return request;
}

AIResult<std::string> AIClient::answer(std::string_view body, AIFamily family) {
    const json root = json::parse(body, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::unexpected(AIError::emptyResponse());
    std::string text;
    switch (family) {
    case AIFamily::anthropic: {
        const std::string* stop = stringMember(root, "stop_reason");
        if (stop && *stop == "refusal") {
            const json* details = member(root, "stop_details", json::value_t::object);
            const std::string* explanation = details ? stringMember(*details, "explanation") : nullptr;
            return std::unexpected(AIError::refused(explanation ? *explanation : std::string()));
        }
        bool first = true;
        if (const json* content = member(root, "content", json::value_t::array)) {
            for (const json& block : *content) {
                const std::string* type = stringMember(block, "type");
                const std::string* part = stringMember(block, "text");
                if (!type || *type != "text" || !part) continue;
                if (!first) text += '\n';
                text += *part;
                first = false;
            }
        }
        break;
    }
    case AIFamily::openAICompatible: {
        const json* choice = firstElement(member(root, "choices", json::value_t::array));
        const json* message = choice ? member(*choice, "message", json::value_t::object) : nullptr;
        if (message && message->contains("content")) {
            const json& content = (*message)["content"];
            if (content.is_string()) {
                text = content.get<std::string>();
            } else if (content.is_array()) {
                for (const json& part : content) {
                    if (const std::string* piece = stringMember(part, "text")) text += *piece;
                }
            }
        }
        break;
    }
    case AIFamily::gemini: {
        if (const json* feedback = member(root, "promptFeedback", json::value_t::object)) {
            if (const std::string* reason = stringMember(*feedback, "blockReason")) {
                return std::unexpected(AIError::refused("Blocked: " + *reason));
            }
        }
        const json* candidate = firstElement(member(root, "candidates", json::value_t::array));
        const json* content = candidate ? member(*candidate, "content", json::value_t::object) : nullptr;
        const json* parts = content ? member(*content, "parts", json::value_t::array) : nullptr;
        if (parts) {
            for (const json& part : *parts) {
                if (const std::string* piece = stringMember(part, "text")) text += *piece;
            }
        }
        break;
    }
    case AIFamily::onDevice:
        return std::unexpected(AIError::onDevice("The on-device model does not answer over HTTP."));
    }
    const std::string_view trimmed = text::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) return std::unexpected(AIError::emptyResponse());
    return std::string(trimmed);
}

std::string AIClient::errorMessage(std::string_view body) {
    const json root = json::parse(body, nullptr, false);
    if (!root.is_discarded() && root.is_object()) {
        if (const json* error = member(root, "error", json::value_t::object)) {
            if (const std::string* message = stringMember(*error, "message")) return *message;
            if (const std::string* status = stringMember(*error, "status")) return *status;
        }
        if (const std::string* message = stringMember(root, "message")) return *message;
    }
    // Cut before a character that would straddle the limit, so a long UTF-8 body stays readable.
    std::size_t cut = std::min(body.size(), errorBodyLimit);
    if (cut < body.size()) {
        std::size_t back = cut;
        while (back > 0 && cut - back < 3 && (static_cast<unsigned char>(body[back]) & 0xC0) == 0x80) --back;
        if ((static_cast<unsigned char>(body[back]) & 0xC0) != 0x80) cut = back;
    }
    const std::string_view head = body.substr(0, cut);
    if (!text::isValidUTF8(head)) return "unreadable response";
    return std::string(head);
}

std::vector<std::string> AIClient::models(std::string_view body, AIFamily family) {
    std::vector<std::string> ids;
    const json root = json::parse(body, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return ids;
    switch (family) {
    case AIFamily::anthropic:
    case AIFamily::openAICompatible:
        if (const json* data = member(root, "data", json::value_t::array)) {
            for (const json& entry : *data) {
                if (const std::string* id = stringMember(entry, "id")) ids.push_back(*id);
            }
        }
        break;
    case AIFamily::gemini:
        if (const json* list = member(root, "models", json::value_t::array)) {
            for (const json& entry : *list) {
                const json* methods = member(entry, "supportedGenerationMethods", json::value_t::array);
                if (!methods || !std::ranges::all_of(*methods, [](const json& m) { return m.is_string(); })) continue;
                if (std::ranges::find(*methods, json("generateContent")) == methods->end()) continue;
                const std::string* name = stringMember(entry, "name");
                if (!name) continue;
                ids.push_back(name->starts_with("models/") ? name->substr(7) : *name);
            }
        }
        break;
    case AIFamily::onDevice: break;
    }
    // UTF-8 byte order is code-point order.
    std::ranges::sort(ids);
    return ids;
}

AIResult<std::string> AIClient::key() const {
    auto stored = Keychain::get(provider::keychainAccount(provider_));
    if (!stored || text::trimmingWhitespace(*stored).empty()) return std::unexpected(AIError::noAPIKey());
    return std::move(*stored);
}

AIResult<std::string> AIClient::askNow(const std::string& instruction, const std::string& text,
                                       platform::HTTPCancellation* cancellation) const {
    if (provider_ == AIProvider::onDevice) return OnDeviceModel::answer(instruction, text, maxTokens_);
    auto apiKey = key();
    if (!apiKey) return std::unexpected(apiKey.error());
    if (baseURL_.empty()) return std::unexpected(AIError::noBaseURL());
    auto built = request(provider_, model_, baseURL_, *apiKey, maxTokens_, instruction, text);
    if (!built) return std::unexpected(built.error());
    auto reply = session_->perform(*built, cancellation);
    if (!reply) return failure(reply.error());
    if (reply->status != 200) return std::unexpected(AIError::http(reply->status, errorMessage(reply->body)));
    return answer(reply->body, provider::family(provider_));
}

AIResult<std::vector<std::string>> AIClient::listModelsNow(platform::HTTPCancellation* cancellation) const {
    auto apiKey = key();
    if (!apiKey) return std::unexpected(apiKey.error());
    if (baseURL_.empty()) return std::unexpected(AIError::noBaseURL());
    auto url = modelsEndpoint(provider_, baseURL_);
    if (!url) return std::unexpected(AIError::badBaseURL(baseURL_));
    platform::HTTPRequest request;
    request.url = std::move(*url);
    request.timeout = std::chrono::seconds(30);
    addAuthentication(request, provider::family(provider_), *apiKey);
    auto reply = session_->perform(request, cancellation);
    if (!reply) return std::unexpected(AIError::transport(reply.error().description));
    if (reply->status != 200) return std::unexpected(AIError::http(reply->status, errorMessage(reply->body)));
    return models(reply->body, provider::family(provider_));
}

AIResult<std::string> AIClient::testConnectionNow(platform::HTTPCancellation* cancellation) const {
    auto reply = askNow(std::string(testInstruction), std::string(testText), cancellation);
    if (!reply) return reply;
    // The first 60 characters, never a cut UTF-8 sequence.
    std::size_t offset = 0;
    for (std::size_t count = 0; count < testAnswerLimit && offset < reply->size(); ++count) {
        offset += text::scalarAt(*reply, offset).length;
    }
    return std::string(text::trimmingWhitespaceAndNewlines(std::string_view(*reply).substr(0, offset)));
}

std::shared_ptr<AITask> AIClient::ask(platform::Answers& answers, std::string instruction, std::string text,
                                      std::function<void(AIResult<std::string>)> done) const {
    return runAsync<std::string>(answers, [client = *this, instruction = std::move(instruction), text = std::move(text)](
                                     platform::HTTPCancellation* c) { return client.askNow(instruction, text, c); },
                                 std::move(done));
}

std::shared_ptr<AITask> AIClient::listModels(platform::Answers& answers,
                                             std::function<void(AIResult<std::vector<std::string>>)> done) const {
    return runAsync<std::vector<std::string>>(
        answers, [client = *this](platform::HTTPCancellation* c) { return client.listModelsNow(c); }, std::move(done));
}

std::shared_ptr<AITask> AIClient::testConnection(platform::Answers& answers,
                                                 std::function<void(AIResult<std::string>)> done) const {
    return runAsync<std::string>(
        answers, [client = *this](platform::HTTPCancellation* c) { return client.testConnectionNow(c); }, std::move(done));
}

}  // namespace pellory::ai
