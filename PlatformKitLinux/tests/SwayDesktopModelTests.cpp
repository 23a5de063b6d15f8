#include <gtest/gtest.h>

#include <algorithm>

#include "PlatformKitLinux/sway/SwayModel.h"
#include "PlatformKitLinux/sway/SwayScreens.h"

namespace pellory::platform::sway {
namespace {

using nlohmann::json;

json rect(int x, int y, int width, int height) { return {{"x", x}, {"y", y}, {"width", width}, {"height", height}}; }

json view(std::int64_t id, json pid, const char* appId, bool focused = false, const char* type = "con") {
    return {{"id", id},
            {"type", type},
            {"pid", std::move(pid)},
            {"app_id", appId},
            {"focused", focused},
            {"rect", rect(0, 25, 800, 952)},
            {"deco_rect", rect(0, 0, 800, 25)},
            {"nodes", json::array()},
            {"floating_nodes", json::array()}};
}

json workspace(const char* name, json nodes, json floating = json::array(), json focus = json::array(),
               bool focused = false) {
    return {{"id", 100 + name[0]},      {"type", "workspace"},       {"name", name},
            {"focused", focused},       {"nodes", std::move(nodes)}, {"floating_nodes", std::move(floating)},
            {"focus", std::move(focus)}};
}

json tree(json workspaces) {
    json scratch = {{"id", 2},
                    {"type", "output"},
                    {"name", "__i3"},
                    {"nodes", {workspace("__i3_scratch", json::array({view(90, 900, "hidden")}))}}};
    json output = {{"id", 3}, {"type", "output"}, {"name", "HEADLESS-1"}, {"nodes", std::move(workspaces)}};
    return {{"id", 1}, {"type", "root"}, {"nodes", {scratch, output}}};
}

std::vector<std::int64_t> ids(const std::vector<View>& views) {
    std::vector<std::int64_t> found;
    for (const auto& one : views) found.push_back(one.id);
    return found;
}

TEST(SwayTreeDecoding, FindsTheViewsAndTheFocusInOddTrees) {
    struct Case {
        const char* name;
        json tree;
        std::vector<std::int64_t> views;  // most recently focused first
        std::optional<std::int64_t> focused;
        std::string focusedWorkspace;
    };
    const Case cases[] = {
        {"the focused view, the others by their focus order",
         tree({workspace("1", {view(5, 10, "a"), view(6, 11, "b", true)}, json::array(), {6, 5}),
               workspace("2", {view(7, 12, "c")})}),
         {6, 5, 7},
         6,
         "1"},
        {"no focused view: an empty workspace has the focus",
         tree({workspace("1", {view(5, 10, "a")}), workspace("3", json::array(), json::array(), json::array(), true)}),
         {5},
         std::nullopt,
         "3"},
        {"a floating view, a split and the scratchpad left out",
         tree({workspace(
             "1",
             {{{"id", 20}, {"type", "con"}, {"nodes", {view(21, 10, "a"), view(22, 10, "a")}}, {"focus", {22, 21}}}},
             {view(23, 11, "f", true, "floating_con")}, {23, 20})}),
         {23, 22, 21},
         23,
         "1"},
        {"not a tree at all", json::array({1, 2}), {}, std::nullopt, ""},
        {"nodes of the wrong kinds", json{{"type", "root"}, {"nodes", {"x", 3, json::array()}}}, {}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = modelFromTree(c.tree);
        EXPECT_EQ(ids(model.views), c.views);
        EXPECT_EQ(model.focused, c.focused);
        EXPECT_EQ(model.focusedWorkspace, c.focusedWorkspace);
    }
}

TEST(SwayTreeDecoding, ViewFactsAndTitleBar) {
    struct Case {
        const char* name;
        json pid;
        const char* appId;
        json windowProperties;
        ProcessID expectedPid;
        std::string expectedAppId;
    };
    const Case cases[] = {
        {"a Wayland view", 321, "foot", nullptr, 321, "foot"},
        {"a view whose program is unknown", nullptr, "foot", nullptr, 0, "foot"},
        {"a negative process", -4, "foot", nullptr, 0, "foot"},
        {"a process beyond any pid", 1LL << 40, "foot", nullptr, 0, "foot"},
        {"an Xwayland view named by its class", 77, "", json{{"class", "XTerm"}}, 77, "XTerm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = view(5, c.pid, c.appId, true);
        if (c.appId[0] == 0) node.erase("app_id");
        if (!c.windowProperties.is_null()) node["window_properties"] = c.windowProperties;
        const auto model = modelFromTree(tree({workspace("1", {node})}));
        ASSERT_EQ(model.views.size(), 1U);
        EXPECT_EQ(model.views[0].pid, c.expectedPid);
        EXPECT_EQ(model.views[0].appId, c.expectedAppId);
        // The title bar above the rect belongs to the frame.
        EXPECT_EQ(model.views[0].frame, (x11::Box{0, 0, 800, 977}));
        EXPECT_EQ(model.views[0].output, "HEADLESS-1");
        EXPECT_EQ(model.views[0].workspace, "1");
    }
}

TEST(SwayOutputDecoding, UsableAreaIsTheCurrentWorkspaces) {
    struct Case {
        const char* name;
        json outputs;
        json workspaces;
        std::vector<Output> expected;
    };
    const json workspaces = json::array(
        {{{"name", "1"}, {"rect", rect(0, 23, 1600, 977)}}, {{"name", "2"}, {"rect", rect(1600, 0, 1280, 1024)}}});
    const Case cases[] = {
        {"a bar takes the top of the first",
         json::array({{{"name", "A"},
                       {"active", true},
                       {"focused", true},
                       {"rect", rect(0, 0, 1600, 1000)},
                       {"current_mode", {{"width", 1600}, {"height", 1000}}},
                       {"current_workspace", "1"}}}),
         workspaces,
         {Output{"A", {0, 0, 1600, 1000}, {0, 23, 1600, 977}, true}}},
        {"an output without a current mode still has its rect",
         json::array(
             {{{"name", "B"}, {"active", true}, {"rect", rect(1600, 0, 1280, 1024)}, {"current_workspace", "2"}}}),
         workspaces,
         {Output{"B", {1600, 0, 1280, 1024}, {1600, 0, 1280, 1024}, false}}},
        {"a disabled output and one without a rect are left out",
         json::array({{{"name", "C"}, {"active", false}, {"rect", rect(0, 0, 0, 0)}},
                      {{"name", "D"}, {"active", true}, {"current_workspace", "1"}}}),
         workspaces,
         {}},
        {"an unknown workspace leaves the whole output",
         json::array({{{"name", "A"}, {"rect", rect(0, 0, 1600, 1000)}, {"current_workspace", "9"}}}),
         workspaces,
         {Output{"A", {0, 0, 1600, 1000}, {0, 0, 1600, 1000}, false}}},
        {"replies of the wrong shape", json::object(), json::array({1}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outputsFrom(c.outputs, c.workspaces), c.expected);
    }
}

TEST(SwayScreensFromOutputs, OutputAtTheOriginComesFirstInScreenSpace) {
    // A 1280x1024 output left of the origin's one, a bar at the top of each.
    const std::vector<Output> outputs{
        Output{"LEFT", {-1280, 0, 1280, 1024}, {-1280, 30, 1280, 994}, false},
        Output{"MAIN", {0, 0, 1600, 1000}, {0, 23, 1600, 977}, true},
    };
    const auto screens = screensFrom(outputs);
    ASSERT_EQ(screens.size(), 2U);
    // y up from the bottom of the output at the origin.
    EXPECT_EQ(screens[0].frame, (Rect{{0, 0}, {1600, 1000}}));
    EXPECT_EQ(screens[0].visibleFrame, (Rect{{0, 0}, {1600, 977}}));
    EXPECT_EQ(screens[1].frame, (Rect{{-1280, -24}, {1280, 1024}}));
    EXPECT_EQ(screens[1].visibleFrame, (Rect{{-1280, -24}, {1280, 994}}));
    EXPECT_NE(screens[0].id, screens[1].id);
    EXPECT_TRUE(screensFrom({}).empty());
}

json windowEvent(const char* change, json container) {
    return {{"change", change}, {"container", std::move(container)}};
}

TEST(SwayEvents, KeepTheFocusTrue) {
    struct Step {
        EventKind kind;
        json event;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::optional<std::int64_t> focused;
        std::vector<std::int64_t> views;
    };
    const json emptyWorkspace = workspace("4", json::array());
    const json backToOne = workspace("1", {view(5, 10, "a"), view(6, 11, "b")});
    const Case cases[] = {
        {"focus moves to another view", {{EventKind::window, windowEvent("focus", view(5, 10, "a", true))}}, 5, {5, 6}},
        {"a new view opens and takes the focus",
         {{EventKind::window, windowEvent("new", view(8, 12, "c"))},
          {EventKind::window, windowEvent("focus", view(8, 12, "c", true))}},
         8,
         {8, 6, 5}},
        {"the focused view closes", {{EventKind::window, windowEvent("close", view(6, 11, "b"))}}, std::nullopt, {5}},
        {"an empty workspace is shown",
         {{EventKind::workspace, json{{"change", "focus"}, {"current", emptyWorkspace}}}},
         std::nullopt,
         {6, 5}},
        {"back from it, the window event names the view",
         {{EventKind::workspace, json{{"change", "focus"}, {"current", emptyWorkspace}}},
          {EventKind::workspace, json{{"change", "focus"}, {"current", backToOne}}},
          {EventKind::window, windowEvent("focus", view(5, 10, "a", true))}},
         5,
         {5, 6}},
        {"a title change moves nothing", {{EventKind::window, windowEvent("title", view(5, 10, "a"))}}, 6, {6, 5}},
        {"events without a view",
         {{EventKind::window, json{{"change", "focus"}}}, {EventKind::window, json::array()}},
         6,
         {6, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = modelFromTree(
            tree({workspace("1", {view(5, 10, "a"), view(6, 11, "b", true)}, json::array(), {6, 5}, false)}));
        for (const auto& step : c.steps) applyEvent(model, step.kind, step.event);
        EXPECT_EQ(model.focused, c.focused);
        EXPECT_EQ(ids(model.views), c.views);
    }
}

TEST(SwayEvents, FramesStayKnownOnlyUntilSomethingMayLayWindowsOut) {
    struct Case {
        const char* name;
        EventKind kind;
        json event;
        bool known;
    };
    auto moved = view(5, 10, "a", true);
    moved["rect"] = rect(300, 300, 10, 10);
    const Case cases[] = {
        {"the focus moves", EventKind::window, windowEvent("focus", moved), true},
        {"a title changes", EventKind::window, windowEvent("title", view(6, 11, "b")), true},
        {"another workspace is shown", EventKind::workspace,
         json{{"change", "focus"}, {"current", workspace("2", json::array())}}, true},
        {"a binding to nop", EventKind::binding, json{{"change", "run"}, {"binding", {{"command", "nop pellory 1-2"}}}},
         true},
        {"a view opens", EventKind::window, windowEvent("new", view(8, 12, "c")), false},
        {"a view closes", EventKind::window, windowEvent("close", view(6, 11, "b")), false},
        {"a view floats", EventKind::window, windowEvent("floating", view(5, 10, "a")), false},
        {"a view moves", EventKind::window, windowEvent("move", view(5, 10, "a")), false},
        {"a workspace moves", EventKind::workspace,
         json{{"change", "move"}, {"current", workspace("1", json::array())}}, false},
        {"the outputs change", EventKind::output, json{{"change", "unspecified"}}, false},
        {"a binding of the user's", EventKind::binding,
         json{{"change", "run"}, {"binding", {{"command", "resize grow width 10px"}}}}, false},
        {"a binding without its command", EventKind::binding, json{{"change", "run"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = modelFromTree(
            tree({workspace("1", {view(5, 10, "a"), view(6, 11, "b", true)}, json::array(), {6, 5}, true)}));
        const auto before = model.views;
        const auto changes = model.layoutChanges;
        applyEvent(model, c.kind, c.event);
        for (const auto& one : model.views) {
            EXPECT_EQ(one.frameKnown, c.known) << one.id;
            // A known frame is the tree's, whatever the event's copy of the view says.
            if (c.known) {
                EXPECT_EQ(one.frame, (x11::Box{0, 0, 800, 977})) << one.id;
            }
        }
        EXPECT_EQ(model.layoutChanges != changes, !c.known);
        // Read again, the tree's frames are known once more.
        takeFrames(model,
                   tree({workspace("1", {view(5, 10, "a"), view(6, 11, "b", true)}, json::array(), {6, 5}, true)}));
        for (const auto& one : model.views)
            if (std::ranges::find(before, one.id, &View::id) != before.end()) {
                EXPECT_TRUE(one.frameKnown) << one.id;
            }
    }
}

TEST(SwayEvents, OutputChangesAskForTheAreasAgainAndTheFocusedOutputFollows) {
    DesktopModel model;
    model.outputs = {Output{"A", {}, {}, true}, Output{"B", {}, {}, false}};
    EXPECT_TRUE(applyEvent(model, EventKind::output, json{{"change", "unspecified"}}));
    EXPECT_TRUE(
        applyEvent(model, EventKind::workspace, json{{"change", "init"}, {"current", workspace("5", json::array())}}));
    auto onB = workspace("7", json::array());
    onB["output"] = "B";
    EXPECT_FALSE(applyEvent(model, EventKind::workspace, json{{"change", "focus"}, {"current", onB}}));
    EXPECT_FALSE(model.outputs[0].focused);
    EXPECT_TRUE(model.outputs[1].focused);
    ASSERT_NE(model.focusedOutput(), nullptr);
    EXPECT_EQ(model.focusedOutput()->name, "B");

    // The focused view's output goes before what the compositor last called focused.
    model.views = {View{9, 10, "a", {}, "A", "8", false}};
    model.focused = 9;
    EXPECT_EQ(model.focusedOutput()->name, "A");
    // Moved elsewhere, its output is no longer known: the compositor's focused output stands.
    applyEvent(model, EventKind::window, json{{"change", "move"}, {"container", view(9, 10, "a", true)}});
    EXPECT_EQ(model.focusedOutput()->name, "B");
}

}  // namespace
}  // namespace pellory::platform::sway
