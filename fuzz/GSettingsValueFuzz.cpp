// GSettings values as the tweaks write and compare them: GVariant text checked against the key's
// type and range, and the text the key prints back, which the tweaks compare with their own.
// Whatever the text, a value refused leaves the key as it was, and a value taken prints as text
// that is taken again and prints the same, so a tweak's value compares equal once written.
#include <cstdint>
#include <string>
#include <string_view>

#include "PlatformKitLinux/desktop/GioDesktopSettings.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory::platform;

namespace {

struct Key {
    const char* schema;
    const char* key;
};

// Every type among the fixture's keys: booleans, doubles and an enumeration.
constexpr Key keys[] = {
    {"org.gtk.gtk4.Settings.FileChooser", "show-hidden"},
    {"org.gnome.shell.extensions.dash-to-dock", "show-delay"},
    {"org.gnome.shell.extensions.dash-to-dock", "animation-time"},
    {"org.gnome.gnome-screenshot", "default-file-type"},
    {"org.gnome.desktop.privacy", "report-technical-problems"},
};

GioDesktopSettings& settings() {
    static GioDesktopSettings fixture({.schemaFolder = PELLORY_SCHEMA_FIXTURE, .inMemory = true});
    return fixture;
}

}  // namespace

// The first byte picks the key; the rest is the value's text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Key& key = keys[data[0] % std::size(keys)];
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The value crosses GIO as a C string.
    text = text.substr(0, text.find('\0'));
    auto& store = settings();
    FUZZ_CHECK(store.hasKey(key.schema, key.key));
    const auto before = store.value(key.schema, key.key);
    FUZZ_CHECK(before.has_value());

    if (!store.set(key.schema, key.key, text)) {
        FUZZ_CHECK(store.value(key.schema, key.key) == before);
        return 0;
    }
    const auto printed = store.value(key.schema, key.key);
    FUZZ_CHECK(printed.has_value());
    FUZZ_CHECK(store.set(key.schema, key.key, *printed).has_value());
    FUZZ_CHECK(store.value(key.schema, key.key) == printed);
    FUZZ_CHECK(store.reset(key.schema, key.key).has_value());
    return 0;
}
