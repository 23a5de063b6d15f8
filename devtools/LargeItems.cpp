#include "devtools/LargeItems.h"

#include "PlatformKit/files/FileFacts.h"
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
