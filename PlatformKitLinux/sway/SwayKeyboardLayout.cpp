#include "PlatformKitLinux/sway/SwayKeyboardLayout.h"

#include <string>
#include <utility>

#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/sway/SwayIpc.h"

namespace pellory::platform::sway {

namespace {

const Logger& swayLayoutLog() {
    static const Logger logger("com.veskor.pellory", "sway");
    return logger;
}

}  // namespace

std::optional<std::uint32_t> SwayKeyboardLayout::activeLayout(const nlohmann::json& inputs) {
    if (!inputs.is_array()) return std::nullopt;
    for (const auto& input : inputs) {
        if (!input.is_object() || input.value("type", "") != "keyboard") continue;
        // wlroots names every virtual keyboard so.
        if (input.value("name", "") == "virtual keyboard") continue;
        const auto names = input.find("xkb_layout_names");
        if (names == input.end() || !names->is_array() || names->empty()) continue;
        const auto index = input.find("xkb_active_layout_index");
        if (index == input.end() || !index->is_number_unsigned()) continue;
        const auto value = index->get<std::uint64_t>();
        if (value >= names->size()) continue;
        return static_cast<std::uint32_t>(value);
    }
    return std::nullopt;
}

std::shared_ptr<SwayKeyboardLayout> SwayKeyboardLayout::follow(std::shared_ptr<SwayIpc> ipc,
                                                               std::function<void(std::uint32_t index)> told) {
    std::shared_ptr<SwayKeyboardLayout> made(new SwayKeyboardLayout);
    made->ipc_ = std::move(ipc);
    made->told_ = std::move(told);
    made->queue_ = std::make_shared<WorkQueue>("com.veskor.pellory.sway-keyboard");
    std::weak_ptr<SwayKeyboardLayout> weak = made;
    made->subscription_ = made->ipc_->subscribe(
        {EventKind::input},
        [weak](EventKind, const nlohmann::json&) {
            if (auto follower = weak.lock()) follower->read();
        },
        [] { swayLayoutLog().notice("sway stopped telling keyboard layout switches."); });
    made->read();
    return made;
}

SwayKeyboardLayout::~SwayKeyboardLayout() = default;

void SwayKeyboardLayout::read() {
    queue_->async([ipc = ipc_, told = told_] {
        auto inputs = ipc->request(Message::getInputs);
        if (!inputs) {
            swayLayoutLog().error("sway's keyboards could not be read: {public}", inputs.error());
            return;
        }
        if (const auto index = activeLayout(*inputs)) told(*index);
    });
}

}  // namespace pellory::platform::sway
