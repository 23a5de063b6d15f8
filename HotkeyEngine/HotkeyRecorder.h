#pragma once
// Captures one key combination typed into the application's own windows and judges it for its
// use before accepting it. The window that shows the recorder hands it every key-down and
// modifier change; while recording, the recorder takes them all, so none reaches the window.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "CoreKit/bindings/HotkeySpec.h"
#include "PlatformKit/dispatch/Signal.h"

namespace pellory {

// A trigger will be registered globally; a keystroke will be sent to another application and
// may be anything.
enum class HotkeyPurpose { trigger, keystroke };

enum class HotkeyValidation { valid, needsModifier, reservedBySystem };

// The sentence shown under the field; none for `valid`.
std::optional<std::string_view> message(HotkeyValidation validation);

// Whether any of the recorders that share it records now; the application's key handling
// reads it so that a shortcut being recorded is not also acted on. Main thread only.
class HotkeyRecording {
public:
    bool isAnyRecording() const { return count_ > 0; }

    // Emitted when isAnyRecording turns on or off.
    platform::Signal<> changed;

private:
    friend class HotkeyRecorder;
    void add(int delta);
    int count_ = 0;
};

// Main thread only.
class HotkeyRecorder {
public:
    using CaptureHandler = std::function<void(const HotkeySpec&)>;

    // Counts itself in `recording` while it records; `recording` must outlive it.
    HotkeyRecorder(std::optional<HotkeySpec> initial, HotkeyPurpose purpose, HotkeyRecording& recording);
    // A recorder that goes away while recording ends the recording first.
    ~HotkeyRecorder();
    HotkeyRecorder(const HotkeyRecorder&) = delete;
    HotkeyRecorder& operator=(const HotkeyRecorder&) = delete;

    // Does nothing while recording.
    void begin();
    // Stops recording; the captured combination and the verdict stay.
    void cancel();
    // Forgets the captured combination and resets the verdict; recording is not touched.
    void clear();

    static HotkeyValidation validate(const HotkeySpec& spec, HotkeyPurpose purpose);

    // A key-down in the application's windows, with the platform's modifier flags
    // (platform::ModifierFlags). True when the recorder took it: every one while recording.
    bool handleKeyDown(std::uint16_t keyCode, std::uint64_t modifierFlags);
    // A modifier key pressed or released alone; taken, and otherwise ignored, while recording.
    bool handleFlagsChanged(std::uint64_t modifierFlags);

    bool isRecording() const { return isRecording_; }
    const std::optional<HotkeySpec>& captured() const { return captured_; }
    HotkeyValidation validation() const { return validation_; }
    HotkeyPurpose purpose() const { return purpose_; }

    // Called once per accepted combination, after recording has stopped.
    void setOnCapture(CaptureHandler handler) { onCapture_ = std::move(handler); }
    const CaptureHandler& onCapture() const { return onCapture_; }

    // Emitted after isRecording, captured or validation changed, never when none did.
    platform::Signal<> changed;

private:
    struct Snapshot;
    Snapshot snapshot() const;
    void emitIfChanged(const Snapshot& before);
    void endRecording();

    bool isRecording_ = false;
    std::optional<HotkeySpec> captured_;
    HotkeyValidation validation_ = HotkeyValidation::valid;
    CaptureHandler onCapture_;
    const HotkeyPurpose purpose_;
    HotkeyRecording& recording_;
};

}  // namespace pellory
