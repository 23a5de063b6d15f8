#include "CoreKit/bindings/MappingStore.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <utility>

#include "CoreKit/bindings/BindingCoding.h"
#include "CoreKit/foundation/JSONCoding.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "CoreKit/system/AppInfo.h"
#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/files/FileWriter.h"
#include "PlatformKit/files/Files.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The entries of "mappings.json": the bindings this build reads, and the rest kept verbatim.
struct StoredDocument {
    std::int64_t schemaVersion = 0;
    std::vector<Mapping> known;
    std::vector<JSONValue> unknown;
};

// The envelope both documents share: an object with an integral "schemaVersion" and an array
// "mappings"; returns that array.
std::expected<const Json*, DecodingError> envelope(const Json& document, std::int64_t& schemaVersion) {
    if (!document.is_object()) return std::unexpected(DecodingError::wrongType("the document", "a JSON object"));
    auto version = json::integer(document, "schemaVersion");
    if (!version) return std::unexpected(version.error());
    auto list = json::member(document, "mappings");
    if (!list) return std::unexpected(list.error());
    if (!(*list)->is_array()) return std::unexpected(DecodingError::wrongType("\"mappings\"", "an array"));
    schemaVersion = *version;
    return *list;
}

std::expected<Json, std::string> readJSON(const fs::path& path) {
    auto text = platform::files::readFile(path, platform::files::largestOwnFile);
    if (!text) return std::unexpected(text.error().description());
    Json document = Json::parse(*text, nullptr, false);
    if (document.is_discarded()) return std::unexpected(std::string("The data is not valid JSON."));
    return document;
}

std::expected<StoredDocument, std::string> readStoredDocument(const fs::path& path) {
    auto document = readJSON(path);
    if (!document) return std::unexpected(document.error());
    StoredDocument stored;
    auto list = envelope(*document, stored.schemaVersion);
    if (!list) return std::unexpected(list.error().description());
    // One bad entry never fails the document: it is kept as it stands.
    for (const auto& element : **list) {
        if (auto mapping = decodeMapping(element)) {
            stored.known.push_back(std::move(*mapping));
        } else if (auto value = decodeJSONValue(element)) {
            stored.unknown.push_back(std::move(*value));
        } else {
            return std::unexpected(value.error().description());
        }
    }
    return stored;
}

}  // namespace

MappingStore::MappingStore(std::optional<fs::path> fileURL, DiagnosticLog& diagnostics)
    : fileURL_(fileURL ? std::move(*fileURL) : defaultFileURL()), diagnostics_(diagnostics) {
    load();
}

fs::path MappingStore::supportDirectory() { return AppInfo::supportDirectory(); }

fs::path MappingStore::defaultFileURL() { return supportDirectory() / "mappings.json"; }

std::vector<Mapping> MappingStore::bundledDefaults() {
    const auto bundle = platform::mainBundle();
    const auto resource = bundle ? bundle->resource("DefaultMappings", "json") : std::nullopt;
    if (!resource) {
        Log::core().notice("No bundled DefaultMappings.json; starting empty");
        return {};
    }
    auto fail = [](const std::string& description) {
        Log::core().error("Could not read bundled defaults: {public}", description);
        return std::vector<Mapping>{};
    };
    auto document = readJSON(*resource);
    if (!document) return fail(document.error());
    std::int64_t schemaVersion = 0;
    auto list = envelope(*document, schemaVersion);
    if (!list) return fail(list.error().description());
    std::vector<Mapping> examples;
    for (const auto& element : **list) {
        auto mapping = decodeMapping(element);
        if (!mapping) return fail(mapping.error().description());
        examples.push_back(std::move(*mapping));
    }
    return examples;
}

void MappingStore::load() {
    // A save of this document still with the file writer lands first, or the document would look absent.
    if (platform::files::hasWritesFor(fileURL_)) platform::files::flushWrites();
    std::error_code statusError;
    // Only a file that is certainly absent is seeded over; any doubt goes the reading way.
    if (fs::status(fileURL_, statusError).type() == fs::file_type::not_found) {
        setMappings(bundledDefaults());
        if (!mappings_.empty()) {
            Log::core().info("Seeded {public} example mappings", mappings_.size());
            save();
        }
        return;
    }

    auto document = readStoredDocument(fileURL_);
    if (!document) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(platform::clock()->now().time_since_epoch()).count();
        auto moved = platform::files::moveAside(fileURL_, fmt::format("corrupt-{}", seconds));
        if (moved) {
            movedAside_ = *moved;
            Log::core().error("Could not read mappings ({public}); moved aside to {public}", document.error(),
                              moved->filename().string());
        } else {
            // Nothing the user wrote may be lost: the document stays, and no save replaces it.
            keepsUnreadableDocument_ = true;
            Log::core().error(
                "Could not read mappings ({public}); could not move it aside ({public}), so it is left in place",
                document.error(), moved.error().description());
        }
        return;
    }

    setMappings(std::move(document->known));
    unreadable_ = std::move(document->unknown);
    Log::core().info("Loaded {public} mappings (schema v{public})", mappings_.size(), document->schemaVersion);
    if (!unreadable_.empty()) {
        Log::core().notice("Kept {public} mappings this build cannot read", unreadable_.size());
        note(fmt::format("kept {} this build cannot read; they are saved back unchanged", unreadable_.size()));
    }
}

