#pragma once
// What a binding does when it fires. Plain values: nothing is validated, the runner carries
// them out.
#include <functional>
#include <string>
#include <variant>

#include "CoreKit/bindings/FanPreset.h"
#include "CoreKit/bindings/HotkeySpec.h"
#include "CoreKit/bindings/PomodoroAction.h"
#include "CoreKit/bindings/SystemCommand.h"
#include "CoreKit/bindings/WindowCommand.h"
#include "PlatformKit/net/URL.h"

namespace pellory {

struct ActionSpec {
    struct Window {
        WindowCommand command;
        friend bool operator==(const Window&, const Window&) = default;
    };
    struct SendKeystroke {
        HotkeySpec keystroke;
        friend bool operator==(const SendKeystroke&, const SendKeystroke&) = default;
    };
    struct LaunchOrActivate {
        std::string bundleID;
        friend bool operator==(const LaunchOrActivate&, const LaunchOrActivate&) = default;
    };
    struct OpenURL {
        platform::URL url;
        friend bool operator==(const OpenURL&, const OpenURL&) = default;
    };
    struct RevealFile {
        std::string path;
        friend bool operator==(const RevealFile&, const RevealFile&) = default;
    };
    struct ToggleAwake {
        friend bool operator==(const ToggleAwake&, const ToggleAwake&) = default;
    };
    struct System {
        SystemCommand command;
        friend bool operator==(const System&, const System&) = default;
    };
    struct Pomodoro {
        PomodoroAction action;
        friend bool operator==(const Pomodoro&, const Pomodoro&) = default;
    };
    struct ShowClipboardHistory {
        friend bool operator==(const ShowClipboardHistory&, const ShowClipboardHistory&) = default;
    };
    struct ShowSelectionBar {
        friend bool operator==(const ShowSelectionBar&, const ShowSelectionBar&) = default;
    };
    struct ShowNotepad {
        friend bool operator==(const ShowNotepad&, const ShowNotepad&) = default;
    };
    struct Fans {
        FanPreset preset;
        friend bool operator==(const Fans&, const Fans&) = default;
    };

    using Value = std::variant<Window, SendKeystroke, LaunchOrActivate, OpenURL, RevealFile, ToggleAwake, System,
                               Pomodoro, ShowClipboardHistory, ShowSelectionBar, ShowNotepad, Fans>;

    Value value;

    static ActionSpec window(WindowCommand command) { return {Window{command}}; }
    static ActionSpec sendKeystroke(HotkeySpec keystroke) { return {SendKeystroke{keystroke}}; }
    static ActionSpec launchOrActivate(std::string bundleID) { return {LaunchOrActivate{std::move(bundleID)}}; }
    static ActionSpec openURL(platform::URL url) { return {OpenURL{std::move(url)}}; }
    static ActionSpec revealFile(std::string path) { return {RevealFile{std::move(path)}}; }
    static ActionSpec toggleAwake() { return {ToggleAwake{}}; }
    static ActionSpec system(SystemCommand command) { return {System{command}}; }
    static ActionSpec pomodoro(PomodoroAction action) { return {Pomodoro{action}}; }
    static ActionSpec showClipboardHistory() { return {ShowClipboardHistory{}}; }
    static ActionSpec showSelectionBar() { return {ShowSelectionBar{}}; }
    static ActionSpec showNotepad() { return {ShowNotepad{}}; }
    static ActionSpec fans(FanPreset preset) { return {Fans{preset}}; }

    // The case's payload, or nullptr when the action is another case.
    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }

    // For lists and logs: "Left Half", "Send Ctrl+C", "Open com.apple.dt.Xcode", "Reveal Terminal.app".
    std::string displayString() const;
    bool requiresAccessibility() const;
    // The clipboard history, the selection bar and the notepad show panels of their own.
    bool managesOwnPanel() const;

    friend bool operator==(const ActionSpec&, const ActionSpec&) = default;
};

}  // namespace pellory

template <>
struct std::hash<pellory::ActionSpec> {
    std::size_t operator()(const pellory::ActionSpec& action) const noexcept;
};
