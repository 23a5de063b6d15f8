#pragma once
// What the sway event backend binds, and what the compositor's configuration binds already, as
// pure text work: no IPC. Shortcuts store key positions, so a combination is bound by its key's
// code (bindcode), which fires on that key whatever layout is active. sway tells bindings apart by
// their modifier mask and keysym (bindsym) or keycode (bindcode); a bindsym holds a key when the
// key types its keysym with no modifier in a layout of the compositor's keymap.
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/events/EventTaps.h"

struct xkb_keymap;

namespace pellory::platform::sway {

// The compositor's modifier mask bits.
namespace SwayModifiers {
inline constexpr std::uint32_t shift = 1;
inline constexpr std::uint32_t lock = 2;
inline constexpr std::uint32_t control = 4;
inline constexpr std::uint32_t mod1 = 8;
inline constexpr std::uint32_t mod2 = 16;
inline constexpr std::uint32_t mod3 = 32;
inline constexpr std::uint32_t mod4 = 64;
inline constexpr std::uint32_t mod5 = 128;
}  // namespace SwayModifiers

// One key binding of the compositor: a modifier mask and either a keysym (lower case) or an XKB
// keycode; the other is 0.
struct BoundKey {
    std::uint32_t modifiers = 0;
    std::uint32_t keysym = 0;
    std::uint32_t keycode = 0;
    friend auto operator<=>(const BoundKey&, const BoundKey&) = default;
};

// A combination as we bind it.
struct SwayCombo {
    std::string text;        // as bindcode names it, e.g. "Mod4+Ctrl+113"
    std::string symbolText;  // as bindsym names it on the US layout, e.g. "Mod4+Ctrl+Left"
    BoundKey bySymbol;       // its keysym on the US layout with its modifiers
    BoundKey byKeycode;      // its XKB keycode with its modifiers
    friend bool operator==(const SwayCombo&, const SwayCombo&) = default;
};

// Nothing when sway cannot bind it: the function flag (no modifier of the compositor's) or a key
// with no keysym on the US layout.
std::optional<SwayCombo> swayCombo(const Swallowable::KeyCombination& combination);

// The command of our binding of `combination`: "nop pellory <id>", which names it as ours.
std::string ourCommand(const Swallowable::KeyCombination& combination);
// The combination a binding's command names, when it is one of ours.
std::optional<Swallowable::KeyCombination> ourCombination(std::string_view command);
std::string bindCommand(const Swallowable::KeyCombination& combination, const SwayCombo& combo);
// Releases a binding of ours by its record text: bindcode's, or bindsym's from an earlier version.
std::string unbindCommand(std::string_view comboText);

// A file an `include` line names, with its text.
struct IncludedFile {
    std::filesystem::path path;  // resolved, as sway compares them to include each file once
    std::string text;
};
// The files `pattern` names, in sway's order, a relative one found from `folder` (the including
// file's).
using IncludeReader =
    std::function<std::vector<IncludedFile>(const std::string& pattern, const std::filesystem::path& folder)>;
// The key bindings of the default mode in the text of sway's configuration (read from `path`),
// after its `set $var` substitutions, with the files its `include` lines name read through
// `include` where they stand, each once; mouse buttons and combinations of several keys are left
// out.
std::set<BoundKey> configBindings(std::string_view config, const std::filesystem::path& path = {},
                                  const IncludeReader& include = {});
// The files an `include` names as sway finds them: the pattern expanded as a shell word would be
// (globs, `~`, environment variables, never a command), relative to `folder`, each read bounded;
// those that cannot be read are left out.
std::vector<IncludedFile> includedFiles(const std::string& pattern, const std::filesystem::path& folder);
// The configuration file the compositor whose process is `pid` read: the one its command line
// names, else the first of sway's own places that exists.
std::optional<std::filesystem::path> swayConfigPath(int pid);
// Whether `bindings` hold the combination's key: by its code, or by a keysym it types with no
// modifier in any layout of `keymap` (the US layout without one), since the user may switch to it.
bool isBound(const std::set<BoundKey>& bindings, const SwayCombo& combo, xkb_keymap* keymap = nullptr);
// The key a record's combination names ("Mod4+Ctrl+113" by code, "Mod4+Ctrl+Left" by keysym);
// nothing for a mouse button or several keys.
std::optional<BoundKey> comboKey(std::string_view comboText);

// The record of the combinations an instance bound, so that one started after a crash unbinds
// them: one file per compositor (named by its socket) under `runtimeFolder`/pellory.
std::filesystem::path recordPath(const std::filesystem::path& runtimeFolder, const std::filesystem::path& socket);
// The process that made a record: its pid and start time, so that one whose pid was reused is not
// taken for it.
struct RecordOwner {
    int pid = 0;
    std::int64_t startTime = 0;
    friend bool operator==(const RecordOwner&, const RecordOwner&) = default;
};
// Whether the owner still runs.
bool isRunning(const RecordOwner& owner);
// This process, as a record names it.
std::optional<RecordOwner> thisProcess();
// What the record holds: only lines that are one of our combinations as swayCombo renders it, so
// nothing else ever reaches the compositor as a command. Its owner is named on a line of its own
// ("owner <pid> <start time>"); a record without one was left by an earlier version, which only
// a start after a crash reads.
struct BindingRecord {
    std::vector<std::string> combos;
    std::optional<RecordOwner> owner;
    std::size_t foreignLines = 0;  // lines that name none of our combinations, left out
    friend bool operator==(const BindingRecord&, const BindingRecord&) = default;
};
// The record; empty when there is none. A sentence when it is not trusted (the file or its folder
// is not ours, or others can change it), too large or unreadable.
std::expected<BindingRecord, std::string> readRecord(const std::filesystem::path& path);
// The combination whose sway text is exactly `text`, as bindcode names it or as an earlier
// version's bindsym named it; nothing for any other text.
std::optional<Swallowable::KeyCombination> comboCombination(std::string_view text);
// Replaces the record atomically (removes it when `combos` is empty); a sentence when it fails.
std::expected<void, std::string> writeRecord(const std::filesystem::path& path, const std::vector<std::string>& combos,
                                             const std::optional<RecordOwner>& owner = std::nullopt);

}  // namespace pellory::platform::sway
