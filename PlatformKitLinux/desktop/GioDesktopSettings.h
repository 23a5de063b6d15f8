#pragma once
// Desktop settings through GIO's GSettings: keys are looked up in the schema source first, so a
// schema or key this machine lacks is an answer rather than GIO's abort, and every value is
// checked against the key's type and range before it is written. Writes go to the session's
// backend (dconf), which applies them in the programs that watch the keys; a write does not wait
// for the store, `storedValue` does (g_settings_sync) and reads through a new client, since the
// one written answers from its pending change. GLib's memory backend (no dconf backend
// installed) is no store at all. Main thread only, but for `storedValue`.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/desktop/DesktopSettings.h"

namespace pellory::platform {

class GioDesktopSettings final : public DesktopSettings {
public:
    struct Options {
        // Compiled schemas to use instead of the installed ones.
        std::optional<std::filesystem::path> schemaFolder;
        // A private store in memory instead of the session's, which nothing else sees.
        bool inMemory = false;
        // The session's backend taken as GLib's memory one, as when no dconf backend is installed.
        bool sessionInMemory = false;
        // A store in this key file, as GLib's keyfile backend keeps one (GSETTINGS_BACKEND=keyfile).
        std::optional<std::filesystem::path> keyfile;
    };

    GioDesktopSettings();
    explicit GioDesktopSettings(Options options);
    ~GioDesktopSettings() override;
    GioDesktopSettings(const GioDesktopSettings&) = delete;
    GioDesktopSettings& operator=(const GioDesktopSettings&) = delete;

    bool hasKey(const std::string& schema, const std::string& key) override;
    std::optional<std::string> value(const std::string& schema, const std::string& key) override;
    std::expected<void, DesktopSettingsError> set(const std::string& schema, const std::string& key,
                                                  const std::string& value) override;
    std::expected<void, DesktopSettingsError> reset(const std::string& schema, const std::string& key) override;
    std::optional<std::string> defaultValue(const std::string& schema, const std::string& key) override;
    bool isSet(const std::string& schema, const std::string& key) override;
    std::optional<std::string> storeUnavailableReason() override;
    std::optional<std::string> storedValue(const std::string& schema, const std::string& key) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pellory::platform
