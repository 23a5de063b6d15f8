#include "PlatformKitLinux/sway/SwayModel.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace pellory::platform::sway {

namespace treeReading {
namespace {

// Deeper trees than any desktop makes are cut here rather than overflowing the stack.
constexpr int deepestNode = 200;
// Where the compositor keeps its scratchpad and hidden outputs: never on screen.
constexpr std::string_view hiddenPrefix = "__i3";

const nlohmann::json* member(const nlohmann::json& node, const char* key) {
    if (!node.is_object()) return nullptr;
    const auto found = node.find(key);
    return found == node.end() ? nullptr : &*found;
}

std::int64_t integer(const nlohmann::json& node, const char* key, std::int64_t fallback = 0) {
    const nlohmann::json* value = member(node, key);
    if (!value) return fallback;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        return unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? fallback
                   : static_cast<std::int64_t>(unsignedValue);
    }
    return fallback;
}

int coordinate(const nlohmann::json& node, const char* key) {
    const auto value = integer(node, key);
    return static_cast<int>(std::clamp<std::int64_t>(value, -(1 << 24), 1 << 24));
}

std::string text(const nlohmann::json& node, const char* key) {
    const nlohmann::json* value = member(node, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool flag(const nlohmann::json& node, const char* key) {
    const nlohmann::json* value = member(node, key);
    return value && value->is_boolean() && value->get<bool>();
}

x11::Box box(const nlohmann::json& node, const char* key) {
    const nlohmann::json* value = member(node, key);
    if (!value || !value->is_object()) return {};
    return x11::Box{coordinate(*value, "x"), coordinate(*value, "y"), coordinate(*value, "width"),
                    coordinate(*value, "height")};
}

std::vector<const nlohmann::json*> children(const nlohmann::json& node) {
    std::vector<const nlohmann::json*> found;
    for (const char* key : {"nodes", "floating_nodes"})
        if (const nlohmann::json* list = member(node, key); list && list->is_array())
            for (const auto& child : *list)
                if (child.is_object()) found.push_back(&child);
    return found;
}

// The children, those that had the focus most recently first.
std::vector<const nlohmann::json*> childrenByFocus(const nlohmann::json& node) {
    auto found = children(node);
    const nlohmann::json* focus = member(node, "focus");
    if (!focus || !focus->is_array()) return found;
    std::unordered_map<std::int64_t, std::size_t> ranks;
    for (std::size_t i = 0; i < focus->size(); ++i)
        if ((*focus)[i].is_number_integer()) ranks.emplace((*focus)[i].get<std::int64_t>(), i);
    const auto rank = [&](const nlohmann::json* child) {
        const auto known = ranks.find(integer(*child, "id", -1));
        return known == ranks.end() ? focus->size() : known->second;
    };
    std::stable_sort(found.begin(), found.end(),
                     [&](const nlohmann::json* a, const nlohmann::json* b) { return rank(a) < rank(b); });
    return found;
}

bool isContainer(const nlohmann::json& node) {
    const auto type = text(node, "type");
    return type == "con" || type == "floating_con";
}

// A leaf container is a view; a split with nothing in it does not last.
bool isView(const nlohmann::json& node) { return isContainer(node) && children(node).empty() && member(node, "id"); }

bool isHidden(const nlohmann::json& node) { return text(node, "name").starts_with(hiddenPrefix); }

View viewFrom(const nlohmann::json& node, std::string output, std::string workspace) {
    View view;
    view.id = integer(node, "id");
    const auto pid = integer(node, "pid");
    view.pid = pid > 0 && pid <= std::numeric_limits<ProcessID>::max() ? static_cast<ProcessID>(pid) : 0;
    view.appId = text(node, "app_id");
    if (view.appId.empty())
        if (const nlohmann::json* properties = member(node, "window_properties"))
            view.appId = text(*properties, "class");
    // The title bar sits above the container's rect.
    const auto rect = box(node, "rect");
    const auto title = std::max(0, box(node, "deco_rect").height);
    view.frame = x11::Box{rect.x, rect.y - title, rect.width, rect.height + title};
    view.output = std::move(output);
    view.workspace = std::move(workspace);
    view.floating = text(node, "type") == "floating_con";
    return view;
}

struct Walk {
    std::vector<View> views;
    std::optional<std::int64_t> focused;
    std::string focusedWorkspace;
    std::string focusedOutput;
};

void collect(const nlohmann::json& node, const std::string& output, const std::string& workspace, int depth,
             Walk& into) {
    if (depth > deepestNode) return;
    const auto type = text(node, "type");
    if ((type == "output" || type == "workspace") && isHidden(node)) return;
    // A workspace in an event names its output itself.
    const std::string inOutput = type == "output"                                ? text(node, "name")
                                 : type == "workspace" && member(node, "output") ? text(node, "output")
                                                                                 : output;
    const std::string inWorkspace = type == "workspace" ? text(node, "name") : workspace;
    if (isView(node)) {
        into.views.push_back(viewFrom(node, inOutput, inWorkspace));
        if (flag(node, "focused")) {
            into.focused = into.views.back().id;
            into.focusedWorkspace = inWorkspace;
            into.focusedOutput = inOutput;
        }
        return;
    }
    if (type == "workspace" && flag(node, "focused")) {
        into.focusedWorkspace = inWorkspace;
        into.focusedOutput = inOutput;
    }
    for (const nlohmann::json* child : childrenByFocus(node)) collect(*child, inOutput, inWorkspace, depth + 1, into);
}

// Keeps where a known view is unless `view` says (a window event does not). An event's frame is
// the compositor's before it lays the change out, so a frame that is known stays as read.
void upsert(DesktopModel& model, View view, bool keepPlace) {
    view.frameKnown = false;
    const auto found =
        std::find_if(model.views.begin(), model.views.end(), [&](const View& known) { return known.id == view.id; });
    if (found == model.views.end()) {
        model.views.push_back(std::move(view));
        return;
    }
    if (keepPlace || view.workspace.empty()) view.workspace = found->workspace;
    if (keepPlace || view.output.empty()) view.output = found->output;
    if (found->frameKnown) {
        view.frame = found->frame;
        view.floating = found->floating;
        view.frameKnown = true;
    }
    *found = std::move(view);
}

// Changes of a view that lay nothing out again.
bool movesNothing(std::string_view change) {
    return change == "focus" || change == "title" || change == "mark" || change == "urgent";
}

void bringToFront(DesktopModel& model, std::int64_t id) {
    const auto found =
        std::find_if(model.views.begin(), model.views.end(), [&](const View& view) { return view.id == id; });
    if (found != model.views.end()) std::rotate(model.views.begin(), found, found + 1);
}

}  // namespace
}  // namespace treeReading

using namespace treeReading;

const View* DesktopModel::find(std::int64_t id) const {
    const auto found = std::find_if(views.begin(), views.end(), [&](const View& view) { return view.id == id; });
    return found == views.end() ? nullptr : &*found;
}

const View* DesktopModel::focusedView() const { return focused ? find(*focused) : nullptr; }

const View* DesktopModel::latestOf(ProcessID pid) const {
    if (pid <= 0) return nullptr;
    const auto found = std::find_if(views.begin(), views.end(), [&](const View& view) { return view.pid == pid; });
    return found == views.end() ? nullptr : &*found;
}

const Output* DesktopModel::focusedOutput() const {
    if (const View* view = focusedView())
        for (const auto& output : outputs)
            if (output.name == view->output) return &output;
    for (const auto& output : outputs)
        if (output.focused) return &output;
    return outputs.empty() ? nullptr : &outputs.front();
}

x11::Box DesktopModel::primaryFrame() const {
    for (const auto& output : outputs)
        if (output.frame.x == 0 && output.frame.y == 0) return output.frame;
    return outputs.empty() ? x11::Box{} : outputs.front().frame;
}

DesktopModel modelFromTree(const nlohmann::json& tree) {
    Walk walk;
    collect(tree, {}, {}, 0, walk);
    DesktopModel model;
    model.views = std::move(walk.views);
    for (auto& view : model.views) view.frameKnown = true;
    model.focused = walk.focused;
    model.focusedWorkspace = std::move(walk.focusedWorkspace);
    return model;
}

std::vector<Output> outputsFrom(const nlohmann::json& outputs, const nlohmann::json& workspaces) {
    std::vector<Output> found;
    if (!outputs.is_array()) return found;
    for (const auto& node : outputs) {
        // A disabled output keeps its entry without an area; one that says nothing of it is on.
        if (const nlohmann::json* active = member(node, "active");
            active && active->is_boolean() && !active->get<bool>())
            continue;
        Output output{text(node, "name"), box(node, "rect"), {}, flag(node, "focused")};
        if (output.frame.isEmpty() || isHidden(node)) continue;
        output.usable = output.frame;
        const auto current = text(node, "current_workspace");
        if (workspaces.is_array())
            for (const auto& workspace : workspaces)
                if (!current.empty() && text(workspace, "name") == current) {
                    const auto area = x11::intersection(box(workspace, "rect"), output.frame);
                    if (!area.isEmpty()) output.usable = area;
                }
        found.push_back(std::move(output));
    }
    return found;
}

std::optional<View> viewInTree(const nlohmann::json& tree, std::int64_t id) {
    Walk walk;
    collect(tree, {}, {}, 0, walk);
    for (auto& view : walk.views)
        if (view.id == id) return std::move(view);
    return std::nullopt;
}

void takeFrames(DesktopModel& model, const nlohmann::json& tree) {
    Walk walk;
    collect(tree, {}, {}, 0, walk);
    for (auto& read : walk.views)
        for (auto& view : model.views)
            if (view.id == read.id) {
                view.frame = read.frame;
                view.floating = read.floating;
                view.output = std::move(read.output);
                view.workspace = std::move(read.workspace);
                view.frameKnown = true;
            }
}

void forgetFrames(DesktopModel& model) {
    ++model.layoutChanges;
    for (auto& view : model.views) view.frameKnown = false;
}

std::optional<std::int64_t> viewTitled(const nlohmann::json& tree, ProcessID pid, const std::string& title) {
    if (isView(tree) && integer(tree, "pid") == pid && text(tree, "name") == title) return integer(tree, "id");
    for (const nlohmann::json* child : children(tree))
        if (auto found = viewTitled(*child, pid, title)) return found;
    return std::nullopt;
}

std::vector<View> visibleViews(const nlohmann::json& tree) {
    std::vector<View> shown;
    std::optional<std::int64_t> focused;
    for (const nlohmann::json* output : children(tree)) {
        if (text(*output, "type") != "output" || isHidden(*output)) continue;
        // An output shows the workspace it focused last.
        const auto workspaces = childrenByFocus(*output);
        if (workspaces.empty()) continue;
        Walk walk;
        // As deep as the whole tree's walk reaches it: root, output, workspace.
        collect(*workspaces.front(), text(*output, "name"), {}, 2, walk);
        if (walk.focused) focused = walk.focused;
        std::stable_partition(walk.views.begin(), walk.views.end(), [](const View& view) { return view.floating; });
        shown.insert(shown.end(), walk.views.begin(), walk.views.end());
    }
    if (focused)
        if (auto found =
                std::find_if(shown.begin(), shown.end(), [&](const View& view) { return view.id == *focused; });
            found != shown.end())
            std::rotate(shown.begin(), found, found + 1);
    return shown;
}

bool applyEvent(DesktopModel& model, EventKind kind, const nlohmann::json& event) {
    const auto change = text(event, "change");
    switch (kind) {
    case EventKind::window: {
        const nlohmann::json* container = member(event, "container");
        if (!container || !isView(*container)) return false;
        const auto id = integer(*container, "id");
        if (!movesNothing(change)) forgetFrames(model);
        if (change == "close") {
            std::erase_if(model.views, [&](const View& view) { return view.id == id; });
            if (model.focused == id) model.focused.reset();
            return false;
        }
        const bool known = model.find(id) != nullptr;
        // A view the model has not seen opens on the focused workspace.
        std::string output;
        if (!known)
            for (const auto& candidate : model.outputs)
                if (candidate.focused) output = candidate.name;
        upsert(model, viewFrom(*container, output, known ? std::string() : model.focusedWorkspace), true);
        // Moved, it may be on another workspace or output: not knowing which, the model names neither.
        if (change == "move")
            for (auto& view : model.views)
                if (view.id == id) view.output = view.workspace = std::string();
        if (change == "focus" || flag(*container, "focused")) {
            model.focused = id;
            bringToFront(model, id);
        }
        return false;
    }
    case EventKind::workspace: {
        const nlohmann::json* current = member(event, "current");
        // Showing another workspace moves no window; anything else may.
        if (change != "focus" && change != "urgent" && change != "rename") forgetFrames(model);
        if (change == "focus" && current) {
            model.focusedWorkspace = text(*current, "name");
            Walk walk;
            collect(*current, {}, {}, 1, walk);
            for (auto& view : walk.views) upsert(model, std::move(view), false);
            // An empty workspace takes the focus from every view; else a window event follows.
            if (walk.views.empty()) model.focused.reset();
            if (walk.focused) {
                model.focused = walk.focused;
                bringToFront(model, *walk.focused);
            }
            if (const auto output = text(*current, "output"); !output.empty())
                for (auto& known : model.outputs) known.focused = known.name == output;
        }
        return change != "focus" && change != "urgent" && change != "rename";
    }
    case EventKind::output: forgetFrames(model); return true;
    case EventKind::binding: {
        // A binding to nop runs nothing; any other command may move or lay out windows, and the
        // compositor reports no event for a floating window's move or a resize.
        const nlohmann::json* binding = member(event, "binding");
        if (const auto command = binding ? text(*binding, "command") : std::string();
            command != "nop" && !command.starts_with("nop "))
            forgetFrames(model);
        return false;
    }
    case EventKind::mode:
    case EventKind::shutdown:
    case EventKind::tick:
    case EventKind::input: return false;
    }
    return false;
}

}  // namespace pellory::platform::sway
