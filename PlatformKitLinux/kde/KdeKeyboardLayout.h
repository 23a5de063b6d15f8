#pragma once
// The active layout of the user's keyboard as KDE Plasma tells it: KWin's keyboard service
// (org.kde.keyboard at /Layouts, served while more than one layout is configured) asked when it
// appears and followed through its layoutChanged signal, on a thread of its own. KWin gives the
// active layout in its keymap only to the program in front, so this is how a switch made while
// Pellory is behind reaches it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellory::platform::kde {

class KdeKeyboardLayout {
public:
    // `told` runs on the watcher's thread with the active layout's index (into the keymap KWin
    // hands its clients) each time it is read or changes. `busAddress` replaces the session bus.
    static std::shared_ptr<KdeKeyboardLayout> follow(std::optional<std::string> busAddress,
                                                     std::function<void(std::uint32_t index)> told);
    ~KdeKeyboardLayout();
    KdeKeyboardLayout(const KdeKeyboardLayout&) = delete;
    KdeKeyboardLayout& operator=(const KdeKeyboardLayout&) = delete;

    // The layouts the service lists, by their short names ("de", "us"); empty until it answered.
    std::vector<std::string> layoutNames() const;
    // For tests: returns once the watcher's thread has handled what the bus sent it before a round
    // trip made now. Never on the program's main thread.
    void waitUntilIdle();

    struct Bus;

private:
    KdeKeyboardLayout() = default;
    std::shared_ptr<Bus> bus_;
};

}  // namespace pellory::platform::kde
