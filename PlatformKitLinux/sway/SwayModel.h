#pragma once
// What Pellory keeps of a compositor's desktop, decoded from its IPC replies and kept true by its
// events: the views (windows) with the one that has the focus, and each output's area and the
// part of it left to windows. Coordinates are the compositor's layout (origin at the top-left of
// the layout, y down, pixels), the space X11's root window has, so x11/Layout's maths apply.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PlatformKit/accessibility/Accessibility.h"
#include "PlatformKitLinux/sway/SwayIpc.h"
#include "PlatformKitLinux/x11/Layout.h"

namespace pellory::platform::sway {

struct View {
    std::int64_t id = 0;  // con_id: a view's for as long as it exists
    ProcessID pid = 0;    // 0 when the compositor does not know it
    std::string appId;    // Wayland's app_id, or an Xwayland window's class
    x11::Box frame;       // the container with its title bar
    std::string output;
    std::string workspace;
    bool floating = false;
    // The frame is as the compositor has it: read from its tree, and no change heard since that
    // could have moved a view (a layout's change, a window opened, closed or moved, a workspace or
    // output changed, a binding of the user's that runs a command).
    bool frameKnown = false;
    friend bool operator==(const View&, const View&) = default;
};

struct Output {
    std::string name;
    x11::Box frame;
    x11::Box usable;  // its current workspace's area: the frame less the bars
    bool focused = false;
    friend bool operator==(const Output&, const Output&) = default;
};

struct DesktopModel {
    std::vector<View> views;  // most recently focused first
    std::optional<std::int64_t> focused;
    std::string focusedWorkspace;
    std::vector<Output> outputs;
    // Counts the changes that made frames unknown, so a tree read across one is not taken.
    std::uint64_t layoutChanges = 0;

    const View* focusedView() const;
    const View* find(std::int64_t id) const;
    // The program's most recently focused view.
    const View* latestOf(ProcessID pid) const;
    // The output of the focused view, else the one the compositor calls focused; nothing without outputs.
    const Output* focusedOutput() const;
    // The output that is at the layout's origin (else the first): its top-left is the origin of
    // accessibility space.
    x11::Box primaryFrame() const;
};

// The views of a get_tree reply, in the order they last had the focus, and the focused one.
DesktopModel modelFromTree(const nlohmann::json& tree);
// The active outputs of a get_outputs reply, with the area of each one's current workspace from a
// get_workspaces reply.
std::vector<Output> outputsFrom(const nlohmann::json& outputs, const nlohmann::json& workspaces);
// One view's frame as a get_tree reply has it now; nothing when it is not there.
std::optional<View> viewInTree(const nlohmann::json& tree, std::int64_t id);
// Takes every view's frame, place and floating state from a get_tree reply (they are then known);
// views the model does not hold are left to the events, which add them.
void takeFrames(DesktopModel& model, const nlohmann::json& tree);
// Every frame may have changed: none is known until the tree is read again.
void forgetFrames(DesktopModel& model);
// The view of process `pid` titled exactly `title`, anywhere in a get_tree reply (on a workspace
// not shown too); nothing when there is none.
std::optional<std::int64_t> viewTitled(const nlohmann::json& tree, ProcessID pid, const std::string& title);
// Every view on a shown workspace, front to back (the focused one, then floating, then tiled).
std::vector<View> visibleViews(const nlohmann::json& tree);

// Brings the model up to date with one event. True when the outputs' areas may have changed (read
// them again).
bool applyEvent(DesktopModel& model, EventKind kind, const nlohmann::json& event);

}  // namespace pellory::platform::sway
