#include "ActionKit/KeystrokeSender.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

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

namespace {

// "Alt was", "Ctrl and Alt were", "Ctrl, Alt and Shift were": the held modifiers with their verb.
std::string heldNames(std::uint64_t flags) {
    std::vector<std::string> names;
    std::string rest = Modifiers::fromEventFlags(flags).displayString();
    for (auto plus = rest.find('+'); plus != std::string::npos; plus = rest.find('+')) {
        names.push_back(rest.substr(0, plus));
        rest.erase(0, plus + 1);
    }
    names.push_back(rest);
    std::string text = names.front();
    for (std::size_t i = 1; i < names.size(); ++i) text += (i + 1 == names.size() ? " and " : ", ") + names[i];
    return text + (names.size() == 1 ? " was" : " were");
}

}  // namespace

void send(const HotkeySpec& keystroke, DiagnosticLog& log, platform::Answers& launches, InTerminal inTerminal,
          Dropped dropped) {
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
    // brought its window forward first; there too the user's hands are waited for.
    struct Receiver {
        std::optional<std::string> name;
        bool toItself = false;
        bool trusted = false;
        bool terminal = false;
        bool terminalWithoutShiftedKeys = false;
        HotkeySpec typed;
        platform::HeldModifiers held;
    };
    launches.ask(
        [events, keystroke, inTerminal] {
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
            receiver.typed = keystroke;
            if (receiver.terminal && inTerminal == InTerminal::addShift) {
                if (receiver.terminalWithoutShiftedKeys) return receiver;
                receiver.typed.modifiers.insert(Modifiers::shift);
            }
            // A keystroke carries exactly its own modifiers: the shortcut's others must be let go.
            constexpr auto all = platform::ModifierFlags::shift | platform::ModifierFlags::control |
                                 platform::ModifierFlags::option | platform::ModifierFlags::command;
            receiver.held = events->awaitModifiersLetGo(all & ~receiver.typed.modifiers.cgFlags(), modifierLetGoBound);
            return receiver;
        },
        [&log, &launches, events, keystroke, inTerminal, dropped = std::move(dropped)](const Receiver& receiver) {
            const std::string to = "frontmost app '" + receiver.name.value_or("unknown") + "'";
            const HotkeySpec& typed = receiver.typed;
            std::string where;
            if (receiver.terminal && inTerminal == InTerminal::addShift) {
                if (receiver.terminalWithoutShiftedKeys) {
                    const auto why = "not sending " + keystroke.displayString() + " to " + to +
                                     ": the terminal has no key of its own for it, and " + keystroke.displayString() +
                                     " would reach the program running in it";
                    Log::action().notice("{public}", why);
                    log.note("keystroke", why);
                    return;
                }
                where = " — a terminal, whose " + keystroke.displayString() + " goes to the program running in it";
            }
            if (receiver.held.flags || !receiver.held.whyUntold.empty()) {
                const auto why = receiver.held.flags
                                     ? "Pellory did not type " + typed.displayString() + ": " +
                                           heldNames(receiver.held.flags) + " still held " +
                                           std::to_string(modifierLetGoBound.count()) +
                                           " seconds after the shortcut, and the keystroke would have carried it."
                                     : "Pellory did not type " + typed.displayString() + ". " + receiver.held.whyUntold;
                Log::action().notice("{public}", why);
                log.note("keystroke", "not sending " + typed.displayString() + " to " + to + ": " + why);
                if (dropped) dropped(why);
                return;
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
            Log::action().info("Typing {public}{public}", typed.displayString(), receiver.terminal ? " into a terminal" : "");
            auto post = [events, down, up] {
                SyntheticEvents::notePosted(down);
                // Together: nothing the user types may fall between the press and its release.
                const platform::Event keys[] = {down, up};
                events->postTogether(keys);
            };
            if (!receiver.toItself) return post();
            // A keystroke to ourselves may end the run (Super+Q, Super+W on the last window): the
            // note is on the disk first, synced off the main thread.
            launches.write([&log] { log.flush(); }, post);
        });
}

}  // namespace pellory::KeystrokeSender
