#pragma once
// The places Ask AI and Translate can send a question, and what is known of each without asking
// the network: its name, request dialect, default address and model, and where its key lives.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellory::ai {

enum class AIProvider { anthropic, openAI, gemini, openRouter, xAI, custom, onDevice };

enum class AIFamily { anthropic, openAICompatible, gemini, onDevice };

namespace provider {

std::span<const AIProvider> allCases();
std::optional<AIProvider> fromRawValue(std::string_view raw);  // exact, case-sensitive
std::string_view rawValue(AIProvider provider);

std::string_view displayName(AIProvider provider);
AIFamily family(AIProvider provider);
std::string_view defaultBaseURL(AIProvider provider);  // empty for custom and onDevice
std::optional<std::string_view> keyURL(AIProvider provider);
std::string keychainAccount(AIProvider provider);
bool needsAPIKey(AIProvider provider);
bool needsBaseURL(AIProvider provider);
bool isFree(AIProvider provider);
std::vector<std::string> fallbackModels(AIProvider provider);
std::string defaultModel(AIProvider provider);
std::string keyHint(AIProvider provider);
std::optional<std::string_view> note(AIProvider provider);

}  // namespace provider
}  // namespace pellory::ai
