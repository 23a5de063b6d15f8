#include <optional>
#include <string>
#include <vector>

#include "Pellory/bindings/BindingsTabState.h"
#include "Pellory/bindings/tests/BindingsTabFixture.h"

namespace pellory::bindingstests {
namespace {

using platform::UUID;

std::vector<UUID> idList(const std::vector<Mapping>& mappings) {
    std::vector<UUID> ids;
    for (const auto& mapping : mappings) ids.push_back(mapping.id);
    return ids;
}

TEST(BindingDevicesTests, RawValuesNounsAndListedTriggers) {
    struct Case {
        BindingDevice device;
        const char* raw;
        const char* noun;
        Trigger listed;
    };
    const std::vector<Case> cases{
        {BindingDevice::keyboard, "keyboard", "shortcut", HotkeySpec{}},
        {BindingDevice::trackpad, "trackpad", "gesture", GestureSpec{}},
        {BindingDevice::mouse, "mouse", "gesture", MouseGestureSpec{}},
    };
    ASSERT_EQ(BindingDevices::allCases.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(BindingDevices::allCases[i], c.device);
        EXPECT_EQ(BindingDevices::rawValue(c.device), c.raw);
        EXPECT_EQ(BindingDevices::fromRawValue(c.raw), c.device);
        EXPECT_EQ(BindingDevices::noun(c.device), c.noun);
        for (const auto& other : cases)
            EXPECT_EQ(BindingDevices::lists(c.device, other.listed), &other == &c) << c.raw << " " << other.raw;
    }
    for (auto other : {"", "Keyboard", "mouse ", "touch"}) EXPECT_EQ(BindingDevices::fromRawValue(other), std::nullopt);
}

TEST(BindingDevicesTests, NewDraftsPerDevice) {
    struct Case {
        BindingDevice device;
        Trigger trigger;
        ActionSpec action;
    };
    for (const auto& c : std::vector<Case>{
             {BindingDevice::keyboard, HotkeySpec{0, Modifiers()}, ActionSpec::window(WindowCommand::leftHalf)},
             {BindingDevice::trackpad, GestureSpec{3, GestureKind::swipe, GestureDirection::up},
              ActionSpec::window(WindowCommand::maximize)},
             {BindingDevice::mouse, MouseGestureSpec{}, ActionSpec::window(WindowCommand::maximize)},
         }) {
        const Mapping draft = BindingDevices::newDraft(c.device);
        EXPECT_EQ(draft.trigger, c.trigger);
        EXPECT_EQ(draft.action, c.action);
        EXPECT_TRUE(draft.name.empty());
        EXPECT_TRUE(draft.isEnabled);
        EXPECT_EQ(draft.scope, std::nullopt);
        EXPECT_NE(draft.id, BindingDevices::newDraft(c.device).id) << "every draft has a fresh identity";
    }
}

class BindingsTabStateTest : public BindingsTabTest {
protected:
    BindingsTabState state{store};
};

TEST_F(BindingsTabStateTest, RowsAreTheDevicesBindingsInStoreOrderEnabledOrNot) {
    EXPECT_EQ(state.device(), BindingDevice::keyboard);
    EXPECT_EQ(state.rows(), keys);
    state.setDevice(BindingDevice::trackpad);
    EXPECT_EQ(state.rows(), pads);
    state.setDevice(BindingDevice::mouse);
    EXPECT_EQ(state.rows(), strokes);
}

// Each step clicks a keyboard row (by position) with the keys held, then expects the selection
// (positions, in any order) and the anchor.
TEST_F(BindingsTabStateTest, TheClickRule) {
    constexpr ClickModifiers plain{}, shift{true, false}, command{false, true}, both{true, true};
    struct Step {
        int row;
        ClickModifiers held;
        std::vector<int> selected;
        std::optional<int> anchor;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    for (const auto& c : std::vector<Case>{
             {"plain click selects one and anchors", {{1, plain, {1}, 1}, {3, plain, {3}, 3}}},
             {"shift ranges from the anchor, both ways",
              {{1, plain, {1}, 1}, {3, shift, {1, 2, 3}, 1}, {0, shift, {0, 1}, 1}}},
             {"shift without an anchor is a plain click", {{2, shift, {2}, 2}}},
             // Without an anchor the command rule toggles; once anchored, the range wins.
             {"shift and command without an anchor toggle", {{2, both, {2}, 2}, {2, both, {2}, 2}}},
             {"command toggles and always anchors",
              {{0, plain, {0}, 0}, {2, command, {0, 2}, 2}, {2, command, {0}, 2}, {4, shift, {2, 3, 4}, 2}}},
             {"shift with command and an anchor ranges", {{4, plain, {4}, 4}, {2, both, {2, 3, 4}, 4}}},
         }) {
        SCOPED_TRACE(c.name);
        state.selection.clear();
        state.anchor.reset();
        for (const auto& step : c.steps) {
            state.click(keys.at(static_cast<std::size_t>(step.row)), step.held);
            std::unordered_set<UUID> expected;
            for (int row : step.selected) expected.insert(keys.at(static_cast<std::size_t>(row)).id);
            EXPECT_EQ(state.selection, expected) << "after clicking row " << step.row;
            EXPECT_EQ(state.anchor,
                      step.anchor ? std::optional(keys.at(static_cast<std::size_t>(*step.anchor)).id) : std::nullopt);
        }
    }
}

TEST_F(BindingsTabStateTest, AnAnchorOffTheRowsFallsBackAndADeletedAnchorIsForgotten) {
    // An anchor on another device's binding is not among the rows.
    state.anchor = pads[0].id;
    state.click(keys[2], {true, false});
    EXPECT_EQ(state.selection, (std::unordered_set{keys[2].id}));

    state.click(keys[0], {});
    state.deleteMappings({keys[0].id});
    EXPECT_EQ(state.anchor, std::nullopt);
    state.click(keys[3], {true, false});
    EXPECT_EQ(state.selection, (std::unordered_set{keys[3].id}));
    EXPECT_EQ(state.anchor, keys[3].id);
}

TEST_F(BindingsTabStateTest, SelectAllTakesTheDevicesRowsAndLeavesTheAnchor) {
    state.setDevice(BindingDevice::mouse);
    state.click(strokes[1], {});
    state.selectAll();
    EXPECT_EQ(state.selection, idsOf(strokes));
    EXPECT_EQ(state.anchor, strokes[1].id);
}

TEST_F(BindingsTabStateTest, ChangingTheDeviceForgetsSelectionAnchorAndRestoreButNotTheSheets) {
    state.click(keys[0], {});
    state.restore();
    state.add();
    state.confirmDelete({keys[0].id});
    ASSERT_TRUE(state.restored && state.editing && state.pendingDelete);

    state.setDevice(BindingDevice::trackpad);
    EXPECT_TRUE(state.selection.empty());
    EXPECT_EQ(state.anchor, std::nullopt);
    EXPECT_EQ(state.restored, std::nullopt);
    EXPECT_TRUE(state.editing.has_value());
    EXPECT_TRUE(state.pendingDelete.has_value());
}

TEST_F(BindingsTabStateTest, AddAndEditTargetTheEditor) {
    state.setDevice(BindingDevice::trackpad);
    state.add();
    ASSERT_TRUE(state.editing);
    EXPECT_TRUE(state.editing->isNew);
    EXPECT_EQ(state.editing->mapping.trigger, Trigger(GestureSpec{3, GestureKind::swipe, GestureDirection::up}));
    EXPECT_FALSE(idsOf(store->mappings()).contains(state.editing->mapping.id)) << "a draft is not stored";

    state.edit(pads[1]);
    EXPECT_EQ(state.editing, (EditorTarget{pads[1], false}));
}

TEST_F(BindingsTabStateTest, ConfirmationTitles) {
    const UUID missing = UUID::random();
    struct Case {
        BindingDevice device;
        std::unordered_set<UUID> ids;
        std::optional<std::string> title;
    };
    for (const auto& c : std::vector<Case>{
             {BindingDevice::keyboard, {keys[0].id}, "Delete \u201cLeft\u201d?"},
             {BindingDevice::keyboard,
              {keys[1].id, missing},
              "Delete \u201c" + keys[1].action.displayString() + "\u201d?"},
             {BindingDevice::keyboard, {keys[0].id, keys[2].id, keys[3].id}, "Delete 3 shortcuts?"},
             {BindingDevice::mouse, {strokes[0].id, strokes[1].id}, "Delete 2 gestures?"},
             // The noun is the device's, whatever the victims are.
             {BindingDevice::trackpad, {keys[0].id, keys[2].id}, "Delete 2 gestures?"},
             {BindingDevice::keyboard, {missing}, std::nullopt},
             {BindingDevice::keyboard, {}, std::nullopt},
         }) {
        BindingsTabState fresh(store);
        fresh.setDevice(c.device);
        fresh.confirmDelete(c.ids);
        if (!c.title) {
            EXPECT_EQ(fresh.pendingDelete, std::nullopt);
            continue;
        }
        ASSERT_TRUE(fresh.pendingDelete) << *c.title;
        EXPECT_EQ(fresh.pendingDelete->title, *c.title);
        EXPECT_EQ(fresh.pendingDelete->ids, c.ids) << "the set is kept as asked, not narrowed";
    }
    EXPECT_EQ(store->mappings().size(), 11u) << "asking removes nothing";
}

TEST_F(BindingsTabStateTest, DeleteAndUndoAcrossDevices) {
    const auto before = store->mappings();
    state.click(keys[0], {});
    state.click(keys[2], {false, true});
    state.click(keys[3], {false, true});
    state.deleteMappings({keys[0].id, keys[2].id});

    EXPECT_EQ(state.selection, (std::unordered_set{keys[3].id}));
    EXPECT_EQ(state.anchor, keys[3].id);
    EXPECT_EQ(idList(state.rows()), (std::vector{keys[1].id, keys[3].id, keys[4].id}));
    EXPECT_EQ(state.undoableCount(), 2u);
    BindingsTabState trackpad(store);
    trackpad.setDevice(BindingDevice::trackpad);
    EXPECT_EQ(trackpad.undoableCount(), 0u);

    // A later removal on another device takes the undo's place.
    trackpad.deleteMappings({pads[0].id});
    EXPECT_EQ(state.undoableCount(), 0u);
    EXPECT_EQ(trackpad.undoableCount(), 1u);
    trackpad.undo();
    EXPECT_EQ(trackpad.undoableCount(), 0u);
    EXPECT_TRUE(idsOf(store->mappings()).contains(pads[0].id));
    EXPECT_FALSE(idsOf(store->mappings()).contains(keys[0].id));

    state.deleteMappings({keys[3].id, keys[1].id});
    state.undo();
    state.undo();  // nothing left to put back
    EXPECT_EQ(state.undoableCount(), 0u);
    auto expected = before;
    std::erase_if(expected, [&](const Mapping& m) { return m.id == keys[0].id || m.id == keys[2].id; });
    EXPECT_EQ(store->mappings(), expected) << "put back where they were";
}

TEST_F(BindingsTabStateTest, RestoreCountsEveryDevicesMissingExamples) {
    state.setDevice(BindingDevice::trackpad);
    store->remove(idsOf(examples));
    state.restore();
    EXPECT_EQ(state.restored, 2u);
    EXPECT_EQ(state.rows(), pads) << "the examples of other devices count but are not listed here";
    state.restore();
    EXPECT_EQ(state.restored, 0u);
    state.selectAll();
    EXPECT_EQ(state.restored, 0u) << "kept across other commands";
}

}  // namespace
}  // namespace pellory::bindingstests
