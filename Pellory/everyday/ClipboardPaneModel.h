#pragma once
// What the Clipboard tab shows, decided without a window: which state the history list is in and
// the texts that depend on the monitor or an item.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/dispatch/Clock.h"

namespace pellory {

struct ClipboardItem;

namespace ClipboardPaneModel {

enum class Content { off, empty, listing, noMatch };

// First match wins: capture off, nothing stored, nothing found for the query, a list.
Content content(bool isEnabled, bool hasItems, bool hasResults);

std::string keepLastText(int maximumItems);
// The markers honoured and the password apps whose copies are ignored, by name.
std::string exclusionsText(const std::vector<std::string>& knownApps);
// The query exactly as typed, between curly quotation marks.
std::string noMatchDescription(std::string_view query);
// The reason the latest copy was skipped, else the hint.
std::string footerText(const std::optional<std::string>& lastSkipReason);
// The parts of an item's meta line: its program when known, its age, its line count from 2 up.
std::vector<std::string> metaParts(const ClipboardItem& item, platform::WallTime now);
// "now", "5 min ago", "3 hr ago", "2 days ago"; a time ahead of now reads as now.
std::string relativeTime(platform::WallTime then, platform::WallTime now);

inline constexpr std::string_view hint = "Double-click to copy · right-click to pin · pinned items survive Clear";
inline constexpr int minimumItems = 10;
inline constexpr int maximumItems = 500;
inline constexpr int itemsStep = 10;

}  // namespace ClipboardPaneModel
}  // namespace pellory
