#pragma once
// What the Monitors tab shows, decided without a window: its groups, the usage rows of memory,
// disk and power, the memory users and what may be quit, the local servers and their texts, and
// the serve-a-folder panel's folder, port and explanations.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MonitorKit/LocalServers.h"
#include "MonitorKit/MemoryHogs.h"
#include "MonitorKit/SystemMonitor.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

enum class MonitorGroup { system, developer, network };

inline constexpr MonitorGroup allMonitorGroups[] = {MonitorGroup::system, MonitorGroup::developer,
                                                    MonitorGroup::network};

std::string_view rawValue(MonitorGroup group);
std::string_view label(MonitorGroup group);
// Exact raw value; nothing for any other text.
std::optional<MonitorGroup> monitorGroupNamed(std::string_view rawValue);

// A titled bar with a percentage and a line of two labels under it.
struct UsageRow {
    enum class Severity { higherIsWorse, higherIsBetter, neutral };
    enum class Tint { accent, orange, red };

    std::string title;
    std::string usedLabel;
    std::string detailLabel;
    double fraction = 0;
    Severity severity = Severity::neutral;

    // Accent below 75 % of what is bad, orange from 75 %, red from 90 % (and for no number).
    Tint tint() const;
    // The fraction itself as a whole percentage, whatever the severity.
    std::string percentage() const;
    friend bool operator==(const UsageRow&, const UsageRow&) = default;
};

// A label on the leading side and its value on the trailing side.
struct LabelledValue {
    std::string label;
    std::string value;
    friend bool operator==(const LabelledValue&, const LabelledValue&) = default;
};

// What one of the Memory, Disk and Power sections shows: a line in place of figures, or a bar
// and labelled values, then a note.
struct UsageSection {
    std::optional<std::string> placeholder;
    std::optional<UsageRow> row;
    std::vector<LabelledValue> values;
    std::optional<std::string> note;
    friend bool operator==(const UsageSection&, const UsageSection&) = default;
};

namespace UsageTexts {
inline constexpr std::string_view reading = "Reading\u2026";
inline constexpr std::string_view memoryNote =
    "\u201CUsed\u201D counts app memory, the kernel's own and the compressed swap held in memory. Cached files are not "
    "counted \u2014 Linux gives that "
    "memory back on demand.";
// The volume's own name is not read: the title says which volume it is.
inline constexpr std::string_view diskTitle = "Home volume";
inline constexpr std::string_view noBattery = "This computer has no battery.";
inline constexpr std::string_view powerNote =
    "The temperature is the battery's; the chip's is under Fans. \u201CRunning\u201D is the system's own summary of "
    "thermal pressure, read from the kernel's thermal zones, which can weigh the battery, the case and the storage "
    "as well as the chip.";
}  // namespace UsageTexts

UsageSection memorySection(const std::optional<MemorySnapshot>& memory);
UsageSection diskSection(const std::optional<DiskSnapshot>& disk);
UsageSection powerSection(const std::optional<PowerSnapshot>& power);

// One program among the largest memory users.
struct MemoryRow {
    std::int32_t pid = 0;
    std::string name;
    std::uint64_t footprint = 0;
    bool canQuit = false;
    friend bool operator==(const MemoryRow&, const MemoryRow&) = default;
};

// Named as the desktop names the application when one runs under that process; offered Quit only
// for a desktop application that is not the session's own (its window manager or compositor among
// them, where the desktop named its process) and not this program.
std::vector<MemoryRow> memoryRows(const std::vector<MemoryHog>& hogs,
                                  const std::vector<platform::RunningApplication>& applications,
                                  platform::ProcessID ownProcess,
                                  std::optional<platform::ProcessID> windowManager = std::nullopt);

struct PressureLook {
    std::string title;
    std::string symbol;
    enum class Colour { green, orange, red, secondary } colour = Colour::green;
    friend bool operator==(const PressureLook&, const PressureLook&) = default;
};
// Without a reading: "Unknown", neither good nor bad.
PressureLook pressureLook(std::optional<MemoryPressure> pressure);
// The caption under it.
std::string pressureDetail(std::optional<MemoryPressure> pressure);
// "Swap used": shown only when there is swap at all.
std::optional<std::string> swapLine(const std::optional<SwapUsage>& swap);

namespace MemoryTexts {
inline constexpr std::string_view noFreeingButton =
    "There is no button here that frees memory, because the ones in other apps do harm. Emptying the kernel's cache "
    "makes the free number go up and the computer go slower \u2014 everything discarded has to be read off the disk "
    "again. Memory sitting unused is memory wasted, and Linux fills it on purpose. When it is genuinely short, "
    "quitting one large app is the thing that helps, so that is what is here.";
inline constexpr std::string_view ownProcessesOnly =
    "Only your own processes are listed. The system's own \u2014 the kernel's threads, the services of other "
    "accounts and the rest \u2014 belong to other accounts, whose memory the kernel reports to no one but an "
    "administrator, so they are absent rather than shown as zero.";
inline constexpr std::string_view quitIsPolite =
    "Quit asks the app to close, as closing it yourself would \u2014 it can put up a save dialog and it can refuse. "
    "Nothing here is force-quit, and only desktop apps are offered. A helper such as a browser's content process is "
    "one window's worth of a browser: quit the app it belongs to instead.";
}  // namespace MemoryTexts

// The servers the list shows: every one with the system's services included, else the user's own.
std::vector<LocalServer> visibleServers(const std::vector<LocalServer>& servers, bool showSystemServices);
// "Node.js · port 3000 · running 2h 5m · pid 4312", then " · part of Studio" for a server inside
// an application of another name.
std::string serverFacts(const LocalServer& server, double now);
std::string emptyServersText(bool showSystemServices);
std::string forceTitle(const LocalServer& server);
std::string forceMessage(const LocalServer& server);

namespace ServerTexts {
inline constexpr std::string_view includeSystem = "Include system services";
inline constexpr std::string_view systemTag = "system";
inline constexpr std::string_view waiting = "Waiting to see whether it stops.";
inline constexpr std::string_view explanation =
    "Ports your own processes are listening on \u2014 the dev server left running since this morning, and the one "
    "from the branch before it. Stop asks politely and then looks: some processes ignore it, because they belong to "
    "an app or because the system starts them again, and the row then says which and offers Force Stop. The system "
    "runs a few services of its own in your session; those are separated out rather than hidden, and stopping them "
    "is not offered.";
}  // namespace ServerTexts

// "None chosen", or the folder's last path component.
std::string folderLabel(const std::string& serveFolder);
// The port an edit stores: the first five number characters of the text as a decimal number, 0
// when there are none or one of them is not an ASCII digit.
int portFromEdit(std::string_view text);
// Why a typed port is not kept: the store takes ports from 1 to 65535 only, and keeps `stored`.
std::optional<std::string> portRefusal(int typed, std::int64_t stored);
// The port a start listens on.
std::uint16_t clampedPort(std::int64_t servePort);
std::string requestCountText(std::int64_t count);

namespace ServeTexts {
inline constexpr std::string_view networkWarning =
    "Anything on the network you are attached to can read this folder while the server is running. Fine on a home "
    "network for testing a page on your phone; not on a network you do not control.";
}  // namespace ServeTexts

// The text always under the panel: what the server is for, whether it shares the folder with the
// network, and that hidden files are served too.
std::string serveExplanation(bool onNetwork);

}  // namespace pellory
