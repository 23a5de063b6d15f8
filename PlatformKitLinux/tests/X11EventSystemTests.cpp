#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/X11Session.h"
#include "PlatformKitLinux/tests/X11ServerTest.h"
#include "PlatformKitLinux/x11/Connection.h"
#include "PlatformKitLinux/x11/X11EventSystem.h"

using namespace std::chrono_literals;
using namespace pellory::platform;
using pellory::platform::testing::X11Session;

namespace {

constexpr std::uint32_t keysymA = 'a', keysymC = 'c', keysymJ = 'j', keysymK = 'k', keysymW = 'w', keysymZ = 'z';
constexpr std::uint32_t keysymControl = 0xffe3, keysymAlt = 0xffe9, keysymSuper = 0xffeb, keysymNumLock = 0xff7f;
constexpr std::int64_t ourMark = 0x504C5259;
constexpr std::uint64_t controlOption = ModifierFlags::control | ModifierFlags::option;
constexpr Swallowable::ButtonCombination rightWithoutModifiers{.button = Swallowable::MouseButton::right, .flags = 0};

std::uint16_t virtualCodeOf(xcb_keycode_t keycode) {
    return KeyCodeTable::virtualKeyCode(keycode - 8).value_or(0xFFFF);
}

// Everything a tap saw, for the test to wait on with a bound.
class Seen {
public:
    void add(EventType type, const Event& event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back({type, event});
        }
        changed_.notify_all();
    }
    // The first event that `matches`, waiting for it at most 30 s.
    std::optional<Event> waitFor(const std::function<bool(EventType, const Event&)>& matches) {
        std::unique_lock lock(mutex_);
        std::optional<Event> found;
        changed_.wait_for(lock, 30s, [&] {
            for (const auto& [type, event] : events_)
                if (matches(type, event)) {
                    found = event;
                    return true;
                }
            return false;
        });
        return found;
    }
    // The first `count` events that `match`, once that many came (at most 30 s); fewer without.
    std::vector<Event> waitForAll(const std::function<bool(EventType, const Event&)>& matches, std::size_t count) {
        std::unique_lock lock(mutex_);
        std::vector<Event> found;
        changed_.wait_for(lock, 30s, [&] {
            found.clear();
            for (const auto& [type, event] : events_)
                if (matches(type, event) && found.size() < count) found.push_back(event);
            return found.size() == count;
        });
        return found;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<EventType, Event>> events_;
};

// The "user" and an application: its own connection types and clicks through XTEST, and owns a
// window that says which keys and clicks reached it.
class User {
public:
    explicit User(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~User() { xcb_disconnect(c_); }

    xcb_connection_t* raw() const { return c_; }
    xcb_window_t root() const { return root_; }

    // A mapped, focused window over the whole screen that hears keys and buttons.
    void openWindow() {
        window_ = xcb_generate_id(c_);
        const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                                   XCB_EVENT_MASK_EXPOSURE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 1280, 800, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        xcb_map_window(c_, window_);
        xcb_flush(c_);
        ASSERT_TRUE(waitForEvent([](const xcb_generic_event_t& e) { return (e.response_type & 0x7f) == XCB_EXPOSE; }));
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

    xcb_keycode_t keycode(std::uint32_t keysym) {
        const auto* setup = xcb_get_setup(c_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* map = xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
        xcb_keycode_t found = 0;
        const auto* symbols = xcb_get_keyboard_mapping_keysyms(map);
        for (int key = 0; key < count && !found; ++key)
            if (symbols[key * map->keysyms_per_keycode] == keysym)
                found = static_cast<xcb_keycode_t>(setup->min_keycode + key);
        free(map);
        return found;
    }

    void key(xcb_keycode_t keycode, bool down) { fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode); }
    // A key of the server's own keyboard, as a real keyboard's: XTEST's core requests go to
    // another device, the XTEST keyboard.
    void deviceKey(xcb_keycode_t keycode, bool down) {
        if (!keyboard_) {
            const auto id = deviceNamed("Xvfb keyboard");
            ASSERT_TRUE(id.has_value()) << "the server has no keyboard of its own";
            keyboard_ = *id;
            free(xcb_input_open_device_reply(c_, xcb_input_open_device(c_, keyboard_), nullptr));
        }
        // XInput 1's DeviceKeyPress and DeviceKeyRelease follow its first event.
        const auto first = xcb_get_extension_data(c_, &xcb_input_id)->first_event;
        xcb_test_fake_input(c_, static_cast<std::uint8_t>(first + (down ? 1 : 2)), keycode, XCB_CURRENT_TIME, root_, 0,
                            0, keyboard_);
        xcb_flush(c_);
    }
    // The keys the core keyboard holds: those the applications see held.
    std::bitset<256> heldKeys() {
        std::bitset<256> held;
        auto* reply = xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr);
        for (std::size_t key = 0; reply && key < 256; ++key) held[key] = (reply->keys[key / 8] >> (key % 8)) & 1u;
        free(reply);
        return held;
    }
    // The keys the XTEST keyboard itself holds, which no real key's release lets go of.
    std::bitset<256> heldOnXTest() {
        std::bitset<256> held;
        const auto id = deviceNamed("Virtual core XTEST keyboard");
        EXPECT_TRUE(id.has_value());
        if (!id) return held;
        auto* reply = xcb_input_query_device_state_reply(c_, xcb_input_query_device_state(c_, *id), nullptr);
        for (auto it = xcb_input_query_device_state_classes_iterator(reply); reply && it.rem > 0;
             xcb_input_input_state_next(&it)) {
            if (it.data->class_id != XCB_INPUT_INPUT_CLASS_KEY) continue;
            const auto* keys = reinterpret_cast<const xcb_input_key_state_t*>(it.data);
            for (std::size_t key = 0; key < 256; ++key) held[key] = (keys->keys[key / 8] >> (key % 8)) & 1u;
        }
        free(reply);
        return held;
    }
    // Presses the modifiers, then the key, and lets them go in reverse order.
    void type(std::vector<std::uint32_t> keysyms) {
        for (auto sym : keysyms) key(keycode(sym), true);
        for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it) key(keycode(*it), false);
        xcb_flush(c_);
    }
    void button(std::uint8_t number, bool down, std::int16_t x = 0, std::int16_t y = 0) {
        if (down) xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, x, y, 0);
        fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, number);
        xcb_flush(c_);
    }

    // Clicks `count` times at one place in one write: the server stamps each click as it takes
    // it, so a test held up between clicks by a busy machine cannot space them beyond a double click.
    void clicks(std::uint8_t number, int count, std::int16_t x, std::int16_t y) {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, x, y, 0);
        for (int i = 0; i < count; ++i) {
            fake(XCB_BUTTON_PRESS, number);
            fake(XCB_BUTTON_RELEASE, number);
        }
        xcb_flush(c_);
    }

    // Waits for the first event that `matches` on this connection; what comes before it is
    // kept in heard().
    bool waitForEvent(const std::function<bool(const xcb_generic_event_t&)>& matches) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            // xcb's own wait has no bound: look at the socket with one.
            xcb_generic_event_t* event = xcb_poll_for_event(c_);
            if (!event) {
                if (xcb_connection_has_error(c_)) return false;
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                pollfd socket{xcb_get_file_descriptor(c_), POLLIN, 0};
                ::poll(&socket, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
                continue;
            }
            heard_.push_back(*reinterpret_cast<xcb_key_press_event_t*>(event));
            const bool found = matches(*event);
            free(event);
            if (found) return true;
        }
        return false;
    }
    // The keys that reached the window before `sentinel` did, typed after them to mark the end.
    std::vector<xcb_key_press_event_t> keysBefore(std::uint32_t sentinel) {
        heard_.clear();
        type({sentinel});
        const auto code = keycode(sentinel);
        const bool arrived = waitForEvent([&](const xcb_generic_event_t& e) {
            return (e.response_type & 0x7f) == XCB_KEY_PRESS &&
                   reinterpret_cast<const xcb_key_press_event_t&>(e).detail == code;
        });
        EXPECT_TRUE(arrived) << "the sentinel key never reached the window";
        std::vector<xcb_key_press_event_t> keys;
        for (const auto& e : heard_)
            if ((e.response_type & 0x7f) == XCB_KEY_PRESS && e.detail != code) keys.push_back(e);
        return keys;
    }
    // Types `sentinel` and waits for it, keeping what came before it in heard().
    void hearUntil(std::uint32_t sentinel) {
        type({sentinel});
        const auto code = keycode(sentinel);
        EXPECT_TRUE(waitForEvent([&](const xcb_generic_event_t& e) {
            return (e.response_type & 0x7f) == XCB_KEY_PRESS &&
                   reinterpret_cast<const xcb_key_press_event_t&>(e).detail == code;
        })) << "the sentinel key never reached the window";
    }
    void clearHeard() { heard_.clear(); }
    const std::vector<xcb_key_press_event_t>& heard() const { return heard_; }

