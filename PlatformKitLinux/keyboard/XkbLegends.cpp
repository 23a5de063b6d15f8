#include "PlatformKitLinux/keyboard/XkbLegends.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKit/log/Log.h"

namespace pellory::platform::xkb {

namespace {

const Logger& legendsLog() {
    static const Logger logger("com.veskor.pellory", "core");
    return logger;
}

// XKB keycodes are the kernel's key codes shifted by 8, a leftover of X11's minimum keycode.
constexpr xkb_keycode_t xkbKeycodeOffset = 8;

// A dead key shows the accent it puts on the next letter: its spacing form, or the combining
// mark on a no-break space where Unicode has no spacing form.
std::optional<std::string> deadKeyDisplayText(xkb_keysym_t keysym) {
    static const std::unordered_map<xkb_keysym_t, std::string_view> forms{
        {XKB_KEY_dead_grave, "`"},
        {XKB_KEY_dead_acute, "\u00B4"},
        {XKB_KEY_dead_circumflex, "^"},
        {XKB_KEY_dead_tilde, "~"},
        {XKB_KEY_dead_macron, "\u00AF"},
        {XKB_KEY_dead_breve, "\u02D8"},
        {XKB_KEY_dead_abovedot, "\u02D9"},
        {XKB_KEY_dead_diaeresis, "\u00A8"},
        {XKB_KEY_dead_abovering, "\u02DA"},
        {XKB_KEY_dead_doubleacute, "\u02DD"},
        {XKB_KEY_dead_caron, "\u02C7"},
        {XKB_KEY_dead_cedilla, "\u00B8"},
        {XKB_KEY_dead_ogonek, "\u02DB"},
        {XKB_KEY_dead_iota, "\u037A"},
        {XKB_KEY_dead_voiced_sound, "\u309B"},
        {XKB_KEY_dead_semivoiced_sound, "\u309C"},
        {XKB_KEY_dead_belowdot, "\u00A0\u0323"},
        {XKB_KEY_dead_hook, "\u00A0\u0309"},
        {XKB_KEY_dead_horn, "\u00A0\u031B"},
        {XKB_KEY_dead_stroke, "\u00A0\u0335"},
        {XKB_KEY_dead_abovecomma, "\u1FBF"},
        {XKB_KEY_dead_abovereversedcomma, "\u1FFE"},
        {XKB_KEY_dead_doublegrave, "\u00A0\u030F"},
        {XKB_KEY_dead_belowring, "\u02F3"},
        {XKB_KEY_dead_belowmacron, "\u02CD"},
        {XKB_KEY_dead_belowcircumflex, "\u00A0\u032D"},
        {XKB_KEY_dead_belowtilde, "\u02F7"},
        {XKB_KEY_dead_belowbreve, "\u00A0\u032E"},
        {XKB_KEY_dead_belowdiaeresis, "\u00A0\u0324"},
        {XKB_KEY_dead_invertedbreve, "\u00A0\u0311"},
        {XKB_KEY_dead_belowcomma, "\u00A0\u0326"},
        {XKB_KEY_dead_currency, "\u00A4"},
        {XKB_KEY_dead_lowline, "_"},
        {XKB_KEY_dead_aboveverticalline, "\u02C8"},
        {XKB_KEY_dead_belowverticalline, "\u02CC"},
        {XKB_KEY_dead_longsolidusoverlay, "\u00A0\u0338"},
        {XKB_KEY_dead_a, "a"},
        {XKB_KEY_dead_A, "A"},
        {XKB_KEY_dead_e, "e"},
        {XKB_KEY_dead_E, "E"},
        {XKB_KEY_dead_i, "i"},
        {XKB_KEY_dead_I, "I"},
        {XKB_KEY_dead_o, "o"},
        {XKB_KEY_dead_O, "O"},
        {XKB_KEY_dead_u, "u"},
        {XKB_KEY_dead_U, "U"},
        {XKB_KEY_dead_small_schwa, "\u0259"},
        {XKB_KEY_dead_capital_schwa, "\u018F"},
    };
    auto it = forms.find(keysym);
    if (it == forms.end()) return std::nullopt;
    return std::string(it->second);
}

bool isDeadKeysym(xkb_keysym_t keysym) {
    return keysym >= XKB_KEY_dead_grave && keysym <= XKB_KEY_dead_longsolidusoverlay;
}

// The legends, worked out once per layout so that lookups from any thread are a table read.
class XkbKeyboardLayout final : public KeyboardLayout {
public:
    XkbKeyboardLayout(std::array<std::optional<std::string>, 128> texts, std::optional<std::string> name)
        : texts_(std::move(texts)), name_(std::move(name)) {}

    std::optional<std::string> displayText(std::uint16_t virtualKeyCode) const override {
        if (virtualKeyCode >= texts_.size()) return std::nullopt;
        return texts_[virtualKeyCode];
    }
    std::optional<std::string> name() const override { return name_; }

private:
    std::array<std::optional<std::string>, 128> texts_;
    std::optional<std::string> name_;
};

std::optional<std::string> keyText(xkb_state* state, xkb_keycode_t keycode) {
    const xkb_keysym_t* keysyms = nullptr;
    if (xkb_state_key_get_syms(state, keycode, &keysyms) == 1 && isDeadKeysym(keysyms[0]))
        return deadKeyDisplayText(keysyms[0]);
    std::array<char, 64> buffer{};
    const int length = xkb_state_key_get_utf8(state, keycode, buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

void forwardLibraryLog(xkb_context*, xkb_log_level, const char* format, va_list arguments) {
    std::array<char, 1024> line{};
    std::vsnprintf(line.data(), line.size(), format, arguments);
    std::string_view text(line.data());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    legendsLog().debug("xkbcommon: {public}", text);
}

}  // namespace

void forwardLog(xkb_context* context) { xkb_context_set_log_fn(context, forwardLibraryLog); }

std::shared_ptr<const KeyboardLayout> legends(xkb_keymap* keymap, xkb_layout_index_t layout) {
    State state(xkb_state_new(keymap));
    if (!state) return nullptr;
    // Keypads name their digits, as they do on keyboards without a Num Lock; the lock changes
    // nothing else. No key is ever pressed on this state, so no dead-key state exists.
    const xkb_mod_index_t numLock = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_NUM);
    const xkb_mod_mask_t locked = numLock == XKB_MOD_INVALID ? 0 : 1u << numLock;
    xkb_state_update_mask(state.get(), 0, 0, locked, 0, 0, layout);

    std::array<std::optional<std::string>, 128> texts;
    for (const auto& entry : KeyCodeTable::entries())
        if (entry.virtualKeyCode < texts.size())
            texts[entry.virtualKeyCode] = keyText(state.get(), entry.linuxKeyCode + xkbKeycodeOffset);
    std::optional<std::string> name;
    if (const char* given = xkb_keymap_layout_get_name(keymap, layout); given && *given) name = given;
    return std::make_shared<const XkbKeyboardLayout>(std::move(texts), std::move(name));
}

}  // namespace pellory::platform::xkb
