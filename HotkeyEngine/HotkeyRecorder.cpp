#include "HotkeyEngine/HotkeyRecorder.h"

#include <algorithm>
#include <array>

#include "CoreKit/input/KeyCodes.h"
#include "HotkeyEngine/ModifiersFromNSFlags.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {

namespace {

// Keys that may be a trigger on their own: F1 to F20, Home, End, Page Up, Page Down.
constexpr std::array<std::uint16_t, 24> standaloneKeys{
    122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64, 79, 80, 90, 115, 119, 116, 121,
};

// What the common Linux desktops take before any program sees it: switching windows (Alt+Tab,
// Shift+Alt+Tab), closing one (Alt+F4), the session menu (Ctrl+Alt+Delete), and GNOME's
// application switcher (Super+Tab, Shift+Super+Tab) and input-source switch (Super+Space).
// Super alone never gets here: a modifier by itself is not a shortcut.
const std::array<HotkeySpec, 7> systemReserved{{
    {KeyCodes::tab, Modifiers::option},
    {KeyCodes::tab, Modifiers{Modifiers::option, Modifiers::shift}},
    {118, Modifiers::option},
    {KeyCodes::forwardDelete, Modifiers{Modifiers::control, Modifiers::option}},
    {KeyCodes::tab, Modifiers::command},
    {KeyCodes::tab, Modifiers{Modifiers::command, Modifiers::shift}},
    {KeyCodes::space, Modifiers::command},
}};

}  // namespace

std::optional<std::string_view> message(HotkeyValidation validation) {
    switch (validation) {
    case HotkeyValidation::valid: return std::nullopt;
    case HotkeyValidation::needsModifier:
        return "Add Ctrl, Alt or Super. A shortcut without one would capture ordinary typing.";
    case HotkeyValidation::reservedBySystem:
        return "Linux desktops commonly use this combination themselves. Choose another.";
    }
    return std::nullopt;
}

struct HotkeyRecorder::Snapshot {
    bool isRecording;
    std::optional<HotkeySpec> captured;
    HotkeyValidation validation;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

HotkeyRecorder::HotkeyRecorder(std::optional<HotkeySpec> initial, HotkeyPurpose purpose, HotkeyRecording& recording)
    : captured_(initial), purpose_(purpose), recording_(recording) {}

HotkeyRecorder::~HotkeyRecorder() { endRecording(); }

HotkeyRecorder::Snapshot HotkeyRecorder::snapshot() const { return {isRecording_, captured_, validation_}; }

void HotkeyRecorder::emitIfChanged(const Snapshot& before) {
    if (snapshot() != before) changed.emit();
}

void HotkeyRecording::add(int delta) {
    const bool was = isAnyRecording();
    count_ = std::max(count_ + delta, 0);
    if (isAnyRecording() != was) changed.emit();
}

void HotkeyRecorder::begin() {
    if (isRecording_) return;
    isRecording_ = true;
    recording_.add(1);
    changed.emit();
}

void HotkeyRecorder::endRecording() {
    if (!isRecording_) return;
    isRecording_ = false;
    recording_.add(-1);
}

void HotkeyRecorder::cancel() {
    const auto before = snapshot();
    endRecording();
    emitIfChanged(before);
}

void HotkeyRecorder::clear() {
    const auto before = snapshot();
    captured_.reset();
    validation_ = HotkeyValidation::valid;
    emitIfChanged(before);
}

HotkeyValidation HotkeyRecorder::validate(const HotkeySpec& spec, HotkeyPurpose purpose) {
    if (purpose == HotkeyPurpose::keystroke) return HotkeyValidation::valid;
    if (std::ranges::find(systemReserved, spec) != systemReserved.end()) return HotkeyValidation::reservedBySystem;
    if (std::ranges::find(standaloneKeys, spec.keyCode) != standaloneKeys.end()) return HotkeyValidation::valid;
    if (!spec.modifiers.isSafeForGlobalHotkey()) return HotkeyValidation::needsModifier;
    return HotkeyValidation::valid;
}

bool HotkeyRecorder::handleKeyDown(std::uint16_t keyCode, std::uint64_t modifierFlags) {
    if (!platform::mainQueue().isMainThread() || !isRecording_) return false;

    if (keyCode == KeyCodes::escape && modifierFlags == 0) {
        cancel();
        return true;
    }

    const auto before = snapshot();
    const HotkeySpec spec{keyCode, modifiersFromNSFlags(modifierFlags)};
    validation_ = validate(spec, purpose_);
    if (validation_ != HotkeyValidation::valid) {
        emitIfChanged(before);
        return true;  // still recording: the user may try another combination
    }

    captured_ = spec;
    endRecording();
    emitIfChanged(before);
    // Copied first: the handler may replace itself or end this recorder's field.
    if (auto handler = onCapture_) handler(spec);
    return true;
}

bool HotkeyRecorder::handleFlagsChanged(std::uint64_t) { return platform::mainQueue().isMainThread() && isRecording_; }

}  // namespace pellory