bool MappingStore::save(std::function<void(bool written)> written) {
    if (onChange) onChange(mappings_);
    auto fail = [this](const std::string& description) {
        Log::core().error("Could not save mappings: {public}", description);
        note("could not save: " + description);
        return false;
    };
    if (keepsUnreadableDocument_)
        return fail(
            fmt::format("The unreadable bindings document \"{}\" could not be moved aside and is kept as it "
                        "is, so nothing is written over it.",
                        fileURL_.filename().string()));

    if (fileURL_.has_parent_path()) {
        if (auto created = platform::files::createDirectories(fileURL_.parent_path()); !created)
            return fail(created.error().description());
    }
    Json entries = Json::array();
    for (const auto& mapping : mappings_) entries.push_back(encode(mapping));
    for (const auto& value : unreadable_) entries.push_back(encode(value));
    const Json document = {{"schemaVersion", 1}, {"mappings", std::move(entries)}};
    std::string text;
    try {
        text = document.dump(2);
    } catch (const Json::exception&) {
        return fail("The bindings could not be encoded as JSON.");
    }
    text.push_back('\n');
    // Written on the file writer; a failure is told on the main thread while this store lives.
    platform::files::writeSoon(
        fileURL_, std::move(text),
        saves_.reply<std::expected<void, platform::FileError>>([this, answer = std::move(written)](const auto& result) {
            if (!result) {
                Log::core().error("Could not save mappings: {public}", result.error().description());
                note("could not save: " + result.error().description());
            }
            if (answer) answer(result.has_value());
        }));
    return true;
}

void MappingStore::note(const std::string& message) { diagnostics_.note("mappings", message); }

void MappingStore::setMappings(std::vector<Mapping> mappings) {
    if (mappings == mappings_) return;
    mappings_ = std::move(mappings);
    changed();
}

void MappingStore::add(Mapping mapping) {
    mappings_.push_back(std::move(mapping));
    changed();
    save();
}

void MappingStore::update(const Mapping& mapping) {
    auto it = std::find_if(mappings_.begin(), mappings_.end(), [&](const Mapping& m) { return m.id == mapping.id; });
    if (it == mappings_.end()) return;
    *it = mapping;
    changed();
    save();
}

void MappingStore::setEnabled(bool enabled, const platform::UUID& id) {
    auto it = std::find_if(mappings_.begin(), mappings_.end(), [&](const Mapping& m) { return m.id == id; });
    if (it == mappings_.end()) return;
    it->isEnabled = enabled;
    changed();
    save();
}

void MappingStore::remove(const std::unordered_set<platform::UUID>& ids) {
    std::vector<Mapping> removed, kept;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < mappings_.size(); ++i) {
        if (ids.contains(mappings_[i].id)) {
            removed.push_back(mappings_[i]);
            positions.push_back(i);
        } else {
            kept.push_back(mappings_[i]);
        }
    }
    if (removed.empty()) return;
    removedIndices_ = std::move(positions);
    lastRemoved_ = std::move(removed);
    mappings_ = std::move(kept);
    changed();
    save();
}

std::vector<Mapping> MappingStore::undoRemove() {
    if (lastRemoved_.empty()) return {};
    for (std::size_t i = 0; i < lastRemoved_.size(); ++i) {
        const auto at = std::min(removedIndices_[i], mappings_.size());
        mappings_.insert(mappings_.begin() + static_cast<std::ptrdiff_t>(at), lastRemoved_[i]);
    }
    auto restored = std::exchange(lastRemoved_, {});
    removedIndices_.clear();
    changed();
    save();
    return restored;
}

void MappingStore::clearRemovedBuffer() {
    removedIndices_.clear();
    if (lastRemoved_.empty()) return;
    lastRemoved_.clear();
    changed();
}

bool MappingStore::replaceAll(std::vector<Mapping> mappings) { return replaceAll(std::move(mappings), {}); }

bool MappingStore::replaceAll(std::vector<Mapping> mappings, std::vector<JSONValue> unreadable) {
    return replaceAll(std::move(mappings), std::move(unreadable), {});
}

bool MappingStore::replaceAll(std::vector<Mapping> mappings, std::vector<JSONValue> unreadable,
                              std::function<void(bool written)> written) {
    const bool differs = mappings != mappings_ || !lastRemoved_.empty();
    mappings_ = std::move(mappings);
    unreadable_ = std::move(unreadable);
    lastRemoved_.clear();
    removedIndices_.clear();
    if (differs) changed();
    return save(std::move(written));
}

std::vector<Mapping> MappingStore::conflicts(const Trigger& trigger, std::optional<platform::UUID> excluding) const {
    std::vector<Mapping> found;
    for (const auto& mapping : mappings_) {
        if (mapping.isEnabled && mapping.trigger == trigger && mapping.id != excluding) found.push_back(mapping);
    }
    return found;
}

std::size_t MappingStore::restoreExamples() {
    std::unordered_set<platform::UUID> present;
    for (const auto& mapping : mappings_) present.insert(mapping.id);
    std::vector<Mapping> missing;
    for (auto& example : bundledDefaults()) {
        if (!present.contains(example.id)) missing.push_back(std::move(example));
    }
    if (missing.empty()) return 0;
    mappings_.insert(mappings_.end(), missing.begin(), missing.end());
    changed();
    save();
    return missing.size();
}

void MappingStore::publishCurrent() {
    if (onChange) onChange(mappings_);
}

}  // namespace pellory
