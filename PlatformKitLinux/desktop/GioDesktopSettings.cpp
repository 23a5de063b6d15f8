#include "PlatformKitLinux/desktop/GioDesktopSettings.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <string_view>

#include "PlatformKit/dispatch/MainThreadGuard.h"

namespace pellory::platform {

struct GioDesktopSettings::State {
    GSettingsSchemaSource* source = nullptr;
    GSettingsBackend* backend = nullptr;  // none: the session's default
    bool storeMissing = false;
    std::map<std::string, GSettings*> settings;

    ~State() {
        for (auto& [id, each] : settings) g_object_unref(each);
        if (backend) g_object_unref(backend);
        if (source) g_settings_schema_source_unref(source);
    }

    GSettingsSchema* schema(const std::string& id) const {
        return source ? g_settings_schema_source_lookup(source, id.c_str(), TRUE) : nullptr;
    }

    // The schema's key, or nothing when either is not installed; the caller unrefs it.
    GSettingsSchemaKey* key(const std::string& schemaId, const std::string& name) const {
        GSettingsSchema* found = schema(schemaId);
        if (!found) return nullptr;
        GSettingsSchemaKey* result =
            g_settings_schema_has_key(found, name.c_str()) ? g_settings_schema_get_key(found, name.c_str()) : nullptr;
        g_settings_schema_unref(found);
        return result;
    }

    // Made only for a schema that is installed: GIO aborts on any other.
    GSettings* settingsFor(const std::string& schemaId) {
        if (auto found = settings.find(schemaId); found != settings.end()) return found->second;
        GSettingsSchema* found = schema(schemaId);
        if (!found) return nullptr;
        GSettings* made = g_settings_new_full(found, backend, nullptr);
        g_settings_schema_unref(found);
        settings.emplace(schemaId, made);
        return made;
    }
};

namespace {

std::string printedValue(GVariant* value) {
    gchar* printed = g_variant_print(value, FALSE);
    std::string result(printed);
    g_free(printed);
    g_variant_unref(value);
    return result;
}

// GLib falls back to these when no store's backend is installed: writes read back, then vanish.
bool keepsNothing(GSettingsBackend* backend) {
    const std::string_view type = G_OBJECT_TYPE_NAME(backend);
    return type == "GMemorySettingsBackend" || type == "GNullSettingsBackend";
}

DesktopSettingsError desktopSettingsFailure(DesktopSettingsError::Kind kind, const std::string& schema,
                                            const std::string& key) {
    return DesktopSettingsError{kind, schema, key};
}

}  // namespace

GioDesktopSettings::GioDesktopSettings() : GioDesktopSettings(Options{}) {}

GioDesktopSettings::GioDesktopSettings(Options options) : state_(std::make_unique<State>()) {
    if (options.schemaFolder) {
        state_->source =
            g_settings_schema_source_new_from_directory(options.schemaFolder->c_str(), nullptr, TRUE, nullptr);
    } else if (GSettingsSchemaSource* installed = g_settings_schema_source_get_default()) {
        state_->source = g_settings_schema_source_ref(installed);
    }
    if (options.inMemory || options.sessionInMemory) state_->backend = g_memory_settings_backend_new();
    if (options.keyfile) state_->backend = g_keyfile_settings_backend_new(options.keyfile->c_str(), "/", nullptr);
    if (!options.inMemory)
        state_->storeMissing = keepsNothing(state_->backend ? state_->backend : g_settings_backend_get_default());
}

GioDesktopSettings::~GioDesktopSettings() = default;

bool GioDesktopSettings::hasKey(const std::string& schema, const std::string& key) {
    GSettingsSchemaKey* found = state_->key(schema, key);
    if (!found) return false;
    g_settings_schema_key_unref(found);
    return true;
}

std::optional<std::string> GioDesktopSettings::value(const std::string& schema, const std::string& key) {
    if (!hasKey(schema, key)) return std::nullopt;
    return printedValue(g_settings_get_value(state_->settingsFor(schema), key.c_str()));
}

std::optional<std::string> GioDesktopSettings::defaultValue(const std::string& schema, const std::string& key) {
    if (!hasKey(schema, key)) return std::nullopt;
    GVariant* fallback = g_settings_get_default_value(state_->settingsFor(schema), key.c_str());
    if (!fallback) return std::nullopt;
    return printedValue(fallback);
}

bool GioDesktopSettings::isSet(const std::string& schema, const std::string& key) {
    if (!hasKey(schema, key)) return false;
    GVariant* own = g_settings_get_user_value(state_->settingsFor(schema), key.c_str());
    if (!own) return false;
    g_variant_unref(own);
    return true;
}

std::optional<std::string> GioDesktopSettings::storeUnavailableReason() {
    if (!state_->storeMissing) return std::nullopt;
    return "This desktop has no settings store, so no change would be kept; install dconf-gsettings-backend.";
}

std::optional<std::string> GioDesktopSettings::storedValue(const std::string& schema, const std::string& key) {
    expectOffMainThread("reading a desktop setting back from its store");
    g_settings_sync();
    GSettingsSchema* found = state_->schema(schema);
    if (!found) return std::nullopt;
    std::optional<std::string> result;
    if (g_settings_schema_has_key(found, key.c_str())) {
        GSettings* fresh = g_settings_new_full(found, state_->backend, nullptr);
        result = printedValue(g_settings_get_value(fresh, key.c_str()));
        g_object_unref(fresh);
    }
    g_settings_schema_unref(found);
    return result;
}

std::expected<void, DesktopSettingsError> GioDesktopSettings::set(const std::string& schema, const std::string& key,
                                                                  const std::string& value) {
    using Kind = DesktopSettingsError::Kind;
    GSettingsSchemaKey* found = state_->key(schema, key);
    if (!found) return std::unexpected(desktopSettingsFailure(Kind::notInstalled, schema, key));
    GVariant* parsed =
        g_variant_parse(g_settings_schema_key_get_value_type(found), value.c_str(), nullptr, nullptr, nullptr);
    if (parsed) g_variant_ref_sink(parsed);
    const bool fits = parsed && g_settings_schema_key_range_check(found, parsed);
    g_settings_schema_key_unref(found);
    if (!fits) {
        if (parsed) g_variant_unref(parsed);
        return std::unexpected(desktopSettingsFailure(Kind::invalidValue, schema, key));
    }
    GSettings* settings = state_->settingsFor(schema);
    const bool written =
        g_settings_is_writable(settings, key.c_str()) && g_settings_set_value(settings, key.c_str(), parsed);
    g_variant_unref(parsed);
    if (!written) return std::unexpected(desktopSettingsFailure(Kind::notWritable, schema, key));
    return {};
}

std::expected<void, DesktopSettingsError> GioDesktopSettings::reset(const std::string& schema, const std::string& key) {
    using Kind = DesktopSettingsError::Kind;
    if (!hasKey(schema, key)) return std::unexpected(desktopSettingsFailure(Kind::notInstalled, schema, key));
    GSettings* settings = state_->settingsFor(schema);
    if (!g_settings_is_writable(settings, key.c_str()))
        return std::unexpected(desktopSettingsFailure(Kind::notWritable, schema, key));
    g_settings_reset(settings, key.c_str());
    return {};
}

}  // namespace pellory::platform
