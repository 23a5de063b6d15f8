#pragma once
// A bindings store in a temporary HOME with bindings of every device, over the shell testbed,
// and a shipped set of examples the store can restore.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "CoreKit/bindings/BindingCoding.h"
#include "CoreKit/bindings/MappingStore.h"
#include "Pellory/testing/ShellTestbed.h"

namespace pellory::bindingstests {

inline Mapping shortcut(std::string name, std::uint16_t keyCode, bool enabled = true) {
    return {platform::UUID::random(),
            std::move(name),
            HotkeySpec{keyCode, Modifiers(12)},
            ActionSpec::window(WindowCommand::center),
            enabled,
            std::nullopt};
}

inline Mapping swipe(std::string name, std::int64_t fingers, GestureDirection direction, bool enabled = true) {
    return {platform::UUID::random(),
            std::move(name),
            GestureSpec{fingers, GestureKind::swipe, direction},
            ActionSpec::window(WindowCommand::maximize),
            enabled,
            std::nullopt};
}

inline Mapping stroke(std::string name, std::vector<GestureDirection> strokes, bool enabled = true) {
    return {platform::UUID::random(),  std::move(name), MouseGestureSpec{std::move(strokes)},
            ActionSpec::showNotepad(), enabled,         std::nullopt};
}

inline std::unordered_set<platform::UUID> idsOf(const std::vector<Mapping>& mappings) {
    std::unordered_set<platform::UUID> ids;
    for (const auto& mapping : mappings) ids.insert(mapping.id);
    return ids;
}

class BindingsTabTest : public ::testing::Test, protected pellory::testing::ShellTestbed {
protected:
    BindingsTabTest() {
        // Two examples the store can put back: a shortcut and a mouse gesture.
        examples = {shortcut("Example shortcut", 40), stroke("Example stroke", {GestureDirection::left})};
        nlohmann::json list = nlohmann::json::array();
        for (const auto& example : examples) list.push_back(encode(example));
        sim.bundle().resourceFolder = home.path() / "bundle";
        platform::testing::writeFixtureFile(sim.bundle().resourceFolder / "DefaultMappings.json",
                                            nlohmann::json{{"schemaVersion", 1}, {"mappings", list}}.dump());
        coordinator = makeCoordinator();
        readPermissions();
        store = coordinator->store();
        // Interleaved, so every device's rows come from across the list.
        keys = {shortcut("Left", 123), shortcut("", 124, false), shortcut("Up", 126), shortcut("Down", 125)};
        pads = {swipe("Three up", 3, GestureDirection::up), swipe("Four left", 4, GestureDirection::left, false)};
        strokes = {stroke("Back", {GestureDirection::left}), stroke("", {GestureDirection::down}),
                   stroke("Close", {GestureDirection::down, GestureDirection::right})};
        store->replaceAll({keys[0], pads[0], strokes[0], keys[1], keys[2], strokes[1], pads[1], keys[3], strokes[2],
                           examples[0], examples[1]});
        keys.push_back(examples[0]);
        strokes.push_back(examples[1]);
    }

    ~BindingsTabTest() override { main.runUntilIdle(); }

    std::shared_ptr<AppCoordinator> coordinator;
    std::shared_ptr<MappingStore> store;
    std::vector<Mapping> examples, keys, pads, strokes;
};

}  // namespace pellory::bindingstests
