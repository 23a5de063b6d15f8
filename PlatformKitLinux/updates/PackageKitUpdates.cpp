#include "PlatformKitLinux/updates/PackageKitUpdates.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKitLinux/dbus/Bus.h"

namespace pellory::platform {
namespace {

constexpr const char* packageKitName = "org.freedesktop.PackageKit";
constexpr const char* packageKitPath = "/org/freedesktop/PackageKit";
constexpr const char* packageKitInterface = "org.freedesktop.PackageKit";
constexpr const char* packageKitTransactionInterface = "org.freedesktop.PackageKit.Transaction";
// PackageKit's bitfields are one bit per enumeration value: the filter "none" and the transaction
// flag "only-trusted" are both value 1.
constexpr std::uint64_t packageKitFilterNone = std::uint64_t{1} << 1;
constexpr std::uint64_t packageKitOnlyTrusted = std::uint64_t{1} << 1;
constexpr std::uint32_t packageKitExitSuccess = 1;
constexpr std::uint32_t packageKitExitCancelled = 3;

struct PackageKitTransactionEvents {
    std::vector<std::string> packageIds;
    std::optional<std::pair<std::uint32_t, std::string>> error;
    std::optional<std::uint32_t> exit;
};

int onPackageKitTransactionSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& events = *static_cast<PackageKitTransactionEvents*>(userdata);
    if (sd_bus_message_is_signal(message, packageKitTransactionInterface, "Package")) {
        std::uint32_t info = 0;
        const char* id = nullptr;
        const char* summary = nullptr;
        if (sd_bus_message_read(message, "uss", &info, &id, &summary) >= 0 && id) events.packageIds.emplace_back(id);
    } else if (sd_bus_message_is_signal(message, packageKitTransactionInterface, "ErrorCode")) {
        std::uint32_t code = 0;
        const char* details = nullptr;
        // The first error is the cause; later ones follow from it.
        if (sd_bus_message_read(message, "us", &code, &details) >= 0 && !events.error)
            events.error = std::pair(code, std::string(details ? details : ""));
    } else if (sd_bus_message_is_signal(message, packageKitTransactionInterface, "Finished")) {
        std::uint32_t exit = 0;
        std::uint32_t runtime = 0;
        if (sd_bus_message_read(message, "uu", &exit, &runtime) >= 0) events.exit = exit;
    }
    return 0;
}

// One line, ending with a full stop, whatever the backend's details looked like.
std::string packageKitSentence(const std::string& text) {
    std::string line;
    bool space = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            space = !line.empty();
            continue;
        }
        if (space) line += ' ';
        space = false;
        line += c;
    }
    if (!line.empty() && line.back() != '.' && line.back() != '!' && line.back() != '?') line += '.';
    return line;
}

PackageUpdateError packageKitFailure(std::string sentence) {
    return {PackageUpdateError::Kind::failed, std::move(sentence)};
}

struct PackageKitBusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};

struct PackageKitRequest {
    const char* method;
    std::function<int(sd_bus_message*)> appendArguments;
    std::vector<std::string> hints;
    std::chrono::seconds timeLimit;
    const char* doing;  // "checking for updates"
};