private:
    std::optional<std::uint8_t> deviceNamed(std::string_view wanted) {
        free(xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr));
        auto* reply = xcb_input_xi_query_device_reply(c_, xcb_input_xi_query_device(c_, XCB_INPUT_DEVICE_ALL), nullptr);
        std::optional<std::uint8_t> found;
        for (auto it = xcb_input_xi_query_device_infos_iterator(reply); reply && it.rem > 0;
             xcb_input_xi_device_info_next(&it)) {
            const std::string_view name(xcb_input_xi_device_info_name(it.data),
                                        static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
            if (name == wanted) found = static_cast<std::uint8_t>(it.data->deviceid);
        }
        free(reply);
        return found;
    }

    void fake(std::uint8_t type, std::uint8_t detail) {
        xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
    std::uint8_t keyboard_ = 0;                 // the server's own keyboard, once opened
    std::vector<xcb_key_press_event_t> heard_;  // button events share the key events' layout
};

class X11EventSystemTest : public pellory::platform::testing::X11ServerTest {
protected:
    void SetUp() override {
        X11ServerTest::SetUp();
        if (!isReady()) return;
        events_ = std::make_shared<x11::X11EventSystem>(connection_);
        user_ = std::make_unique<User>(session_->display());
        loop_ = RunLoop::spawn("tap.x11");
    }
    void TearDown() override {
        port_.reset();
        watcher_.reset();
        if (loop_) loop_->stop();  // no callback runs after the test
        events_.reset();
    }

    // A tap that notes what it saw and answers `answer` (true when none).
    void makeTap(TapOptions options, std::uint64_t mask, std::function<bool(EventType, const Event&)> answer = {}) {
        auto created = events_->createTap(
            options, mask,
            [this, answer](EventType type, Event& event) {
                seen_.add(type, event);
                return answer ? answer(type, event) : true;
            },
            *loop_);
        ASSERT_TRUE(created.has_value()) << created.error().description();
        port_ = *created;
    }

    // A listen-only tap beside the one under test, as other parts of the program keep.
    void makeWatcher(std::uint64_t mask) {
        auto created = events_->createTap(
            TapOptions::listenOnly, mask,
            [this](EventType type, Event& event) {
                watched_.add(type, event);
                return true;
            },
            *loop_);
        ASSERT_TRUE(created.has_value());
        watcher_ = *created;
    }

    // A shortcut as the program binds one to a keystroke action: `chord` is swallowed and
    // `keystroke` posted at once, while the chord's grabbed key still waits for the answer, the
    // earliest an action can post.
    void bindKeystroke(const Swallowable::KeyCombination& chord, const Swallowable::KeyCombination& keystroke) {
        makeTap(TapOptions::defaultTap, maskBit(EventTypes::keyDown),
                [this, chord, keystroke](EventType, const Event& e) {
                    if (e.sourceUserData == ourMark || e.keyCode != chord.keyCode) return true;
                    Event down{.type = EventTypes::keyDown, .keyCode = keystroke.keyCode, .flags = keystroke.flags};
                    down.sourceUserData = ourMark;
                    Event up = down;
                    up.type = EventTypes::keyUp;
                    const Event pressAndRelease[] = {down, up};
                    events_->postTogether(pressAndRelease);
                    fired_.add(EventTypes::keyDown, e);
                    return false;
                });
        port_->setSwallowable({.keyDowns = {chord}});
    }
    // Waits for the window to get `keycode`'s release with `state` (of the eight modifiers).
    bool releaseReachesWindow(xcb_keycode_t keycode, std::uint16_t state) {
        return user_->waitForEvent([&](const xcb_generic_event_t& e) {
            const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(e);
            return (e.response_type & 0x7f) == XCB_KEY_RELEASE && key.detail == keycode && (key.state & 0xff) == state;
        });
    }
    // The window's presses (true) and releases of `keycode` in what it heard, with their modifiers.
    std::vector<std::pair<bool, std::uint16_t>> heardOf(xcb_keycode_t keycode) const {
        std::vector<std::pair<bool, std::uint16_t>> found;
        for (const auto& e : user_->heard()) {
            const auto type = e.response_type & 0x7f;
            if ((type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) && e.detail == keycode)
                found.emplace_back(type == XCB_KEY_PRESS, static_cast<std::uint16_t>(e.state & 0xff));
        }
        return found;
    }

