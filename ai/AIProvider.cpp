#include "ai/AIProvider.h"

#include <array>

namespace pellory::ai::provider {

namespace {
constexpr std::array cases{AIProvider::anthropic, AIProvider::openAI, AIProvider::gemini,  AIProvider::openRouter,
                           AIProvider::xAI,       AIProvider::custom, AIProvider::onDevice};
}

std::span<const AIProvider> allCases() { return cases; }

std::string_view rawValue(AIProvider provider) {
    switch (provider) {
    case AIProvider::anthropic: return "anthropic";
    case AIProvider::openAI: return "openAI";
    case AIProvider::gemini: return "gemini";
    case AIProvider::openRouter: return "openRouter";
    case AIProvider::xAI: return "xAI";
    case AIProvider::custom: return "custom";
    case AIProvider::onDevice: return "onDevice";
    }
    return {};
}

std::optional<AIProvider> fromRawValue(std::string_view raw) {
    for (AIProvider provider : cases) {
        if (rawValue(provider) == raw) return provider;
    }
    return std::nullopt;
}

std::string_view displayName(AIProvider provider) {
    switch (provider) {
    case AIProvider::anthropic: return "Anthropic";
    case AIProvider::openAI: return "OpenAI";
    case AIProvider::gemini: return "Google AI Studio";
    case AIProvider::openRouter: return "OpenRouter";
    case AIProvider::xAI: return "xAI (Grok)";
    case AIProvider::custom: return "Custom (OpenAI-compatible)";
    case AIProvider::onDevice: return "On-device model";
    }
    return {};
}

AIFamily family(AIProvider provider) {
    switch (provider) {
    case AIProvider::anthropic: return AIFamily::anthropic;
    case AIProvider::gemini: return AIFamily::gemini;
    case AIProvider::onDevice: return AIFamily::onDevice;
    default: return AIFamily::openAICompatible;
    }
}

std::string_view defaultBaseURL(AIProvider provider) {
    switch (provider) {
    case AIProvider::anthropic: return "https://api.anthropic.com";
    case AIProvider::openAI: return "https://api.openai.com/v1";
    case AIProvider::gemini: return "https://generativelanguage.googleapis.com/v1beta";
    case AIProvider::openRouter: return "https://openrouter.ai/api/v1";
    case AIProvider::xAI: return "https://api.x.ai/v1";
    case AIProvider::custom:
    case AIProvider::onDevice: return "";
    }
    return {};
}

std::optional<std::string_view> keyURL(AIProvider provider) {
    switch (provider) {
    case AIProvider::anthropic: return "https://console.anthropic.com/settings/keys";
    case AIProvider::openAI: return "https://platform.openai.com/api-keys";
    case AIProvider::gemini: return "https://aistudio.google.com/apikey";
    case AIProvider::openRouter: return "https://openrouter.ai/keys";
    case AIProvider::xAI: return "https://console.x.ai";
    case AIProvider::custom:
    case AIProvider::onDevice: return std::nullopt;
    }
    return std::nullopt;
}

std::string keychainAccount(AIProvider provider) {
    if (provider == AIProvider::anthropic) return "anthropic-api-key";
    return "api-key-" + std::string(rawValue(provider));
}

bool needsAPIKey(AIProvider provider) { return provider != AIProvider::onDevice; }
bool needsBaseURL(AIProvider provider) { return provider == AIProvider::custom; }
bool isFree(AIProvider provider) { return provider == AIProvider::onDevice; }

std::vector<std::string> fallbackModels(AIProvider provider) {
    if (provider == AIProvider::anthropic) return {"claude-opus-5", "claude-sonnet-5", "claude-haiku-4-5"};
    return {};
}

std::string defaultModel(AIProvider provider) {
    auto models = fallbackModels(provider);
    return models.empty() ? std::string() : models.front();
}

std::string keyHint(AIProvider provider) {
    if (provider == AIProvider::custom) return "The key your endpoint expects";
    return "Paste your " + std::string(displayName(provider)) + " key";
}

std::optional<std::string_view> note(AIProvider provider) {
    switch (provider) {
    case AIProvider::openRouter:
        return "One key for many models. Model ids are prefixed, like anthropic/claude-opus-5.";
    case AIProvider::custom:
        return "Anything that speaks OpenAI's /chat/completions — a gateway, a router, or a model on your own "
               "machine. Give the base URL up to and including /v1.";
    case AIProvider::onDevice:
        return "A model running on this computer. No key, no account, nothing sent anywhere. Linux offers "
               "programs no on-device model yet, so this provider cannot answer here.";
    default: return std::nullopt;
    }
}

}  // namespace pellory::ai::provider
