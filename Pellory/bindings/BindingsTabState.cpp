#include "Pellory/bindings/BindingsTabState.h"

#include <algorithm>
#include <utility>

#include "CoreKit/bindings/MappingStore.h"

namespace pellory {

namespace BindingDevices {

std::string_view rawValue(BindingDevice device) {
    switch (device) {
    case BindingDevice::keyboard: return "keyboard";
    case BindingDevice::trackpad: return "trackpad";
    case BindingDevice::mouse: return "mouse";
    }
    return "keyboard";
}

std::optional<BindingDevice> fromRawValue(std::string_view raw) {
    for (auto device : allCases)
        if (rawValue(device) == raw) return device;
    return std::nullopt;
}

std::string_view noun(BindingDevice device) { return device == BindingDevice::keyboard ? "shortcut" : "gesture"; }

bool lists(BindingDevice device, const Trigger& trigger) {
    switch (device) {
    case BindingDevice::keyboard: return trigger.hotkey() != nullptr;
    case BindingDevice::trackpad: return trigger.gesture() != nullptr;
    case BindingDevice::mouse: return trigger.mouseGesture() != nullptr;
    }
    return false;
}

Mapping newDraft(BindingDevice device) {
    switch (device) {
    case BindingDevice::keyboard:
        return {platform::UUID::random(),
                "",
                HotkeySpec{},
                ActionSpec::window(WindowCommand::leftHalf),
                true,
                std::nullopt};
    case BindingDevice::trackpad:
        return {platform::UUID::random(),
                "",
                GestureSpec{3, GestureKind::swipe, GestureDirection::up},
                ActionSpec::window(WindowCommand::maximize),
                true,
                std::nullopt};
    case BindingDevice::mouse:
        return {platform::UUID::random(),
                "",
                MouseGestureSpec{},
                ActionSpec::window(WindowCommand::maximize),
                true,
                std::nullopt};
    }
    return newDraft(BindingDevice::keyboard);
}

}  // namespace BindingDevices

BindingsTabState::BindingsTabState(std::shared_ptr<MappingStore> store) : store_(std::move(store)) {}

std::vector<Mapping> BindingsTabState::rows() const {
    std::vector<Mapping> listed;
    for (const auto& mapping : store_->mappings())
        if (BindingDevices::lists(device_, mapping.trigger)) listed.push_back(mapping);
    return listed;
}

std::size_t BindingsTabState::undoableCount() const {
    const auto& removed = store_->lastRemoved();
    return static_cast<std::size_t>(std::ranges::count_if(
        removed, [this](const Mapping& mapping) { return BindingDevices::lists(device_, mapping.trigger); }));
}

void BindingsTabState::setDevice(BindingDevice device) {
    device_ = device;
    selection.clear();
    anchor.reset();
    restored.reset();
}

void BindingsTabState::click(const Mapping& mapping, ClickModifiers modifiers) {
    const auto listed = rows();
    if (modifiers.shift && anchor) {
        const auto from = std::ranges::find(listed, *anchor, &Mapping::id);
        const auto to = std::ranges::find(listed, mapping.id, &Mapping::id);
        if (from != listed.end() && to != listed.end()) {
            const auto [first, last] = std::minmax(from, to);
            selection.clear();
            for (auto it = first; it != last + 1; ++it) selection.insert(it->id);
            return;
        }
    }
    if (modifiers.command) {
        if (!selection.erase(mapping.id)) selection.insert(mapping.id);
        anchor = mapping.id;
        return;
    }
    selection = {mapping.id};
    anchor = mapping.id;
}

void BindingsTabState::selectAll() {
    selection.clear();
    for (const auto& mapping : rows()) selection.insert(mapping.id);
}

void BindingsTabState::add() { editing = EditorTarget{BindingDevices::newDraft(device_), true}; }

void BindingsTabState::edit(const Mapping& mapping) { editing = EditorTarget{mapping, false}; }

void BindingsTabState::confirmDelete(const std::unordered_set<platform::UUID>& ids) {
    std::vector<const Mapping*> victims;
    for (const auto& mapping : store_->mappings())
        if (ids.contains(mapping.id)) victims.push_back(&mapping);
    if (victims.empty()) return;
    std::string title;
    if (victims.size() == 1)
        title = "Delete \u201c" + victims.front()->effectiveName() + "\u201d?";
    else
        title = "Delete " + std::to_string(victims.size()) + " " + std::string(BindingDevices::noun(device_)) + "s?";
    pendingDelete = PendingDelete{ids, std::move(title)};
}

void BindingsTabState::deleteMappings(const std::unordered_set<platform::UUID>& ids) {
    store_->remove(ids);
    for (const auto& id : ids) selection.erase(id);
    if (anchor && ids.contains(*anchor)) anchor.reset();
}

void BindingsTabState::undo() { store_->undoRemove(); }

void BindingsTabState::restore() { restored = store_->restoreExamples(); }

}  // namespace pellory
