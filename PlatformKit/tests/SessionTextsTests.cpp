#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/permissions/SessionTexts.h"

namespace pellory::platform {
namespace sessiontextstests {

using enum SessionText;

std::string described(const SessionKind& session) {
    constexpr std::array routes{"input devices", "X11", "sway", "KWin", "GNOME Shell"};
    constexpr std::array items{"tray", "top bar", "no tray"};
    return std::string(routes.at(static_cast<std::size_t>(session.route))) +
           (session.keystrokes ? ", typing, " : ", not typing, ") + items.at(static_cast<std::size_t>(session.item));
}

bool holds(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// For each kind of text, a word or two every route's sentence holds (input devices, X11, sway, KWin,
// GNOME Shell); null where that route has no such text.
struct RouteWords {
    SessionText text;
    std::array<const char*, 5> byRoute;
};
const std::vector<RouteWords> routeWords{
    {accessibilityRationale,
     {"/dev/uinput", "XInput 2 and XTEST", "sway's IPC", "KWin's scripts", "GNOME Shell extension"}},
    {inputMonitoringRationale,
     {"input devices in /dev/input", "touchpad in /dev/input", "mouse gestures", "mouse gestures",
      "touchpads in /dev/input"}},
    {accessibilityBannerReason, {"keyboard shortcuts", nullptr, nullptr, nullptr, nullptr}},
    {inputMonitoringBannerReason, {"once Input Access is granted", nullptr, nullptr, nullptr, nullptr}},
    {accessibilityGrantNote,
     {"a new group", "XInput 2 and XTEST", "sway session", "KDE Plasma session", "GNOME Shell extension"}},
    {inputMonitoringGrantNote, {"a new group", "a new group", "a new group", "a new group", "GNOME Shell extension"}},
    {accessServedHelp,
     {"/dev/uinput", "XInput 2 and XTEST", "sway bindings", "KDE global shortcuts", "GNOME Shell extension"}},
    {accessUnansweredHelp, {nullptr, "The X server has no {}", "IPC socket", "session bus", nullptr}},
    {devicesUnwatchedHelp, {nullptr, "no XInput 2 extension", nullptr, nullptr, nullptr}},
    {devicesReadableHelp,
     {"can read the input devices", "XInput 2 extension", "sway's bindings", "KDE's global shortcuts",
      "your account can read"}},
    {devicesMissingHelp,
     {"No input devices were found", "No input devices were found", "no input devices were found",
      "no input devices were found", "none were found"}},
    {devicesUnreadableHelp,
     {"cannot read. {}", "cannot read. {}", "cannot read. {}", "cannot read. {}", "cannot read. {}"}},
    {touchpadUnreadableHelp, {"{}", "touchpad itself. {}", "touchpad itself. {}", "touchpad itself. {}", nullptr}},
    {permissionSubtitle, {"writing /dev/uinput", "X11 session", "sway session", "KDE Plasma session", "GNOME session"}},
    {grantHint, {"udev rule", "X server lacks", "sway did not answer", "KWin did not answer", "extension on"}},
    {whyNeeded, {"/dev/uinput", "XTEST", "sway bindings", "KDE global shortcuts", "shell extension"}},
    {gesturesSubtitle, {"input devices", "the touchpad", "the mouse", "the mouse", "the touchpad"}},
    {shortcutsTroubleHelp,
     {"udev rule", "XInput 2 and XTEST", "sway bindings", "KDE global shortcuts", "gnome-extensions enable"}},
    {updateTroubleHelp,
     {"/etc/udev/rules.d", "XDG_SESSION_TYPE", "sway session", "KDE Plasma session", "gnome-extensions info"}},
    {keymapNote, {nullptr, nullptr, "keymap of their own", nullptr, nullptr}},
    {loginItemNote, {nullptr, nullptr, "exec {}", nullptr, nullptr}},
    {windowsBackend, {"none", "X11", "sway IPC", "KWin", "GNOME Shell extension"}},
    {windowsReason, {"{}", "display {}", "SWAYSOCK", "KWin answers", "GNOME"}},
    {shortcutsBackend, {"input devices", "XInput 2", "sway bindings", "kglobalaccel", "GNOME Shell extension"}},
    {shortcutsReason, {"/dev/input", "X server", "compositor reads", "KWin reads", "shell reads"}},
    {keystrokesBackend, {"uinput", "XTEST", "virtual keyboard", "KWin fake input", "GNOME Shell extension"}},
    {keystrokesReason, {"/dev/uinput", "X server types", "virtual keyboard", "fake input", "virtual keyboard"}},
};

// Where the backends cannot type, what changes, by route as above; null where nothing does.
const std::vector<RouteWords> wordsWithoutKeystrokes{
    {accessibilityRationale, {nullptr, nullptr, nullptr, "cannot send keystrokes", nullptr}},
    {accessServedHelp, {nullptr, nullptr, "cannot send keystrokes", "cannot send keystrokes", nullptr}},
    {whyNeeded, {nullptr, nullptr, "cannot send keystrokes", "cannot send keystrokes", nullptr}},
    {shortcutsBackend, {"unavailable", nullptr, nullptr, nullptr, nullptr}},
    {shortcutsReason, {"{}", nullptr, nullptr, nullptr, nullptr}},
    {keystrokesBackend, {"unavailable", nullptr, "unavailable", "unavailable", nullptr}},
    {keystrokesReason, {"cannot: {}", nullptr, "{}", "{}", nullptr}},
};

// The texts that follow where the item shows (a tray, the top bar, nowhere) whatever the route.
struct ItemWords {
    SessionText text;
    std::array<const char*, 3> byItem;
};
const std::vector<ItemWords> itemWords{
    {welcomeSubtitle, {"tray app", "top bar", "out of sight"}},
    {pomodoroDetail, {"in the tray", "in the top bar", "Pellory's settings"}},
    {readySubtitle, {"in the tray", "in the top bar", "no tray icons"}},
    {trayCaption, {nullptr, "in the top bar", "no tray icons"}},
    {confirmationsCaption, {"beside the tray icon", "under the top bar", "corner of the screen"}},
};

// What belongs to another route, which a route's own texts never name.
const std::array<std::vector<std::string_view>, 5> foreignWords{{
    {"XInput", "XTEST", "X server", "sway", "KWin", "KDE", "GNOME"},
    {"/dev/uinput", "udev", "sway", "KWin", "KDE", "GNOME", "compositor"},
    {"/dev/uinput", "udev", "XInput", "XTEST", "KWin", "KDE", "GNOME"},
    {"/dev/uinput", "udev", "XInput", "XTEST", "sway", "GNOME"},
    {"/dev/uinput", "udev", "group \u201cinput\u201d", "new group", "XInput", "XTEST", "sway", "KWin", "KDE"},
}};

template <typename Words>
const Words* wordsOf(const std::vector<Words>& table, SessionText text) {
    for (const auto& row : table)
        if (row.text == text) return &row;
    return nullptr;
}

// Every kind of text on every session, as the table's rows decide it: a text where one belongs and
// none elsewhere, with its key words, naming nothing of another route, never offering keystrokes
// where the backends cannot type nor withholding them where they can, and at most one slot.
TEST(SessionTexts, EverySessionHasEachTextInItsOwnWords) {
    const auto sessions = allSessionKinds();
    ASSERT_EQ(sessions.size(), allInputRoutes.size() * 2 * allItemPlaces.size());
    for (const auto& session : sessions) {
        SCOPED_TRACE(described(session));
        const auto route = static_cast<std::size_t>(session.route);
        for (auto kind : allSessionTexts) {
            SCOPED_TRACE(static_cast<int>(kind));
            const auto text = sessionText(kind, session);
            const char* expected = nullptr;
            if (const auto* byItem = wordsOf(itemWords, kind)) {
                expected = byItem->byItem.at(static_cast<std::size_t>(session.item));
            } else {
                const auto* byRoute = wordsOf(routeWords, kind);
                ASSERT_NE(byRoute, nullptr) << "a kind of text with no key words";
                expected = byRoute->byRoute.at(route);
                if (const auto* without = wordsOf(wordsWithoutKeystrokes, kind);
                    without && !session.keystrokes && without->byRoute.at(route))
                    expected = without->byRoute.at(route);
                if (text) {
                    for (auto word : foreignWords.at(route))
                        EXPECT_FALSE(holds(*text, word)) << word << " in: " << *text;
                }
            }
            ASSERT_EQ(text.has_value(), expected != nullptr) << text.value_or("");
            if (!text) continue;
            EXPECT_TRUE(holds(*text, expected)) << expected << " in: " << *text;
            EXPECT_EQ(text->find("{}", text->find("{}") + 1), std::string_view::npos)
                << "more than one slot in: " << *text;
            const bool compositor = session.route == InputRoute::sway || session.route == InputRoute::kwin;
            if (compositor && !session.keystrokes) {
                for (auto claim : {"types through", "Keystrokes go through", "KWin grants"})
                    EXPECT_FALSE(holds(*text, claim)) << claim << " in: " << *text;
            }
            if (session.keystrokes) {
                for (auto refusal : {"cannot send keystrokes", "no program send keystrokes"})
                    EXPECT_FALSE(holds(*text, refusal)) << refusal << " in: " << *text;
            }
            if (session.item != ItemPlace::tray && (kind == welcomeSubtitle || kind == pomodoroDetail)) {
                EXPECT_FALSE(holds(*text, "tray")) << *text;
            }
        }
    }
}

TEST(SessionTexts, ASlotIsFilledWhereTheSessionHasTheText) {
    EXPECT_EQ(sessionText(windowsReason, InputRoute::x11, ":1"), "The X server on display :1 answers.");
    EXPECT_EQ(sessionText(touchpadUnreadableHelp, InputRoute::inputDevices, "Pellory cannot read the touchpad."),
              "Pellory cannot read the touchpad.");
    EXPECT_EQ(sessionText(accessServedHelp, InputRoute::x11, "unused"),
              *sessionText(accessServedHelp, InputRoute::x11));
    EXPECT_EQ(sessionText(loginItemNote, InputRoute::x11, "/usr/bin/pellory"), "");

    // A backend's note is its name and its reason, the slot filled.
    EXPECT_EQ(backendNote(Service::windows, InputRoute::sway, "/run/user/1000/sway.sock"),
              (BackendChoice{"sway IPC",
                             "WAYLAND_DISPLAY and SWAYSOCK are set, and the compositor answers on "
                             "/run/user/1000/sway.sock."}));
    EXPECT_EQ(backendNote(Service::keystrokes, {InputRoute::kwin, false}, "KWin refused."),
              (BackendChoice{"unavailable", "KWin refused."}));
    EXPECT_EQ(backendNote(Service::clipboard, InputRoute::gnomeShell), BackendChoice{});
}

}  // namespace sessiontextstests
}  // namespace pellory::platform
