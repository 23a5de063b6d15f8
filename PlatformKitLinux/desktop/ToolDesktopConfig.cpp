#include "PlatformKitLinux/desktop/ToolDesktopConfig.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <set>
#include <string>

#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKit/process/ChildProcess.h"
#include "PlatformKitLinux/dbus/Bus.h"

namespace pellory::platform {

namespace {

// Longer than either tool takes, even when xfconf's daemon has to be started first.
constexpr auto toolTimeLimit = std::chrono::seconds(5);
// A boolean's value, or the tool's complaint; more is not read.
constexpr std::size_t toolOutputLimit = 64 * 1024;

// kreadconfig5 prints this when the key is absent: a value no key of ours can hold.
constexpr const char* absentMark =
    "\x1f"
    "absent";

const Logger& announcements() {
    static const Logger logger("com.veskor.pellory", "desktop-config");
    return logger;
}

std::string storeName(DesktopConfigStore store) { return store == DesktopConfigStore::xfconf ? "Xfce" : "KDE Plasma"; }

const char* readerOf(DesktopConfigStore store) {
    return store == DesktopConfigStore::xfconf ? "xfconf-query" : "kreadconfig5";
}
const char* writerOf(DesktopConfigStore store) {
    return store == DesktopConfigStore::xfconf ? "xfconf-query" : "kwriteconfig5";
}

// The tool's last line of complaint, as one clause.
std::string complaint(const ProcessResult& result) {
    std::string text = result.standardError.empty() ? result.standardOutput : result.standardError;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.')) text.pop_back();
    if (const auto lastLine = text.rfind('\n'); lastLine != std::string::npos) text.erase(0, lastLine + 1);
    if (text.size() > 200) text.resize(200);
    if (text.empty()) return "it ended with status " + std::to_string(result.exitStatus);
    return text;
}

std::string printedLine(std::string output) {
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// The key's arguments after the tool's name.
std::vector<std::string> keyArguments(const DesktopConfigKey& key) {
    if (key.store == DesktopConfigStore::xfconf) return {"--channel", key.file, "--property", key.key};
    return {"--file", key.file, "--group", key.group, "--key", key.key};
}

struct Run {
    const ToolDesktopConfig::Options& options;

    std::expected<ProcessResult, DesktopConfigError> operator()(const char* tool, std::vector<std::string> arguments,
                                                                const DesktopConfigKey& key, const char* doing) const {
        expectOffMainThread(std::string("Running ") + tool);
        ProcessRequest request{.executable = tool,
                               .arguments = std::move(arguments),
                               .environment = options.environment,
                               .timeout = toolTimeLimit,
                               .outputLimit = toolOutputLimit};
        auto result = runProcess(request);
        if (!result) {
            if (result.error().kind == ProcessError::Kind::notFound)
                return std::unexpected(DesktopConfigError{DesktopConfigError::Kind::toolMissing,
                                                          std::string(tool) + " is not installed, so " +
                                                              storeName(key.store) + "'s settings cannot be " +
                                                              (std::string(doing) == "read" ? "read." : "changed.")});
            return std::unexpected(DesktopConfigError{DesktopConfigError::Kind::failed, result.error().description()});
        }
        if (result->timedOut)
            return std::unexpected(DesktopConfigError{DesktopConfigError::Kind::failed,
                                                      std::string(tool) + " did not answer within 5 seconds, so " +
                                                          key.name() + " could not be " + doing + "."});
        return *result;
    }
};

}  // namespace

std::expected<std::optional<std::string>, DesktopConfigError> ToolDesktopConfig::read(const DesktopConfigKey& key) {
    const Run run{options_};
    if (key.store == DesktopConfigStore::kconfig) {
        auto arguments = keyArguments(key);
        arguments.insert(arguments.end(), {"--default", absentMark});
        auto result = run(readerOf(key.store), std::move(arguments), key, "read");
        if (!result) return std::unexpected(result.error());
        if (result->exitStatus != 0)
            return std::unexpected(
                DesktopConfigError{DesktopConfigError::Kind::failed,
                                   "kreadconfig5 could not read " + key.name() + ": " + complaint(*result) + "."});
        auto value = printedLine(std::move(result->standardOutput));
        if (value == absentMark) return std::optional<std::string>();
        return std::optional<std::string>(std::move(value));
    }
    // xfconf-query fails alike for an absent property and a failing daemon, in the user's
    // language: the channel's list tells them apart.
    auto listed = run(readerOf(key.store), {"--channel", key.file, "--list"}, key, "read");
    if (!listed) return std::unexpected(listed.error());
    if (listed->exitStatus != 0 || listed->outputTruncated)
        return std::unexpected(DesktopConfigError{
            DesktopConfigError::Kind::failed,
            "xfconf-query could not list the channel " + key.file + ": " + complaint(*listed) + "."});
    bool present = false;
    std::string_view lines = listed->standardOutput;
    while (!lines.empty() && !present) {
        const auto end = lines.find('\n');
        present = lines.substr(0, end) == key.key;
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    }
    if (!present) return std::optional<std::string>();
    auto result = run(readerOf(key.store), keyArguments(key), key, "read");
    if (!result) return std::unexpected(result.error());
    if (result->exitStatus != 0)
        return std::unexpected(
            DesktopConfigError{DesktopConfigError::Kind::failed,
                               "xfconf-query could not read " + key.name() + ": " + complaint(*result) + "."});
    return std::optional<std::string>(printedLine(std::move(result->standardOutput)));
}

std::expected<void, DesktopConfigError> ToolDesktopConfig::write(const DesktopConfigKey& key, bool value) {
    auto arguments = keyArguments(key);
    const std::string text = value ? "true" : "false";
    if (key.store == DesktopConfigStore::xfconf)
        arguments.insert(arguments.end(), {"--create", "--type", "bool", "--set", text});
    else
        arguments.insert(arguments.end(), {"--type", "bool", "--", text});
    auto result = Run{options_}(writerOf(key.store), std::move(arguments), key, "changed");
    if (!result) return std::unexpected(result.error());
    if (result->exitStatus != 0)
        return std::unexpected(DesktopConfigError{
            DesktopConfigError::Kind::failed,
            std::string(writerOf(key.store)) + " could not change " + key.name() + ": " + complaint(*result) + "."});
    return {};
}

std::expected<void, DesktopConfigError> ToolDesktopConfig::remove(const DesktopConfigKey& key) {
    auto arguments = keyArguments(key);
    arguments.push_back(key.store == DesktopConfigStore::xfconf ? "--reset" : "--delete");
    auto result = Run{options_}(writerOf(key.store), std::move(arguments), key, "changed");
    if (!result) return std::unexpected(result.error());
    if (result->exitStatus != 0)
        return std::unexpected(DesktopConfigError{
            DesktopConfigError::Kind::failed,
            std::string(writerOf(key.store)) + " could not remove " + key.name() + ": " + complaint(*result) + "."});
    return {};
}

void ToolDesktopConfig::announce(const std::vector<DesktopConfigKey>& changed) {
    expectOffMainThread("Announcing a change to KDE's settings");
    // Per file, its groups and their keys: what KConfig's own notifying writes send.
    std::map<std::string, std::map<std::string, std::set<std::string>>> files;
    for (const auto& key : changed)
        if (key.store == DesktopConfigStore::kconfig) files[key.file][key.group].insert(key.key);
    if (files.empty()) return;
    auto opened = dbus::openBus(options_.busAddress, dbus::BusKind::user);
    if (!opened.bus) {
        announcements().error(
            "KDE's programs could not be told of a settings change: the session bus is not "
            "reachable ({public}).",
            dbus::errnoText(-opened.error));
        return;
    }
    sd_bus* bus = opened.bus;
    int result = 0;
    for (const auto& [file, groups] : files) {
        sd_bus_message* signal = nullptr;
        const std::string path = "/" + file;
        result = sd_bus_message_new_signal(bus, &signal, path.c_str(), "org.kde.kconfig.notify", "ConfigChanged");
        if (result >= 0) result = sd_bus_message_open_container(signal, SD_BUS_TYPE_ARRAY, "{saay}");
        for (const auto& [group, keys] : groups) {
            if (result >= 0) result = sd_bus_message_open_container(signal, SD_BUS_TYPE_DICT_ENTRY, "saay");
            if (result >= 0) result = sd_bus_message_append_basic(signal, SD_BUS_TYPE_STRING, group.c_str());
            if (result >= 0) result = sd_bus_message_open_container(signal, SD_BUS_TYPE_ARRAY, "ay");
            for (const auto& name : keys)
                if (result >= 0) result = sd_bus_message_append_array(signal, 'y', name.data(), name.size());
            if (result >= 0) result = sd_bus_message_close_container(signal);
            if (result >= 0) result = sd_bus_message_close_container(signal);
        }
        if (result >= 0) result = sd_bus_message_close_container(signal);
        if (result >= 0) result = sd_bus_send(bus, signal, nullptr);
        sd_bus_message_unref(signal);
        // KWin reads its file again when told so, as its own settings tell it.
        if (result >= 0 && file == "kwinrc")
            result = sd_bus_emit_signal(bus, "/KWin", "org.kde.KWin", "reloadConfig", "");
        if (result < 0) break;
    }
    if (result >= 0) result = sd_bus_flush(bus);
    if (result < 0)
        announcements().error("KDE's programs could not be told of a settings change: {public}.",
                              dbus::errnoText(-result));
    sd_bus_flush_close_unref(bus);
}

}  // namespace pellory::platform
