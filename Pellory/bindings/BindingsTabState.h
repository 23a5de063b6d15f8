#pragma once
// What the Bindings tab remembers while it is shown and the commands its controls run: the
// device listed, the selected rows, the click rule with its anchor, the draft a new binding
// starts from, the deletion waiting for confirmation, undo and the restore of the examples.
// Qt-free, main thread only; the bindings themselves stay in the store and are referred to by
// identity.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "CoreKit/bindings/Mapping.h"
#include "PlatformKit/foundation/UUID.h"

namespace pellory {

class MappingStore;

enum class BindingDevice { keyboard, trackpad, mouse };

namespace BindingDevices {
inline constexpr std::array<BindingDevice, 3> allCases{BindingDevice::keyboard, BindingDevice::trackpad,
                                                       BindingDevice::mouse};
std::string_view rawValue(BindingDevice device);
// Exact raw value; nothing for any other text.
std::optional<BindingDevice> fromRawValue(std::string_view raw);
// "shortcut" or "gesture".
std::string_view noun(BindingDevice device);
// Whether the device lists bindings with this trigger.
bool lists(BindingDevice device, const Trigger& trigger);
// The binding a new one on this device starts from, under a fresh identity; not stored.
Mapping newDraft(BindingDevice device);
}  // namespace BindingDevices

struct EditorTarget {
    Mapping mapping;
    bool isNew = false;
    friend bool operator==(const EditorTarget&, const EditorTarget&) = default;
};

struct PendingDelete {
    std::unordered_set<platform::UUID> ids;
    std::string title;
    friend bool operator==(const PendingDelete&, const PendingDelete&) = default;
};

// The modifier keys held when a row is clicked; `command` is the platform's command key.
struct ClickModifiers {
    bool shift = false;
    bool command = false;
};

class BindingsTabState {
public:
    explicit BindingsTabState(std::shared_ptr<MappingStore> store);

    const std::shared_ptr<MappingStore>& store() const { return store_; }

    // The device's bindings in store order, enabled or not.
    std::vector<Mapping> rows() const;
    // How many of the last removed bindings belong to the device.
    std::size_t undoableCount() const;

    BindingDevice device() const { return device_; }
    // Changing the device forgets the selection, the anchor and the restore result.
    void setDevice(BindingDevice device);

    void click(const Mapping& mapping, ClickModifiers modifiers);
    void selectAll();
    void add();
    void edit(const Mapping& mapping);
    // Asks for confirmation when any of `ids` is stored; otherwise nothing happens.
    void confirmDelete(const std::unordered_set<platform::UUID>& ids);
    void deleteMappings(const std::unordered_set<platform::UUID>& ids);
    void undo();
    void restore();

    std::unordered_set<platform::UUID> selection;
    std::optional<EditorTarget> editing;
    std::optional<PendingDelete> pendingDelete;
    std::optional<platform::UUID> anchor;
    std::optional<std::size_t> restored;

private:
    std::shared_ptr<MappingStore> store_;
    BindingDevice device_ = BindingDevice::keyboard;
};

}  // namespace pellory