    std::shared_ptr<x11::X11EventSystem> events_;
    std::unique_ptr<User> user_;
    std::shared_ptr<RunLoop> loop_;
    std::shared_ptr<TapPort> port_;
    std::shared_ptr<TapPort> watcher_;
    Seen seen_;
    Seen watched_;
    Seen fired_;  // the chords bindKeystroke answered
    pellory::platform::testing::CapturedLog log_;
};

TEST_F(X11EventSystemTest, AListenOnlyTapSeesKeysWithTheirModifiersAndClicksWhereTheyHappen) {
    makeTap(TapOptions::listenOnly, maskBit(EventTypes::keyDown) | maskBit(EventTypes::keyUp) |
                                        maskBit(EventTypes::flagsChanged) | maskBit(EventTypes::leftMouseDown) |
                                        maskBit(EventTypes::rightMouseUp));
    const auto a = virtualCodeOf(user_->keycode(keysymA));
    ASSERT_EQ(a, 0) << "virtual key code 0 is A";

    user_->type({keysymControl, keysymA});
    const auto down =
        seen_.waitFor([&](EventType type, const Event& e) { return type == EventTypes::keyDown && e.keyCode == a; });
    ASSERT_TRUE(down.has_value());
    EXPECT_EQ(down->flags, ModifierFlags::control);
    EXPECT_EQ(down->sourceUserData, 0) << "the user's own key";
    EXPECT_TRUE(
        seen_.waitFor([&](EventType type, const Event& e) { return type == EventTypes::keyUp && e.keyCode == a; }));
    EXPECT_TRUE(seen_.waitFor([&](EventType type, const Event& e) {
        return type == EventTypes::flagsChanged && e.flags == 0;  // the Control key let go
    }));

    // Raw events carry no position: it is read when the event is handled, so each click waits
    // for the one before, as a hand would.
    user_->button(1, true, 120, 80);
    user_->button(1, false);
    const auto left = seen_.waitFor([](EventType type, const Event&) { return type == EventTypes::leftMouseDown; });
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->location, (Point{120, 80}));
    user_->button(3, true, 300, 200);
    user_->button(3, false);
    const auto rightUp = seen_.waitFor([](EventType type, const Event&) { return type == EventTypes::rightMouseUp; });
    ASSERT_TRUE(rightUp.has_value());
    EXPECT_EQ(rightUp->location, (Point{300, 200}));
}

// A declared combination is grabbed whatever the locks: the tap sees it, and what it answers
// decides whether the focused window gets it.
TEST_F(X11EventSystemTest, ADeclaredCombinationReachesTheTapAndIsSwallowedOrReplayed) {
    user_->openWindow();
    auto swallow = std::make_shared<std::atomic<bool>>(true);
    makeTap(TapOptions::defaultTap, maskBit(EventTypes::keyDown),
            [swallow](EventType, const Event&) { return !*swallow; });
    const auto k = user_->keycode(keysymK);
    port_->setSwallowable({.keyDowns = {{.keyCode = virtualCodeOf(k), .flags = controlOption}}});
    makeWatcher(maskBit(EventTypes::keyDown) | maskBit(EventTypes::keyUp));

    struct Case {
        const char* what;
        bool numLock;
        bool swallow;
    };
    for (const auto& c :
         {Case{"swallowed", false, true}, Case{"let go", false, false}, Case{"swallowed with Num Lock on", true, true},
          Case{"let go with Num Lock on", true, false}}) {
        SCOPED_TRACE(c.what);
        *swallow = c.swallow;
        if (c.numLock) user_->type({keysymNumLock});
        seen_.clear();
        user_->clearHeard();
        user_->type({keysymControl, keysymAlt, keysymK});
        const auto seen = seen_.waitFor([&](EventType type, const Event& e) {
            return type == EventTypes::keyDown && e.keyCode == virtualCodeOf(k);
        });
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->flags & combinationFlagsMask, controlOption);

        const auto keys = user_->keysBefore(keysymZ);
        const bool reached = std::ranges::any_of(keys, [&](const auto& e) { return e.detail == k; });
        EXPECT_EQ(reached, !c.swallow);
        // Others watching see the whole key, swallowed or not.
        EXPECT_TRUE(watched_.waitFor([&](EventType type, const Event& e) {
            return type == EventTypes::keyUp && e.keyCode == virtualCodeOf(k);
        }));
        watched_.clear();
        if (c.numLock) user_->type({keysymNumLock});
    }

    // Another combination of the same key is nobody's: it reaches the window even though the tap refuses it.
    *swallow = true;
    user_->type({keysymControl, keysymK});
    const auto keys = user_->keysBefore(keysymZ);
    EXPECT_TRUE(std::ranges::any_of(keys, [&](const auto& e) { return e.detail == k; }));
}

// What the program posts comes back to its taps marked as it was posted, so a keystroke action
// passes its own taps and reaches the application with its modifiers.
TEST_F(X11EventSystemTest, APostedKeystrokeIsSeenAsOursAndReachesTheWindow) {
    user_->openWindow();
    makeTap(TapOptions::defaultTap, maskBit(EventTypes::keyDown),
            [](EventType, const Event& event) { return event.sourceUserData == ourMark; });
    const auto c = user_->keycode(keysymC);
    const Swallowable controlC{.keyDowns = {{.keyCode = virtualCodeOf(c), .flags = ModifierFlags::control}}};
    port_->setSwallowable(controlC);
    ASSERT_TRUE(events_->canPostEvents());

    Event down{.type = EventTypes::keyDown, .keyCode = virtualCodeOf(c), .flags = ModifierFlags::control};
    down.sourceUserData = ourMark;
    Event up = down;
    up.type = EventTypes::keyUp;
    const Event pressAndRelease[] = {down, up};
    events_->postTogether(pressAndRelease);

    const auto seen = seen_.waitFor(
        [&](EventType type, const Event& e) { return type == EventTypes::keyDown && e.keyCode == down.keyCode; });
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->sourceUserData, ourMark);
    EXPECT_EQ(seen->flags & combinationFlagsMask, ModifierFlags::control);

    const auto keys = user_->keysBefore(keysymZ);
    const auto reached = std::ranges::find_if(keys, [&](const auto& e) { return e.detail == c; });
    ASSERT_NE(reached, keys.end());
    EXPECT_TRUE(reached->state & XCB_MOD_MASK_CONTROL);

    // The user's own Control+C is not ours: the tap swallows it.
    seen_.clear();
    user_->type({keysymControl, keysymC});
    const auto typed = seen_.waitFor(
        [&](EventType type, const Event& e) { return type == EventTypes::keyDown && e.keyCode == down.keyCode; });
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(typed->sourceUserData, 0);
    const auto after = user_->keysBefore(keysymZ);
    EXPECT_FALSE(std::ranges::any_of(after, [&](const auto& e) { return e.detail == c; }));
}