// Starts a transaction, runs `request` in it and collects its signals until Finished.
std::expected<PackageKitTransactionEvents, PackageUpdateError> runPackageKitTransaction(
    const std::optional<std::string>& address, const PackageKitRequest& request) {
    auto opened = dbus::openBus(address, dbus::BusKind::system);
    if (opened.error < 0)
        return std::unexpected(PackageUpdateError{PackageUpdateError::Kind::serviceMissing,
                                                  "The system bus could not be reached (" +
                                                      dbus::errnoText(-opened.error) +
                                                      "), so Pellory cannot ask the package manager for updates."});
    const std::unique_ptr<sd_bus, PackageKitBusCloser> bus(opened.bus);

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int result = sd_bus_call_method(bus.get(), packageKitName, packageKitPath, packageKitInterface, "CreateTransaction",
                                    &error, &reply, "");
    if (result < 0) {
        const bool missing = dbus::isMissingService(&error);
        std::string message = error.message ? error.message : dbus::errnoText(-result);
        sd_bus_error_free(&error);
        if (missing)
            return std::unexpected(PackageUpdateError{PackageUpdateError::Kind::serviceMissing,
                                                      PackageKitUpdates::serviceMissingSentence});
        return std::unexpected(
            packageKitFailure(packageKitSentence("PackageKit could not start its work: " + message)));
    }
    const char* pathText = nullptr;
    result = sd_bus_message_read(reply, "o", &pathText);
    const std::string transaction = result >= 0 && pathText ? pathText : "";
    sd_bus_message_unref(reply);
    reply = nullptr;
    if (transaction.empty()) return std::unexpected(packageKitFailure("PackageKit answered with no transaction."));

    PackageKitTransactionEvents events;
    sd_bus_slot* slot = nullptr;
    result = sd_bus_match_signal(bus.get(), &slot, nullptr, transaction.c_str(), packageKitTransactionInterface,
                                 nullptr, onPackageKitTransactionSignal, &events);
    const std::unique_ptr<sd_bus_slot, decltype(&sd_bus_slot_unref)> ownedSlot(slot, &sd_bus_slot_unref);
    if (result < 0)
        return std::unexpected(
            packageKitFailure("Pellory could not listen to PackageKit's answer (" + dbus::errnoText(-result) + ")."));

    if (!request.hints.empty()) {
        sd_bus_message* hints = nullptr;
        result = sd_bus_message_new_method_call(bus.get(), &hints, packageKitName, transaction.c_str(),
                                                packageKitTransactionInterface, "SetHints");
        if (result >= 0) result = sd_bus_message_open_container(hints, SD_BUS_TYPE_ARRAY, "s");
        for (const auto& hint : request.hints)
            if (result >= 0) result = sd_bus_message_append_basic(hints, SD_BUS_TYPE_STRING, hint.c_str());
        if (result >= 0) result = sd_bus_message_close_container(hints);
        // Hints only shape how PackageKit asks; without them the request still runs.
        if (result >= 0) static_cast<void>(sd_bus_call(bus.get(), hints, 0, nullptr, nullptr));
        sd_bus_message_unref(hints);
    }

    sd_bus_message* call = nullptr;
    result = sd_bus_message_new_method_call(bus.get(), &call, packageKitName, transaction.c_str(),
                                            packageKitTransactionInterface, request.method);
    if (result >= 0) result = request.appendArguments(call);
    if (result >= 0) result = sd_bus_call(bus.get(), call, 0, &error, &reply);
    sd_bus_message_unref(call);
    sd_bus_message_unref(reply);
    if (result < 0) {
        std::string message = error.message ? error.message : dbus::errnoText(-result);
        sd_bus_error_free(&error);
        return std::unexpected(packageKitFailure(packageKitSentence("PackageKit refused the request: " + message)));
    }

    const auto deadline = std::chrono::steady_clock::now() + request.timeLimit;
    while (!events.exit) {
        result = sd_bus_process(bus.get(), nullptr);
        if (result > 0) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (result == 0 && left.count() > 0) result = sd_bus_wait(bus.get(), static_cast<std::uint64_t>(left.count()));
        if (result < 0)
            return std::unexpected(packageKitFailure("The connection to PackageKit was lost before it finished " +
                                                     std::string(request.doing) + "."));
        if (left.count() <= 0)
            return std::unexpected(packageKitFailure(
                "PackageKit did not finish " + std::string(request.doing) + " within " +
                std::to_string(std::chrono::duration_cast<std::chrono::minutes>(request.timeLimit).count()) +
                " minutes."));
    }
    if (events.error) {
        const auto& [code, details] = *events.error;
        if (details.empty())
            return std::unexpected(packageKitFailure("The package manager failed with error " + std::to_string(code) +
                                                     " while " + request.doing + "."));
        return std::unexpected(packageKitFailure(packageKitSentence(details)));
    }
    if (*events.exit == packageKitExitCancelled)
        return std::unexpected(packageKitFailure("The package manager was stopped before it finished " +
                                                 std::string(request.doing) + "."));
    if (*events.exit != packageKitExitSuccess)
        return std::unexpected(
            packageKitFailure("The package manager did not finish " + std::string(request.doing) + "."));
    return events;
}

}  // namespace

PackageKitUpdates::PackageKitUpdates(Options options) : options_(std::move(options)), ownership_(options_.root) {}

PackageKitUpdates::PackageKitUpdates() : PackageKitUpdates(Options{}) {}

std::optional<PackageUpdateError> PackageKitUpdates::refusalForThisCopy() {
    expectOffMainThread("Asking which package installed this copy");
    const auto executable = options_.executable ? options_.executable : ownExecutablePath();
    const PackageUpdateError refusal{PackageUpdateError::Kind::notPackaged, notPackagedSentence};
    if (!executable || !executable->string().starts_with("/usr/")) return refusal;
    if (ownership_.owner(executable->string()) != options_.package) return refusal;
    return std::nullopt;
}

std::expected<std::optional<PackageVersion>, PackageUpdateError> PackageKitUpdates::findUpdate() {
    if (auto refusal = refusalForThisCopy()) return std::unexpected(std::move(*refusal));
    // The lists as the repositories have them now, not as the last refresh left them.
    auto refreshed = runPackageKitTransaction(options_.busAddress,
                                              {"RefreshCache",
                                               [](sd_bus_message* call) { return sd_bus_message_append(call, "b", 0); },
                                               {},
                                               options_.checkTimeLimit,
                                               "refreshing its package lists"});
    if (!refreshed) return std::unexpected(std::move(refreshed.error()));
    auto updates = runPackageKitTransaction(
        options_.busAddress,
        {"GetUpdates",
         [](sd_bus_message* call) { return sd_bus_message_append(call, "t", packageKitFilterNone); },
         {},
         options_.checkTimeLimit,
         "checking for updates"});
    if (!updates) return std::unexpected(std::move(updates.error()));
    const std::string prefix = options_.package + ";";
    for (const auto& id : updates->packageIds)
        if (id.starts_with(prefix)) return PackageVersion{id, versionOfPackageId(id)};
    return std::nullopt;
}

std::expected<void, PackageUpdateError> PackageKitUpdates::install(const PackageVersion& update) {
    if (auto refusal = refusalForThisCopy()) return std::unexpected(std::move(*refusal));
    auto installed = runPackageKitTransaction(
        options_.busAddress, {"UpdatePackages",
                              [&update](sd_bus_message* call) {
                                  int result = sd_bus_message_append(call, "t", packageKitOnlyTrusted);
                                  if (result >= 0)
                                      result = sd_bus_message_append(call, "as", 1, update.packageId.c_str());
                                  return result;
                              },
                              {"interactive=true"},
                              options_.installTimeLimit,
                              "installing the update"});
    if (!installed) return std::unexpected(std::move(installed.error()));
    return {};
}

}  // namespace pellory::platform
