#include "ActionKit/KeystrokeSender.h"

#include <set>
#include <string>

#include "CoreKit/input/SyntheticEvents.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/events/EventTaps.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory::KeystrokeSender {

bool typesKeystrokes(const ActionSpec& action) {
    if (action.as<ActionSpec::SendKeystroke>()) return true;
    const auto* system = action.as<ActionSpec::System>();
    return system && (system->command == SystemCommand::copy || system->command == SystemCommand::closeWindow);
}

std::optional<std::string> whyCannotSend() {
    auto events = platform::events();
    return events ? events->whyCannotPost() : std::optional<std::string>("No input backend is installed.");
}

bool hasNoShiftedKeys(const std::filesystem::path& executable) {
    static const std::set<std::string> plain{"xterm", "rxvt", "urxvt", "urxvtc", "st"};
    return plain.contains(executable.filename().string());
}

void send(const HotkeySpec& keystroke, DiagnosticLog& log, platform::Answers& launches, InTerminal inTerminal) {
    // Nothing is noted before both checks pass: the note says a keystroke went out.
    auto events = platform::events();
    if (!events->canPostEvents()) {
        Log::action().error("Could not create an event source");
        return;
    }
    // Every input backend speaks Linux key codes: a key without one cannot be made.
    if (!platform::KeyCodeTable::linuxKeyCode(keystroke.keyCode)) {
        Log::action().error("Could not synthesise key events for {public}", keystroke.displayString());
        return;
    }

    // Who gets it is asked off the main thread, with the launches, so a launch asked before has
    // brought its window forward first.
    struct Receiver {
        std::optional<std::string> name;
        bool toItself = false;
        bool trusted = false;
        bool terminal = false;
        bool terminalWithoutShiftedKeys = false;
    };
    launches.ask(
        [] {
            auto workspace = platform::workspace();
            const auto frontmost = workspace->frontmostApplication();
            Receiver receiver;
            if (frontmost) {
                receiver.name = frontmost->localizedName;
                receiver.terminal = frontmost->isTerminal;
                receiver.terminalWithoutShiftedKeys =
                    frontmost->isTerminal && frontmost->executablePath && hasNoShiftedKeys(*frontmost->executablePath);
            }
            receiver.toItself = frontmost && frontmost->processIdentifier == workspace->ownProcessIdentifier();
            receiver.trusted = platform::accessibility()->isProcessTrusted();
            return receiver;
        },
        [&log, &launches, events, keystroke, inTerminal](const Receiver& receiver) {
            const std::string to = "frontmost app '" + receiver.name.value_or("unknown") + "'";
            HotkeySpec typed = keystroke;
            std::string where;
            if (receiver.terminal && inTerminal == InTerminal::addShift) {
                if (receiver.terminalWithoutShiftedKeys) {
                    const auto why = "not sending " + keystroke.displayString() + " to " + to +
                                     ": the terminal has no key of its own for it, and " +
                                     keystroke.displayString() + " would reach the program running in it";
                    Log::action().notice("{public}", why);
                    log.note("keystroke", why);
                    return;
                }
                typed.modifiers.insert(Modifiers::shift);
                where = " — a terminal, whose " + keystroke.displayString() + " goes to the program running in it";
            }
            platform::Event down;
            down.type = platform::EventTypes::keyDown;
            down.keyCode = typed.keyCode;
            down.flags = typed.modifiers.cgFlags();
            SyntheticEvents::mark(down);
            platform::Event up = down;
            up.type = platform::EventTypes::keyUp;

            // Only the binding's own combination is written, never anything the user typed.
            std::string message = "sending " + typed.displayString() + " to " + to + where;
            if (receiver.toItself) message += " — which is Pellory itself";
            if (!receiver.trusted) message += " — without Input Access, so it will be dropped without a word";
            log.note("keystroke", message);
            auto post = [events, down, up] {
                SyntheticEvents::notePosted(down);
                events->post(down);
                events->post(up);
            };
            if (!receiver.toItself) return post();
            // A keystroke to ourselves may end the run (Super+Q, Super+W on the last window): the
            // note is on the disk first, synced off the main thread.
            launches.write([&log] { log.flush(); }, post);
        });
}

}  // namespace pellory::KeystrokeSender