// A shortcut's keystroke goes out while the user still holds the shortcut's modifiers: the window
// gets exactly the keystroke's (Ctrl+Alt+K held, Ctrl+C sent: Ctrl+C arrives, not Ctrl+Alt+C),
// and what the user holds counts again after it.
TEST_F(X11EventSystemTest, APostedKeystrokeCarriesOnlyItsOwnModifiersWhileTheUserHoldsOthers) {
    user_->openWindow();
    makeTap(TapOptions::listenOnly, maskBit(EventTypes::keyDown) | maskBit(EventTypes::flagsChanged));
    const auto control = user_->keycode(keysymControl);
    const auto alt = user_->keycode(keysymAlt);
    const auto c = user_->keycode(keysymC);
    const auto k = user_->keycode(keysymK);
    user_->key(control, true);
    user_->key(alt, true);
    user_->key(k, true);
    xcb_flush(user_->raw());
    ASSERT_TRUE(seen_.waitFor(
        [&](EventType type, const Event& e) { return type == EventTypes::keyDown && e.keyCode == virtualCodeOf(k); }));
    user_->clearHeard();

    const struct {
        std::uint64_t flags;
        std::uint16_t expected;
    } keystrokes[] = {
        {ModifierFlags::control, XCB_MOD_MASK_CONTROL},
        {ModifierFlags::shift, XCB_MOD_MASK_SHIFT},
        {0, 0},
    };
    for (const auto& keystroke : keystrokes) {
        Event down{.type = EventTypes::keyDown, .keyCode = virtualCodeOf(c), .flags = keystroke.flags};
        down.sourceUserData = ourMark;
        Event up = down;
        up.type = EventTypes::keyUp;
        const Event pressAndRelease[] = {down, up};
        events_->postTogether(pressAndRelease);
        // The server takes the posted keys before the sentinel another client types: two clients'
        // requests are not ordered otherwise.
        events_->sync();
        // Typed while the user still holds Control and Alt: they count again.
        std::vector<std::uint16_t> states;
        for (const auto& key : user_->keysBefore(keysymZ))
            if (key.detail == c) states.push_back(key.state & 0xff);
        EXPECT_EQ(states, std::vector<std::uint16_t>{keystroke.expected}) << keystroke.flags;
        const auto& sentinel = user_->heard().back();
        EXPECT_EQ(sentinel.state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
    }
    user_->key(k, false);
    user_->key(alt, false);
    user_->key(control, false);
    xcb_flush(user_->raw());
    // Nothing stays held once the user has let go.
    (void)user_->keysBefore(keysymC);
    EXPECT_EQ(user_->heard().back().state & 0xff, 0);
}

// A shortcut whose key is the one its keystroke sends (Alt+Super+W sending Ctrl+W): the user still
// holds W when the keystroke goes, and the window gets a whole press and release of W with Control
// only, whichever keyboard the user types on.
TEST_F(X11EventSystemTest, AKeystrokeOfTheShortcutsOwnKeyIsAWholePressAndReleaseWhileTheUserHoldsIt) {
    user_->openWindow();
    const auto alt = user_->keycode(keysymAlt);
    const auto super = user_->keycode(keysymSuper);
    const auto w = user_->keycode(keysymW);
    bindKeystroke({.keyCode = virtualCodeOf(w), .flags = ModifierFlags::option | ModifierFlags::command},
                  {.keyCode = virtualCodeOf(w), .flags = ModifierFlags::control});

    for (const bool realKeyboard : {false, true}) {
        SCOPED_TRACE(realKeyboard ? "on a real keyboard" : "through XTEST");
        const auto key = [&](xcb_keycode_t keycode, bool down) {
            if (realKeyboard)
                user_->deviceKey(keycode, down);
            else
                user_->key(keycode, down);
            xcb_flush(user_->raw());
        };
        fired_.clear();
        user_->clearHeard();
        key(alt, true);
        key(super, true);
        key(w, true);
        ASSERT_TRUE(fired_.waitFor([](EventType, const Event&) { return true; }));
        // A real keyboard's modifiers are waited for: the user lets go of them, still holding W.
        if (realKeyboard) {
            key(super, false);
            key(alt, false);
        }
        ASSERT_TRUE(releaseReachesWindow(w, XCB_MOD_MASK_CONTROL));
        events_->sync();
        auto ws = heardOf(w);
        // What comes before the keystroke's press is the held W let go, which the window never saw pressed.
        ws.erase(ws.begin(), std::ranges::find_if(ws, [](const auto& e) { return e.first; }));
        EXPECT_EQ(ws, (std::vector<std::pair<bool, std::uint16_t>>{{true, XCB_MOD_MASK_CONTROL},
                                                                   {false, XCB_MOD_MASK_CONTROL}}));
        key(w, false);
        if (!realKeyboard) {
            key(super, false);
            key(alt, false);
        }
        user_->hearUntil(keysymZ);
        EXPECT_TRUE(user_->heldKeys().none());
    }
}

// A chord pressed and let go at once (Ctrl+Alt+K sending Ctrl+C): by the time the keystroke goes the
// user holds nothing, so the keystroke presses its own Control, and nothing stays held after it.
TEST_F(X11EventSystemTest, AKeystrokeFromAChordLetGoAtOnceCarriesItsModifiersAndLeavesNothingHeld) {
    user_->openWindow();
    const auto c = user_->keycode(keysymC);
    const auto k = user_->keycode(keysymK);
    bindKeystroke({.keyCode = virtualCodeOf(k), .flags = controlOption},
                  {.keyCode = virtualCodeOf(c), .flags = ModifierFlags::control});

    user_->clearHeard();
    user_->type({keysymControl, keysymAlt, keysymK});
    ASSERT_TRUE(fired_.waitFor([](EventType, const Event&) { return true; }));
    ASSERT_TRUE(user_->waitForEvent([&](const xcb_generic_event_t& e) {
        return (e.response_type & 0x7f) == XCB_KEY_RELEASE &&
               reinterpret_cast<const xcb_key_press_event_t&>(e).detail == c;
    }));
    events_->sync();
    EXPECT_EQ(heardOf(c), (std::vector<std::pair<bool, std::uint16_t>>{{true, XCB_MOD_MASK_CONTROL},
                                                                       {false, XCB_MOD_MASK_CONTROL}}));
    user_->hearUntil(keysymZ);
    EXPECT_TRUE(user_->heldKeys().none()) << user_->heldKeys();
    EXPECT_TRUE(user_->heldOnXTest().none()) << user_->heldOnXTest();
}

// After a keystroke from a held chord, the modifiers the user still holds are held again, and Super is
// never pressed with nothing between it and the user's release of it: desktops open their overview on
// that. Super alone is therefore not pressed again; with Alt it goes first.
TEST_F(X11EventSystemTest, AfterAKeystrokeTheHeldModifiersComeBackWithoutALoneSuperPress) {
    user_->openWindow();
    const auto alt = user_->keycode(keysymAlt);
    const auto super = user_->keycode(keysymSuper);
    const auto w = user_->keycode(keysymW);
    struct Case {
        const char* what;
        std::uint64_t chord;
        std::vector<xcb_keycode_t> held;
        std::vector<xcb_keycode_t> heldAfter;
    };
    for (const auto& c :
         {Case{"Alt and Super", ModifierFlags::option | ModifierFlags::command, {alt, super}, {alt, super}},
          Case{"Super alone", ModifierFlags::command, {super}, {}}}) {
        SCOPED_TRACE(c.what);
        bindKeystroke({.keyCode = virtualCodeOf(w), .flags = c.chord},
                      {.keyCode = virtualCodeOf(w), .flags = ModifierFlags::control});
        fired_.clear();
        user_->clearHeard();
        for (auto key : c.held) user_->key(key, true);
        user_->key(w, true);
        xcb_flush(user_->raw());
        ASSERT_TRUE(fired_.waitFor([](EventType, const Event&) { return true; }));
        ASSERT_TRUE(releaseReachesWindow(w, XCB_MOD_MASK_CONTROL));
        events_->sync();

        std::bitset<256> expected;
        for (auto key : c.heldAfter) expected[key] = true;
        EXPECT_EQ(user_->heldKeys(), expected);

        // The user lets go of W, then Super, then the rest.
        user_->key(w, false);
        user_->key(super, false);
        for (auto key : c.held)
            if (key != super) user_->key(key, false);
        user_->hearUntil(keysymZ);
        const auto& heard = user_->heard();
        for (std::size_t i = 0; i + 1 < heard.size(); ++i) {
            const bool superPress = (heard[i].response_type & 0x7f) == XCB_KEY_PRESS && heard[i].detail == super;
            const bool superRelease =
                (heard[i + 1].response_type & 0x7f) == XCB_KEY_RELEASE && heard[i + 1].detail == super;
            EXPECT_FALSE(superPress && superRelease) << "a lone Super press and release at " << i;
        }
        EXPECT_TRUE(user_->heldKeys().none()) << user_->heldKeys();
        EXPECT_TRUE(user_->heldOnXTest().none()) << user_->heldOnXTest();
    }
}

// A keystroke posted just before the event system goes (a command that posts and quits) still
// reaches the window.
TEST_F(X11EventSystemTest, AKeystrokePostedJustBeforeTheEventSystemGoesStillGoesOut) {
    user_->openWindow();
    const auto c = user_->keycode(keysymC);
    Event down{.type = EventTypes::keyDown, .keyCode = virtualCodeOf(c), .flags = ModifierFlags::control};
    Event up = down;
    up.type = EventTypes::keyUp;
    const Event pressAndRelease[] = {down, up};
    events_->postTogether(pressAndRelease);
    events_.reset();
    ASSERT_TRUE(releaseReachesWindow(c, XCB_MOD_MASK_CONTROL));
    EXPECT_EQ(heardOf(c), (std::vector<std::pair<bool, std::uint16_t>>{{true, XCB_MOD_MASK_CONTROL},
                                                                       {false, XCB_MOD_MASK_CONTROL}}));
}

TEST_F(X11EventSystemTest, AGrabAnotherProgramHoldsIsLoggedAsAConflictAndDroppingThePortUngrabs) {
    const auto j = user_->keycode(keysymJ);
    const auto control = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    auto* other = user_->raw();
    const auto grab = [&](xcb_connection_t* c) {
        auto* error = xcb_request_check(
            c, xcb_grab_key_checked(c, 0, user_->root(), control, j, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const bool ok = error == nullptr;
        free(error);
        return ok;
    };
    ASSERT_TRUE(grab(other));

    makeTap(TapOptions::defaultTap, maskBit(EventTypes::keyDown));
    std::atomic<int> told = 0;
    port_->setOnHeldElsewhereChanged([&told] { ++told; });
    const Swallowable::KeyCombination controlOptionJ{.keyCode = virtualCodeOf(j), .flags = controlOption};
    port_->setSwallowable({.keyDowns = {controlOptionJ}});
    EXPECT_TRUE(log_.contains("events", "Conflict")) << "another program keeps its grab";
    EXPECT_EQ(port_->heldElsewhere(), (Swallowable{.keyDowns = {controlOptionJ}}));
    EXPECT_EQ(told, 1);
    // The press goes to the other program; the tap still sees it go by, so its owner must not act.
    user_->type({keysymControl, keysymAlt, keysymJ});
    EXPECT_TRUE(seen_.waitFor([&](EventType type, const Event& event) {
        return type == EventTypes::keyDown && event.keyCode == controlOptionJ.keyCode;
    }));

    // Ours: K, then the port goes and the key is free for anyone.
    xcb_ungrab_key(other, j, user_->root(), control);
    const auto k = user_->keycode(keysymK);
    port_->setSwallowable({.keyDowns = {{.keyCode = virtualCodeOf(k), .flags = controlOption}}});
    EXPECT_EQ(port_->heldElsewhere(), Swallowable{});
    EXPECT_EQ(told, 2);
    const auto grabK = [&] {
        auto* error = xcb_request_check(
            other, xcb_grab_key_checked(other, 0, user_->root(), control, k, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const bool ok = error == nullptr;
        free(error);
        if (ok) xcb_ungrab_key(other, k, user_->root(), control);
        return ok;
    };
    EXPECT_FALSE(grabK()) << "the port holds it";
    port_.reset();
    EXPECT_TRUE(grabK()) << "dropping the port let it go";
}

// Another program's grab of `keycode` with `modifiers`; false when someone holds it already.
bool grabKeyFor(xcb_connection_t* c, xcb_window_t root, xcb_keycode_t keycode, std::uint16_t modifiers) {
    auto* error = xcb_request_check(
        c, xcb_grab_key_checked(c, 0, root, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    const bool ok = error == nullptr;
    free(error);
    return ok;
}

// A root property set by another client, once the server has handled it.
void setRootProperty(xcb_connection_t* c, xcb_window_t root, std::string_view name, xcb_window_t value) {
    auto* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    ASSERT_NE(atom, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_WINDOW, 32, 1, &value);
    free(atom);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// X tells nobody when a grab is let go; a window manager that starts again or reads its
// configuration again sets its root properties, and then the binding takes its key.
TEST_F(X11EventSystemTest, AKeyAnotherProgramLetGoIsTakenWhenTheWindowManagerChanges) {
    user_->openWindow();
    const auto j = user_->keycode(keysymJ);
    const std::uint16_t controlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    auto* other = user_->raw();
    ASSERT_TRUE(grabKeyFor(other, user_->root(), j, controlAlt));
    const Swallowable::KeyCombination controlOptionJ{.keyCode = virtualCodeOf(j), .flags = controlOption};
    makeTap(TapOptions::defaultTap, maskBit(EventTypes::keyDown),
            [code = controlOptionJ.keyCode](EventType, const Event& e) { return e.keyCode != code; });
    port_->setSwallowable({.keyDowns = {controlOptionJ}});
    ASSERT_EQ(port_->heldElsewhere(), (Swallowable{.keyDowns = {controlOptionJ}}));

    xcb_ungrab_key(other, j, user_->root(), controlAlt);
    free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    events_->sync();
    EXPECT_EQ(port_->heldElsewhere(), (Swallowable{.keyDowns = {controlOptionJ}})) << "nothing said the key is free";

    setRootProperty(other, user_->root(), "_NET_SUPPORTING_WM_CHECK", user_->root());
    events_->sync();
    EXPECT_EQ(port_->heldElsewhere(), Swallowable{});
    user_->clearHeard();
    user_->type({keysymControl, keysymAlt, keysymJ});
    EXPECT_TRUE(seen_.waitFor([&](EventType type, const Event& e) {
        return type == EventTypes::keyDown && e.keyCode == controlOptionJ.keyCode;
    }));
    const auto keys = user_->keysBefore(keysymZ);
    EXPECT_FALSE(std::ranges::any_of(keys, [&](const auto& e) { return e.detail == j; })) << "the binding took it";
}

TEST_F(X11EventSystemTest, AChangeOfFocusAsksAgainForRefusedKeysAtMostOnceAMinute) {
    ManualMainLoop loop;
    const auto j = user_->keycode(keysymJ);
    const auto k = user_->keycode(keysymK);
    const std::uint16_t controlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    auto* other = user_->raw();
    ASSERT_TRUE(grabKeyFor(other, user_->root(), j, controlAlt));
    ASSERT_TRUE(grabKeyFor(other, user_->root(), k, controlAlt));
    const Swallowable::KeyCombination controlOptionJ{.keyCode = virtualCodeOf(j), .flags = controlOption};
    const Swallowable::KeyCombination controlOptionK{.keyCode = virtualCodeOf(k), .flags = controlOption};
    makeTap(TapOptions::defaultTap, maskBit(EventTypes::keyDown));
    port_->setSwallowable({.keyDowns = {controlOptionJ, controlOptionK}});
    ASSERT_EQ(port_->heldElsewhere(), (Swallowable{.keyDowns = {controlOptionJ, controlOptionK}}));

    xcb_window_t active = 0x100;
    const auto focusMoves = [&] {
        setRootProperty(other, user_->root(), "_NET_ACTIVE_WINDOW", ++active);
        events_->sync();
    };
    const Swallowable onlyK{.keyDowns = {controlOptionK}};
    xcb_ungrab_key(other, j, user_->root(), controlAlt);
    focusMoves();
    EXPECT_EQ(port_->heldElsewhere(), onlyK) << "the first change of focus asks again";

    xcb_ungrab_key(other, k, user_->root(), controlAlt);
    focusMoves();
    EXPECT_EQ(port_->heldElsewhere(), onlyK) << "asked again a moment ago";
    loop.advance(59s);
    focusMoves();
    EXPECT_EQ(port_->heldElsewhere(), onlyK) << "asked again 59 seconds ago";
    loop.advance(1s);
    focusMoves();
    EXPECT_EQ(port_->heldElsewhere(), Swallowable{}) << "a minute has gone by";
}

// The owner's "Try again" asks at once, whatever the window manager and the focus did.
TEST_F(X11EventSystemTest, AskingAgainTakesAKeyAnotherProgramLetGo) {
    const auto j = user_->keycode(keysymJ);
    const std::uint16_t controlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    auto* other = user_->raw();
    ASSERT_TRUE(grabKeyFor(other, user_->root(), j, controlAlt));
    const Swallowable::KeyCombination controlOptionJ{.keyCode = virtualCodeOf(j), .flags = controlOption};
    makeTap(TapOptions::defaultTap, maskBit(EventTypes::keyDown));
    std::atomic<int> told = 0;
    port_->setOnHeldElsewhereChanged([&told] { ++told; });
    port_->setSwallowable({.keyDowns = {controlOptionJ}});
    port_->retryHeldElsewhere();
    events_->sync();
    EXPECT_EQ(port_->heldElsewhere(), (Swallowable{.keyDowns = {controlOptionJ}})) << "still the other program's";
    EXPECT_EQ(told, 1);

    xcb_ungrab_key(other, j, user_->root(), controlAlt);
    free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    port_->retryHeldElsewhere();
    events_->sync();
    EXPECT_EQ(port_->heldElsewhere(), Swallowable{});
    EXPECT_EQ(told, 2);
    EXPECT_FALSE(grabKeyFor(other, user_->root(), j, controlAlt)) << "the tap holds it";
}

// The right button declared for mouse gestures: a press the tap takes never reaches the
// window; a plain click it lets go does.
TEST_F(X11EventSystemTest, ADeclaredButtonIsTakenOrReplayedToTheWindowUnderThePointer) {
    user_->openWindow();
    auto take = std::make_shared<std::atomic<bool>>(true);
    makeTap(TapOptions::defaultTap,
            maskBit(EventTypes::rightMouseDown) | maskBit(EventTypes::rightMouseUp) |
                maskBit(EventTypes::rightMouseDragged),
            [take](EventType, const Event&) { return !*take; });
    port_->setSwallowable({.mouseButtons = {rightWithoutModifiers}});
    makeWatcher(maskBit(EventTypes::rightMouseDown) | maskBit(EventTypes::rightMouseDragged) |
                maskBit(EventTypes::rightMouseUp));

    const auto pressesBeforeSentinel = [&] {
        std::vector<std::uint8_t> buttons;
        user_->clearHeard();
        user_->button(1, true, 50, 50);  // a left press marks the end
        user_->button(1, false);
        EXPECT_TRUE(user_->waitForEvent([](const xcb_generic_event_t& e) {
            return (e.response_type & 0x7f) == XCB_BUTTON_PRESS &&
                   reinterpret_cast<const xcb_button_press_event_t&>(e).detail == 1;
        }));
        for (const auto& e : user_->heard())
            if ((e.response_type & 0x7f) == XCB_BUTTON_PRESS) buttons.push_back(e.detail);
        return buttons;
    };

    user_->button(3, true, 400, 300);
    ASSERT_TRUE(seen_.waitFor([](EventType type, const Event&) { return type == EventTypes::rightMouseDown; }));
    xcb_test_fake_input(user_->raw(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, user_->root(), 420, 310, 0);
    user_->button(3, false);
    const auto taken = seen_.waitFor([](EventType type, const Event&) { return type == EventTypes::rightMouseUp; });
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->location, (Point{420, 310}));
    const auto dragged =
        seen_.waitFor([](EventType type, const Event&) { return type == EventTypes::rightMouseDragged; });
    ASSERT_TRUE(dragged.has_value()) << "the drag comes to the tap that took the press";
    EXPECT_EQ(dragged->location, (Point{420, 310}));
    // While the press is ours the server sends no raw events: watchers see the grabbed ones.
    EXPECT_TRUE(watched_.waitFor([](EventType type, const Event&) { return type == EventTypes::rightMouseDragged; }));
    EXPECT_TRUE(watched_.waitFor([](EventType type, const Event&) { return type == EventTypes::rightMouseUp; }));
    EXPECT_EQ(pressesBeforeSentinel(), std::vector<std::uint8_t>{1});

    *take = false;
    seen_.clear();
    user_->button(3, true, 400, 300);
    user_->button(3, false);
    ASSERT_TRUE(seen_.waitFor([](EventType type, const Event&) { return type == EventTypes::rightMouseDown; }));
    EXPECT_EQ(pressesBeforeSentinel(), (std::vector<std::uint8_t>{3, 1}));
}

// A window manager's Alt+right drag on the same root window: declaring the bare right button
// takes nothing from it, its presses reach it, and the bare ones are still the tap's.
TEST_F(X11EventSystemTest, TheBareRightButtonLeavesAnotherProgramsModifierDragAlone) {
    user_->openWindow();
    auto* other = user_->raw();
    auto* error = xcb_request_check(
        other, xcb_grab_button_checked(other, 0, user_->root(), XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                                       XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, 3, XCB_MOD_MASK_1));
    ASSERT_EQ(error, nullptr);
    makeTap(TapOptions::defaultTap, maskBit(EventTypes::rightMouseDown) | maskBit(EventTypes::rightMouseUp),
            [](EventType, const Event&) { return false; });
    port_->setSwallowable({.mouseButtons = {rightWithoutModifiers}});
    EXPECT_FALSE(log_.contains("events", "Conflict")) << "nothing of the other program's was asked for";
    EXPECT_EQ(port_->heldElsewhere(), Swallowable{});

    const auto alt = user_->keycode(keysymAlt);
    user_->key(alt, true);
    user_->button(3, true, 300, 200);
    user_->button(3, false);
    user_->key(alt, false);
    xcb_flush(other);
    EXPECT_TRUE(user_->waitForEvent([](const xcb_generic_event_t& e) {
        const auto& press = reinterpret_cast<const xcb_button_press_event_t&>(e);
        return (e.response_type & 0x7f) == XCB_BUTTON_PRESS && press.detail == 3 && (press.state & XCB_MOD_MASK_1);
    })) << "the Alt+right press reached the program that grabbed it";

    // A bare press is still the tap's: it never reaches the window.
    seen_.clear();
    user_->clearHeard();
    user_->button(3, true, 300, 200);
    user_->button(3, false);
    user_->button(1, true, 300, 200);
    user_->button(1, false);
    ASSERT_TRUE(user_->waitForEvent([](const xcb_generic_event_t& e) {
        return (e.response_type & 0x7f) == XCB_BUTTON_PRESS &&
               reinterpret_cast<const xcb_button_press_event_t&>(e).detail == 1;
    }));
    EXPECT_TRUE(seen_.waitFor([](EventType type, const Event&) { return type == EventTypes::rightMouseDown; }));
    EXPECT_FALSE(std::ranges::any_of(user_->heard(), [](const auto& e) {
        return (e.response_type & 0x7f) == XCB_BUTTON_PRESS && e.detail == 3;
    })) << "the bare right press was the tap's";
}

// As mouse gestures do it: every right press is taken, and one that drew nothing is given back
// at its release as a marked click, which the tap then lets through to the window.
TEST_F(X11EventSystemTest, APressTakenAndGivenBackAsAMarkedClickReachesTheWindow) {
    user_->openWindow();
    auto* events = events_.get();
    auto pressedAt = std::make_shared<Point>();
    makeTap(TapOptions::defaultTap, maskBit(EventTypes::rightMouseDown) | maskBit(EventTypes::rightMouseUp),
            [events, pressedAt](EventType type, const Event& event) {
                if (event.sourceUserData == ourMark) return true;
                if (type == EventTypes::rightMouseDown) {
                    *pressedAt = event.location;
                    return false;
                }
                Event down{.type = EventTypes::rightMouseDown, .location = *pressedAt, .sourceUserData = ourMark};
                Event up = down;
                up.type = EventTypes::rightMouseUp;
                events->post(down);
                events->post(up);
                return false;
            });
    port_->setSwallowable({.mouseButtons = {rightWithoutModifiers}});

    user_->button(3, true, 640, 400);
    user_->button(3, false);
    ASSERT_TRUE(user_->waitForEvent([](const xcb_generic_event_t& e) {
        return (e.response_type & 0x7f) == XCB_BUTTON_PRESS &&
               reinterpret_cast<const xcb_button_press_event_t&>(e).detail == 3;
    })) << "the given-back click reached the window";
    const auto& press = user_->heard().back();
    EXPECT_EQ(press.root_x, 640);
    EXPECT_EQ(press.root_y, 400);
    const auto marked = seen_.waitFor(
        [](EventType type, const Event& e) { return type == EventTypes::rightMouseUp && e.sourceUserData == ourMark; });
    EXPECT_TRUE(marked.has_value()) << "the tap saw the given-back release as ours";
}

// The devices wait while a grabbed event waits for the taps: a tap that does not answer in time
// lets the event go on to the window and is switched off, and told so once it runs again.
TEST_F(X11EventSystemTest, ATapThatDoesNotAnswerInTimeIsSwitchedOffAndTheKeyGoesOn) {
    user_->openWindow();
    auto release = std::make_shared<std::promise<void>>();
    auto held = release->get_future().share();
    makeTap(TapOptions::defaultTap, maskBit(EventTypes::keyDown), [held](EventType type, const Event&) {
        if (type == EventTypes::keyDown) held.wait();
        return false;
    });
    const auto k = user_->keycode(keysymK);
    port_->setSwallowable({.keyDowns = {{.keyCode = virtualCodeOf(k), .flags = controlOption}}});

    user_->type({keysymControl, keysymAlt, keysymK});
    ASSERT_TRUE(user_->waitForEvent([&](const xcb_generic_event_t& e) {
        return (e.response_type & 0x7f) == XCB_KEY_PRESS &&
               reinterpret_cast<const xcb_key_press_event_t&>(e).detail == k;
    })) << "the key went on without the tap's answer";
    EXPECT_FALSE(port_->isEnabled());
    release->set_value();
    EXPECT_TRUE(seen_.waitFor([](EventType type, const Event&) { return type == EventTypes::tapDisabledByTimeout; }));
}

// Taps going away while a grabbed key waits for one: the key goes on at once rather than
// leaving the keyboard frozen, and no tap is blamed for it.
TEST_F(X11EventSystemTest, AKeyWaitingForATapGoesOnWhenTheTapsGoAway) {
    user_->openWindow();
    std::promise<void> entered;
    auto release = std::make_shared<std::promise<void>>();
    auto held = release->get_future().share();
    makeTap(TapOptions::defaultTap, maskBit(EventTypes::keyDown), [&, held](EventType type, const Event&) {
        if (type == EventTypes::keyDown) {
            entered.set_value();
            held.wait();
        }
        return false;
    });
    const auto k = user_->keycode(keysymK);
    port_->setSwallowable({.keyDowns = {{.keyCode = virtualCodeOf(k), .flags = controlOption}}});

    user_->type({keysymControl, keysymAlt, keysymK});
    entered.get_future().wait();
    port_.reset();
    events_.reset();
    EXPECT_TRUE(user_->waitForEvent([&](const xcb_generic_event_t& e) {
        return (e.response_type & 0x7f) == XCB_KEY_PRESS &&
               reinterpret_cast<const xcb_key_press_event_t&>(e).detail == k;
    })) << "the key went on";
    release->set_value();
    EXPECT_FALSE(log_.contains("events", "did not answer"));
}

TEST_F(X11EventSystemTest, WhenTheServerGoesAwayTheTapIsToldItIsOff) {
    makeTap(TapOptions::listenOnly, maskBit(EventTypes::keyDown));
    session_.reset();
    EXPECT_TRUE(seen_.waitFor([](EventType type, const Event&) { return type == EventTypes::tapDisabledByUserInput; }));
    EXPECT_FALSE(port_->isEnabled());
    port_->setEnabled(true);
    EXPECT_FALSE(port_->isEnabled()) << "a tap stops for good with its connection";
    EXPECT_FALSE(events_->canPostEvents());
    // Nothing comes back from a gone server: a sync returns rather than waiting it out.
    const auto started = std::chrono::steady_clock::now();
    events_->sync();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// Clicks in quick succession at one place count up, as a toolkit counts them; the count reaches
// listen-only taps from the raw events and active taps from the grabbed ones alike.
TEST_F(X11EventSystemTest, QuickClicksAtOnePlaceAreDoubleAndTripleClicks) {
    const auto isLeft = [](EventType type, const Event&) {
        return type == EventTypes::leftMouseDown || type == EventTypes::leftMouseUp;
    };
    const auto counts = [](const std::vector<Event>& events) {
        std::vector<std::int64_t> found;
        for (const auto& e : events) found.push_back(e.clickState);
        return found;
    };
    const auto tripleClick = [&](std::int16_t x, std::int16_t y) { user_->clicks(1, 3, x, y); };
    makeTap(TapOptions::listenOnly, maskBit(EventTypes::leftMouseDown) | maskBit(EventTypes::leftMouseUp));

    tripleClick(200, 150);
    EXPECT_EQ(counts(seen_.waitForAll(isLeft, 6)), (std::vector<std::int64_t>{1, 1, 2, 2, 3, 3}));
    // Elsewhere, a new series begins.
    seen_.clear();
    user_->clicks(1, 1, 600, 400);
    const auto elsewhere = seen_.waitForAll(isLeft, 2);
    EXPECT_EQ(counts(elsewhere), (std::vector<std::int64_t>{1, 1}));
    ASSERT_EQ(elsewhere.size(), 2u);
    EXPECT_EQ(elsewhere[0].location, (Point{600, 400}));

    // A declared button comes to the active tap grabbed, and to the watcher raw: each press is
    // counted once.
    port_.reset();
    seen_.clear();
    makeTap(TapOptions::defaultTap, maskBit(EventTypes::leftMouseDown) | maskBit(EventTypes::leftMouseUp));
    port_->setSwallowable({.mouseButtons = {{.button = Swallowable::MouseButton::left}}});
    makeWatcher(maskBit(EventTypes::leftMouseDown) | maskBit(EventTypes::leftMouseUp));
    const auto isLeftDown = [](EventType type, const Event&) { return type == EventTypes::leftMouseDown; };
    tripleClick(300, 300);
    EXPECT_EQ(counts(seen_.waitForAll(isLeftDown, 3)), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(counts(watched_.waitForAll(isLeftDown, 3)), (std::vector<std::int64_t>{1, 2, 3}));
}

}  // namespace
