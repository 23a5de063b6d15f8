#pragma once
// Keystrokes typed through KWin's fake input (org_kde_kwin_fake_input), which KWin offers only to
// a program whose desktop entry asks for it (X-KDE-Wayland-Interfaces) and runs the file that
// entry names. KWin keeps one modifier state for every keyboard: a keystroke presses the modifier
// keys its flags name before its key and lets them go after it, and what the user holds on
// another keyboard stays held. post() never blocks; the keys go out on the connection's thread in
// the order posted.
#include <expected>
#include <memory>
#include <string>

#include "PlatformKit/events/Event.h"

namespace pellory::platform::wayland {

class Connection;

class FakeInputKeyboard {
public:
    static constexpr const char* refused =
        "KWin does not let Pellory type: it offers its fake input only to programs whose desktop entry asks for it, "
        "and finds no such entry for this program (com.veskor.pellory.desktop, installed with it).";

    // Fails with a sentence where KWin does not offer this program its fake input. Blocks for a
    // round trip: off the main thread.
    static std::expected<std::shared_ptr<FakeInputKeyboard>, std::string> open(std::shared_ptr<Connection> connection);
    ~FakeInputKeyboard();
    FakeInputKeyboard(const FakeInputKeyboard&) = delete;
    FakeInputKeyboard& operator=(const FakeInputKeyboard&) = delete;

    // Types a key down or up (other events are not keystrokes and are left out).
    void post(const Event& event);
    // Blocks until KWin has taken every key posted before. For tests.
    bool sync();

    struct State;

private:
    FakeInputKeyboard() = default;
    std::shared_ptr<Connection> connection_;
    std::shared_ptr<State> state_;
};

}  // namespace pellory::platform::wayland
