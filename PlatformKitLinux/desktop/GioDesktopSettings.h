#pragma once
// Desktop settings through GIO's GSettings: keys are looked up in the schema source first, so a
// schema or key this machine lacks is an answer rather than GIO's abort, and every value is
// checked against the key's type and range before it is written. Writes go to the session's
// backend (dconf), which applies them in the programs that watch the keys; a write does not
// wait for the store, and nothing here calls g_settings_sync. Main thread only.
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

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pellory::platform
