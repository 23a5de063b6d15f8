#pragma once
// The desktop's own settings store: the GSettings keys of the desktop's programs, which those
// programs watch and apply as soon as a value changes. A key is named by its schema id and key
// name; values cross this interface in GVariant text form ("true", "0.0", "'jpg'"), and a value
// read back is printed in that same form. Writes reach the store asynchronously, and a value read
// back right after a write is the one written even if the store later refuses it: `storedValue`
// waits for the store and says what it kept. Main thread, but for `storedValue`.
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace pellory::platform {

struct DesktopSettingsError {
    enum class Kind { notInstalled, invalidValue, notWritable };
    Kind kind = Kind::notInstalled;
    std::string schema;
    std::string key;

    std::string description() const;
    friend bool operator==(const DesktopSettingsError&, const DesktopSettingsError&) = default;
};

class DesktopSettings {
public:
    virtual ~DesktopSettings() = default;

    // Whether this machine has the schema installed, with the key in it.
    virtual bool hasKey(const std::string& schema, const std::string& key) = 0;
    // The value in effect (the default when none is set); nothing when the key is not installed.
    virtual std::optional<std::string> value(const std::string& schema, const std::string& key) = 0;
    // Checked against the key's type and range before anything is written.
    virtual std::expected<void, DesktopSettingsError> set(const std::string& schema, const std::string& key,
                                                          const std::string& value) = 0;
    // Back to the default.
    virtual std::expected<void, DesktopSettingsError> reset(const std::string& schema, const std::string& key) = 0;
    // The key's default here, whatever is set; nothing when the key is not installed.
    virtual std::optional<std::string> defaultValue(const std::string& schema, const std::string& key) = 0;
    // Whether the user's store holds a value for the key (a key at its default holds none).
    virtual bool isSet(const std::string& schema, const std::string& key) = 0;
    // Why nothing written here would last (there is no store behind the settings), or nothing.
    virtual std::optional<std::string> storeUnavailableReason() { return std::nullopt; }
    // Waits until every write made so far has reached the store or been refused, then reads the
    // key afresh, as another program would. Blocks: never on the main thread.
    virtual std::optional<std::string> storedValue(const std::string& schema, const std::string& key) = 0;
};

// The installed backend; raises when none is (the program installs GIO's, tests a sim).
std::shared_ptr<DesktopSettings> desktopSettings();
void installDesktopSettings(std::shared_ptr<DesktopSettings> backend);
// The installed one, or nothing.
std::shared_ptr<DesktopSettings> installedDesktopSettings();

}  // namespace pellory::platform
