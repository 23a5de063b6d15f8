#pragma once
// The user-defaults store: one binary property list per domain under
// $XDG_CONFIG_HOME/pellory/preferences/<domain>.plist. Every Defaults of one domain in the
// process shares one in-memory dictionary, so a write through one is seen by all at once. Each
// set or remove has the file rewritten atomically on the one file writer (files::writeSoon), off
// the calling thread; a burst of changes shares a write. An unreadable file is moved aside and
// the domain starts empty.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/defaults/PropertyValue.h"
#include "PlatformKit/files/Files.h"

namespace pellory::platform {

class Defaults {
public:
    // Throws std::invalid_argument for a name that is not a plain file name (see isValidDomain).
    explicit Defaults(std::string domain);
    // Non-empty, not "." or "..", no "/" or NUL: names that stay inside the preferences folder.
    static bool isValidDomain(std::string_view domain);
    // The application's own domain ("com.veskor.pellory").
    static std::shared_ptr<Defaults> standard();
    static std::filesystem::path fileForDomain(std::string_view domain);

    const std::string& domain() const { return domain_; }

    std::optional<PropertyValue> object(std::string_view key) const;
    // Typed reads; each gives nothing when the key is absent or holds another kind.
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> real(std::string_view key) const;  // integers read as reals too
    std::optional<std::string> string(std::string_view key) const;
    std::optional<Bytes> data(std::string_view key) const;
    std::optional<std::vector<std::string>> stringArray(std::string_view key) const;  // only texts
    std::optional<PropertyDictionary> dictionary(std::string_view key) const;
    PropertyDictionary dictionaryRepresentation() const;

    // Memory takes the value at once and the file follows soon. A value the file cannot carry, or
    // a domain whose unreadable file is still in the way, is refused here; a failed write is
    // logged (synchronize() returns it), and memory keeps the value.
    std::expected<void, FileError> set(std::string_view key, PropertyValue value);
    std::expected<void, FileError> remove(std::string_view key);
    // Waits until this domain's file holds every change made so far; returns how the last write
    // ended. It waits: not for the main thread, except where the program must (quit).
    std::expected<void, FileError> synchronize();
    // Waits until every domain's file holds every change made so far (quit).
    static void synchronizeAll();
    // Forgets the in-memory state of this domain and reads the file again.
    void reloadFromDisk();
    // Where a file that could not be read was moved aside when this domain was last loaded.
    std::optional<std::filesystem::path> movedAside() const;

    struct Domain;

private:
    static std::expected<void, FileError> saveSoon(const std::shared_ptr<Domain>& shared);

    std::string domain_;
    std::shared_ptr<Domain> shared_;
};

// Property-list encoding used by Defaults (exposed for tests and the backup).
std::expected<Bytes, std::string> encodeBinaryPropertyList(const PropertyDictionary& root);
std::expected<PropertyDictionary, std::string> decodePropertyList(const Bytes& bytes);

}  // namespace pellory::platform
