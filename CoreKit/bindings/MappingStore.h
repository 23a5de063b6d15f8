#pragma once
// The user's bindings and their document "mappings.json". Confined to the main thread.
// Entries this build cannot decode are kept and written back after the decoded ones; the last
// deletion can be undone once; every change is handed at once to the file writer, which saves it
// off the main thread (a failed write is logged and noted when it happens).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "CoreKit/bindings/Mapping.h"
#include "CoreKit/bindings/Trigger.h"
#include "CoreKit/foundation/JSONValue.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/foundation/UUID.h"

namespace pellory {

class DiagnosticLog;

class MappingStore {
public:
    using ChangeCallback = std::function<void(const std::vector<Mapping>&)>;

    // Loads `fileURL` (default: defaultFileURL()) before returning; a missing document is
    // seeded from the examples. Notes go to `diagnostics`, which must outlive the store.
    MappingStore(std::optional<std::filesystem::path> fileURL, DiagnosticLog& diagnostics);
    MappingStore(const MappingStore&) = delete;
    MappingStore& operator=(const MappingStore&) = delete;

    // $XDG_DATA_HOME/<bundle identifier>; neither creates anything.
    static std::filesystem::path supportDirectory();
    static std::filesystem::path defaultFileURL();
    // The examples of the "DefaultMappings.json" resource, read afresh on each call; empty
    // when the resource is missing or any example does not decode.
    static std::vector<Mapping> bundledDefaults();

    const std::vector<Mapping>& mappings() const { return mappings_; }
    // Does not save; observers hear of it only when the list differs.
    void setMappings(std::vector<Mapping> mappings);
    // The bindings of the last deletion, in their former order.
    const std::vector<Mapping>& lastRemoved() const { return lastRemoved_; }
    // Entries of the document this build cannot read, kept as they were (a backup carries them).
    const std::vector<JSONValue>& unreadable() const { return unreadable_; }
    const std::filesystem::path& fileURL() const { return fileURL_; }
    // Where an unreadable document was moved aside when the store was made.
    const std::optional<std::filesystem::path>& movedAside() const { return movedAside_; }

    // Emitted on the main thread after `mappings` or `lastRemoved` changed.
    platform::Signal<> changed;
    // Called with every saved list, before it is written.
    ChangeCallback onChange;

    // Appends, without checking for a duplicate identity.
    void add(Mapping mapping);
    // Replaces the first binding with the same identity; nothing happens when there is none.
    void update(const Mapping& mapping);
    void setEnabled(bool enabled, const platform::UUID& id);
    // Keeps the removed bindings for undoRemove(); a set matching nothing changes nothing.
    void remove(const std::unordered_set<platform::UUID>& ids);
    // Puts the last deletion back at its former places; returns what was put back.
    std::vector<Mapping> undoRemove();
    void clearRemovedBuffer();
    // Replaces everything, kept undecodable entries included; returns whether it went to be saved
    // (false when the document cannot be written: it is unreadable and kept, or will not encode).
    bool replaceAll(std::vector<Mapping> mappings);
    // The same, keeping `unreadable` as the entries this build cannot read (a restored backup's).
    bool replaceAll(std::vector<Mapping> mappings, std::vector<JSONValue> unreadable);
    // The same; once it went to be saved, `written` answers on the main thread, while the store
    // lives, whether the document reached the disk.
    bool replaceAll(std::vector<Mapping> mappings, std::vector<JSONValue> unreadable,
                    std::function<void(bool written)> written);
    // Enabled bindings with exactly this trigger, whatever their scope, in list order.
    std::vector<Mapping> conflicts(const Trigger& trigger,
                                   std::optional<platform::UUID> excluding = std::nullopt) const;
    // Appends the examples whose identity is not in the list; returns how many.
    std::size_t restoreExamples();
    // Hands the current list to onChange without saving.
    void publishCurrent();

private:
    void load();
    bool save(std::function<void(bool written)> written = {});
    void note(const std::string& message);

    std::filesystem::path fileURL_;
    DiagnosticLog& diagnostics_;
    std::vector<Mapping> mappings_;
    std::vector<Mapping> lastRemoved_;
    std::vector<std::size_t> removedIndices_;
    std::vector<JSONValue> unreadable_;
    // Set when an unreadable document could not be moved aside: it is never written over.
    bool keepsUnreadableDocument_ = false;
    std::optional<std::filesystem::path> movedAside_;
    // The writer's answers, dropped once the store is gone.
    platform::Answers saves_;
};

}  // namespace pellory
