#pragma once
// What the Selection tab works out from the settings on every redraw: the preview's buttons, the
// built-ins that can be added back, the search example, the checks of typed addresses and the
// texts of the key and model rows. Pure functions, so the rules are tested without a window.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CoreKit/selection/SearchEngine.h"
#include "CoreKit/selection/SelectionAction.h"
#include "ai/AIProvider.h"

namespace pellory::selection::SelectionPaneModel {

// What the keychain holds for the chosen provider, as far as the tab knows.
enum class KeyState { unknown, stored, none, failed };

inline constexpr std::string_view noUsableAddress = "Not a usable address yet";
inline constexpr std::string_view exampleSearchText = "hello world";
inline constexpr int previewLimit = 4;

// The first four buttons; the defaults when there are none.
std::vector<SelectionAction> previewActions(const std::vector<SelectionAction>& actions);
// The built-ins whose id is absent from `actions`, in the built-ins' order.
std::vector<SelectionAction> missingDefaults(const std::vector<SelectionAction>& actions);

// Why a custom search address was refused.
std::string customEngineProblem(std::string_view customEngine);
// The address the engine opens for "hello world", or "Not a usable address yet".
std::string examplePreview(const SearchEngine& engine);
// What a custom search address is stored as: trimmed of white space and line breaks.
std::string storedTemplate(std::string_view typed);

// White space within a line (not line breaks) trimmed from both ends.
std::string trimmingLineSpace(std::string_view text);
// A title with words and an address with {text} that parses once {text} is filled in.
bool isCustomValid(std::string_view title, std::string_view urlTemplate);

// A stored aiProvider that names no provider counts as Anthropic.
ai::AIProvider chosenProvider(std::string_view raw);
// The provider's entry in the models map when there is one, even empty; else its default.
std::string currentModel(const std::map<std::string, std::string>& models, ai::AIProvider provider);
std::string modelPrompt(ai::AIProvider provider);
// Fewer than 11 characters: max(n, 4) bullets; else the first 4, 8 bullets and the last 4.
std::string maskedKey(std::string_view key);
std::string keyDescription(KeyState state, ai::AIProvider provider);
// Nothing when the custom provider's base URL is usable (or empty); else why it is not.
std::optional<std::string> baseURLProblem(std::string_view baseURL);

// "**word**" as bold in rich text; everything else shown as written.
std::string markup(std::string_view text);

}  // namespace pellory::selection::SelectionPaneModel
