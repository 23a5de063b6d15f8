#pragma once
// The active layout of the user's keyboard as sway tells it: its inputs read at start and again
// after each input event (a layout switched, a keymap set), on a work queue of its own, in order.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

namespace pellory::platform {
class WorkQueue;
}

namespace pellory::platform::sway {

class SwayIpc;
class Subscription;

class SwayKeyboardLayout {
public:
    // `told` runs on the work queue with the active layout's index each time the inputs are read
    // and a user's keyboard is among them.
    static std::shared_ptr<SwayKeyboardLayout> follow(std::shared_ptr<SwayIpc> ipc,
                                                      std::function<void(std::uint32_t index)> told);
    ~SwayKeyboardLayout();
    SwayKeyboardLayout(const SwayKeyboardLayout&) = delete;
    SwayKeyboardLayout& operator=(const SwayKeyboardLayout&) = delete;

    // The active layout of the first keyboard in a get_inputs reply that is a user's: virtual
    // keyboards are typing tools' (Pellory's own among them) and carry the layout they type with.
    static std::optional<std::uint32_t> activeLayout(const nlohmann::json& inputs);

private:
    SwayKeyboardLayout() = default;
    void read();

    std::shared_ptr<SwayIpc> ipc_;
    std::function<void(std::uint32_t)> told_;
    std::shared_ptr<WorkQueue> queue_;
    std::unique_ptr<Subscription> subscription_;
};

}  // namespace pellory::platform::sway
