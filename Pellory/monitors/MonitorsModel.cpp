#include "Pellory/monitors/MonitorsModel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "MonitorKit/Formats.h"

namespace pellory {

std::string_view rawValue(MonitorGroup group) {
    switch (group) {
    case MonitorGroup::system: return "system";
    case MonitorGroup::developer: return "developer";
    case MonitorGroup::network: return "network";
    }
    return "system";
}

std::string_view label(MonitorGroup group) {
    switch (group) {
    case MonitorGroup::system: return "System Monitor";
    case MonitorGroup::developer: return "Developer Tools";
    case MonitorGroup::network: return "Network Tools";
    }
    return "System Monitor";
}

std::optional<MonitorGroup> monitorGroupNamed(std::string_view raw) {
    for (auto group : allMonitorGroups)
        if (rawValue(group) == raw) return group;
    return std::nullopt;
}

UsageRow::Tint UsageRow::tint() const {
    if (severity == Severity::neutral) return Tint::accent;
    const double value = severity == Severity::higherIsWorse ? fraction : 1.0 - fraction;
    // A value that is not a number fails both tests below and reads as the worst.
    if (value < 0.75) return Tint::accent;
    if (value < 0.9) return Tint::orange;
    return Tint::red;
}

std::string UsageRow::percentage() const { return ByteFormat::percent(fraction); }

namespace {

using ByteFormat::compact;

std::string ofTotal(std::uint64_t available, std::uint64_t total) {
    return compact(available) + " available of " + compact(total);
}

}  // namespace

UsageSection memorySection(const std::optional<MemorySnapshot>& memory) {
    if (!memory) return {.placeholder = std::string(UsageTexts::reading)};
    return {.row = UsageRow{"Memory", compact(memory->used) + " used", ofTotal(memory->available, memory->total),
                            memory->usedFraction(), UsageRow::Severity::higherIsWorse},
            .values = {{"App memory", compact(memory->app)},
                       {"Kernel", compact(memory->wired)},
                       {"Compressed swap", compact(memory->compressed)}},
            .note = std::string(UsageTexts::memoryNote)};
}

UsageSection diskSection(const std::optional<DiskSnapshot>& disk) {
    if (!disk) return {.placeholder = std::string(UsageTexts::reading)};
    return {.row = UsageRow{std::string(UsageTexts::diskTitle), compact(disk->used()) + " used",
                            ofTotal(disk->available, disk->total), disk->usedFraction(),
                            UsageRow::Severity::higherIsWorse}};
}

UsageSection powerSection(const std::optional<PowerSnapshot>& power) {
    if (!power) return {.placeholder = std::string(UsageTexts::noBattery)};
    UsageSection section;
    if (power->chargePercent)
        section.row =
            UsageRow{"Battery", PowerFormat::summary(*power), power->isPluggedIn ? "Plugged in" : "On battery",
                     *power->chargePercent / 100.0, UsageRow::Severity::higherIsBetter};
    if (power->watts)
        section.values.push_back({power->isCharging ? "Charging at" : "Drawing", PowerFormat::watts(*power->watts)});
    if (power->adapterWatts) section.values.push_back({"Adapter", std::to_string(*power->adapterWatts) + " W"});
    if (power->batteryCelsius)
        section.values.push_back({"Battery temperature", PowerFormat::celsius(*power->batteryCelsius)});
    section.values.push_back({"Running", PowerFormat::thermal(power->thermalState)});
    section.note = std::string(UsageTexts::powerNote);
    return section;
}

std::vector<MemoryRow> memoryRows(const std::vector<MemoryHog>& hogs,
                                  const std::vector<platform::RunningApplication>& applications,
                                  platform::ProcessID ownProcess,
                                  std::optional<platform::ProcessID> windowManager) {
    std::vector<MemoryRow> rows;
    rows.reserve(hogs.size());
    for (const auto& hog : hogs) {
        const auto app = std::find_if(applications.begin(), applications.end(),
                                      [&](const auto& each) { return each.processIdentifier == hog.pid; });
        const bool isApp = app != applications.end();
        MemoryRow row{hog.pid, hog.name, hog.footprint, false};
        if (isApp && app->localizedName && !app->localizedName->empty()) row.name = *app->localizedName;
        row.canQuit = hog.isQuittable && isApp && hog.pid != ownProcess && hog.pid != windowManager;
        rows.push_back(std::move(row));
    }
    return rows;
}

PressureLook pressureLook(std::optional<MemoryPressure> pressure) {
    if (!pressure) return {"Unknown", "questionmark.circle", PressureLook::Colour::secondary};
    switch (*pressure) {
    case MemoryPressure::warning:
        return {"Under pressure", "exclamationmark.triangle.fill", PressureLook::Colour::orange};
    case MemoryPressure::critical: return {"Critical", "exclamationmark.octagon.fill", PressureLook::Colour::red};
    case MemoryPressure::normal: break;
    }
    return {"Normal", "checkmark.circle.fill", PressureLook::Colour::green};
}

std::string pressureDetail(std::optional<MemoryPressure> pressure) {
    return pressure ? MemoryPressureInfo::detail(*pressure) : std::string(MemoryPressureInfo::unreadable);
}

std::optional<std::string> swapLine(const std::optional<SwapUsage>& swap) {
    if (!swap || swap->total == 0) return std::nullopt;
    return compact(swap->used) + " of " + compact(swap->total);
}


std::vector<LocalServer> visibleServers(const std::vector<LocalServer>& servers, bool showSystemServices) {
    std::vector<LocalServer> shown;
    for (const auto& server : servers)
        if (showSystemServices || !server.isSystemService()) shown.push_back(server);
    return shown;
}

namespace {

std::string lowered(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string serverFacts(const LocalServer& server, double now) {
    std::string facts = server.kind() + " \u00B7 " + (server.ports.size() == 1 ? "port " : "ports ") +
                        server.portList() + " \u00B7 running " + Uptime::describe(now - server.startedAt) +
                        " \u00B7 pid " + std::to_string(server.pid);
    if (const auto app = server.owningApp(); app && lowered(*app) != lowered(server.name))
        facts += " \u00B7 part of " + *app;
    return facts;
}

std::string emptyServersText(bool showSystemServices) {
    return showSystemServices ? "Nothing is listening on a port." : "No local servers running.";
}

std::string forceTitle(const LocalServer& server) { return "Force " + server.name + " to stop?"; }

std::string forceMessage(const LocalServer& server) {
    std::string message =
        "This ends the process immediately. Anything it has not written to disk is lost, and a build tool ended this "
        "way can leave a lock file behind that makes the next run fail.";
    if (server.isServiceManaged && !server.owningApp())
        message += " The system started this one, so expect the port to be busy again a second later.";
    return message;
}

std::string folderLabel(const std::string& serveFolder) {
    if (serveFolder.empty()) return "None chosen";
    auto path = std::filesystem::path(serveFolder);
    // A folder written with a trailing slash still has a name.
    if (!path.has_filename()) path = path.parent_path();
    const auto name = path.filename().string();
    return name.empty() ? serveFolder : name;
}

int portFromEdit(std::string_view text) {
    // Number characters are ASCII digits here: the field takes text as typed, and a digit of
    // another script kept among the first five makes the whole value 0.
    std::string kept;
    std::size_t at = 0;
    while (at < text.size() && kept.size() < 5) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (std::isdigit(c)) {
            kept.push_back(static_cast<char>(c));
            ++at;
            continue;
        }
        // Other decimal digits of Unicode (Arabic-Indic, full-width, …) count as number
        // characters that do not parse.
        if (c >= 0x80) {
            const std::string_view rest = text.substr(at);
            const bool arabicIndic = rest.starts_with("\xD9") && rest.size() > 1 &&
                                     static_cast<unsigned char>(rest[1]) >= 0xA0 &&
                                     static_cast<unsigned char>(rest[1]) <= 0xA9;
            const bool fullWidth = rest.starts_with("\xEF\xBC") && rest.size() > 2 &&
                                   static_cast<unsigned char>(rest[2]) >= 0x90 &&
                                   static_cast<unsigned char>(rest[2]) <= 0x99;
            if (arabicIndic || fullWidth) {
                kept.push_back('?');
                at += arabicIndic ? 2 : 3;
                continue;
            }
        }
        ++at;
    }
    if (kept.empty() || kept.find('?') != std::string::npos) return 0;
    return std::stoi(kept);
}

std::optional<std::string> portRefusal(int typed, std::int64_t stored) {
    if (typed >= 1 && typed <= 65535) return std::nullopt;
    return std::to_string(typed) + " is not a usable port, so " + std::to_string(stored) + " is kept.";
}

std::uint16_t clampedPort(std::int64_t servePort) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(servePort, 0, 65535));
}

std::string requestCountText(std::int64_t count) { return std::to_string(count) + " requests"; }

std::string serveExplanation(bool onNetwork) {
    std::string text = "Serves the folder over HTTP for looking at a built site or a page of notes. ";
    if (onNetwork)
        text +=
            "It listens on every network interface \u2014 readable from this computer and from anything on the "
            "network you are attached to, so starting it shares the folder with that network.";
    else
        text +=
            "It listens on this computer's loopback addresses only (127.0.0.1 and ::1) \u2014 readable from this "
            "computer and nowhere else, so starting it never "
            "shares the folder with the network you are on.";
    text += " Hidden files in the folder are served too.";
    return text;
}

}  // namespace pellory
