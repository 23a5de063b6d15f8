#include "devtools/LargeItems.h"

#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/files/FileFacts.h"
#include "PlatformKit/process/ChildProcess.h"
#include "devtools/DiskReclaim.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace pellory {

std::optional<std::filesystem::path> LargeItem::url(const std::filesystem::path& home) const {
    if (!displayPath) return std::nullopt;
    return expandTilde(*displayPath, home);
}

const std::vector<LargeItem>& LargeItem::all() {
    // Where each lives on Linux; the places that only the other platform's own tools make
    // (build archives, device backups, simulators) have no counterpart and are left out.
    // Never destroyed: worker threads read it, and one may still run while the program exits.
    static const auto& items = *new const std::vector<LargeItem>{
        {"ollama", "Ollama models", "~/.ollama/models",
         "Language models pulled with `ollama pull`. Tens of gigabytes is normal.",
         "Remove one at a time with `ollama rm <model>`, so the ones you still use stay."},
        {"huggingface", "Hugging Face cache", "~/.cache/huggingface",
         "Model weights downloaded by transformers, diffusers and friends.",
         "`huggingface-cli delete-cache` walks you through which revisions to drop."},
        {"docker", "Docker disk image", "~/.docker/desktop/vms/0/data/Docker.raw",
         "One file holding every image, container and volume Docker has.",
         "`docker system prune` reclaims inside it. Deleting the file loses every container and named volume, which "
         "is not a cache."},
        {"modcache", "Go module cache", "~/go/pkg/mod",
         "Every version of every module any of your projects has ever needed.",
         "`go clean -modcache`. Not deleted here because its files are written read-only, so a plain removal "
         "half-finishes and leaves the tree broken."},
        {"maven", "Maven repository", "~/.m2/repository",
         "Java dependencies, including any you have installed locally yourself.",
         "Safe to delete only if everything in it came from a remote repository \u2014 `mvn install` puts local "
         "artefacts here too, and those have no other copy."},
    };
    return items;
}

std::vector<LargeItem> LargeItem::present(const std::filesystem::path& home) {
    std::vector<LargeItem> found;
    for (const auto& item : all()) {
        const auto path = item.url(home);
        std::error_code error;
        if (!path || std::filesystem::exists(*path, error)) found.push_back(item);
    }
    return found;
}

namespace LocalSnapshots {

Summary parse(std::string_view output) {
    static constexpr std::string_view prefix = "com.apple.TimeMachine.";
    std::vector<std::string> dates;
    std::size_t start = 0;
    while (start < output.size()) {
        const auto end = std::min(output.find('\n', start), output.size());
        const auto line = output.substr(start, end - start);
        start = end + 1;
        const auto at = line.find(prefix);
        if (at == std::string_view::npos) continue;
        const auto rest = line.substr(at + prefix.size());
        if (rest.size() >= 10) dates.emplace_back(rest.substr(0, 10));
    }
    std::sort(dates.begin(), dates.end());
    Summary summary{static_cast<int>(dates.size()), std::nullopt};
    if (!dates.empty()) summary.oldest = dates.front();
    return summary;
}

Summary read(platform::Duration timeout, const std::filesystem::path& tool) {
    if (!platform::files::isExecutableFile(tool)) return {};
    platform::ProcessRequest request;
    request.executable = tool;
    request.arguments = {"listlocalsnapshots", "/"};
    request.timeout = timeout;
    const auto result = platform::runProcess(request);
    if (!result || result->timedOut) return {};
    return parse(text::isValidUTF8(result->standardOutput) ? result->standardOutput : std::string());
}

}  // namespace LocalSnapshots

namespace SimulatorDevices {

int countBooted(std::string_view json) {
    const auto list = nlohmann::json::parse(json, nullptr, false);
    if (list.is_discarded() || !list.is_object()) return 0;
    const auto devices = list.find("devices");
    if (devices == list.end() || !devices->is_object()) return 0;
    int booted = 0;
    for (const auto& [runtime, entries] : devices->items()) {
        if (!entries.is_array() ||
            !std::all_of(entries.begin(), entries.end(), [](const auto& e) { return e.is_object(); }))
            continue;
        for (const auto& device : entries)
            if (const auto state = device.find("state");
                state != device.end() && state->is_string() && state->template get<std::string>() == "Booted")
                ++booted;
    }
    return booted;
}

}  // namespace SimulatorDevices
}  // namespace pellory
