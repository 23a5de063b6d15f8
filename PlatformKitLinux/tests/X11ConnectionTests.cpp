#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlatformKit/testing/ScopedEnvironment.h"
#include "PlatformKit/testing/X11Session.h"
#include "PlatformKitLinux/tests/X11ServerTest.h"
#include "PlatformKitLinux/x11/Connection.h"

using namespace std::chrono_literals;
using namespace pellory::platform;
using pellory::platform::testing::ScopedEnvironment;
using pellory::platform::testing::X11Session;

namespace {

// Collects what a handler saw on the event thread; the test waits for it with a bound.
template <class T>
class Collected {
public:
    void add(T value) {
        {
            std::lock_guard lock(mutex_);
            values_.push_back(std::move(value));
        }
        changed_.notify_all();
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return values_.size() >= count; });
    }
    std::vector<T> values() {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> values_;
};

class X11ConnectionTest : public pellory::platform::testing::X11ServerTest {
protected:
    // A plain unmapped window, by default reporting its property changes.
    xcb_window_t makeWindow(std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE) {
        auto* c = connection_->raw();
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, connection_->root(), 10, 20, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        connection_->flush();
        return window;
    }

    void setText(xcb_window_t window, xcb_atom_t property, const std::string& text) {
        xcb_change_property(connection_->raw(), XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(text.size()), text.data());
        connection_->flush();
    }
};

TEST(X11ConnectionOpen, FailsWithASentenceWhenNoServerAnswers) {
    struct Case {
        std::optional<std::string> environment;
        std::string display;
        std::string error;
    };
    const std::vector<Case> cases{
        {std::nullopt, "", "No X server is named: DISPLAY is not set."},
        {"", "", "No X server is named: DISPLAY is not set."},
        {":1", ":4093", "No X server answers on display :4093."},
        {":4093", "", "No X server answers on display :4093."},
    };
    for (const auto& [environment, display, error] : cases) {
        ScopedEnvironment scoped({{"DISPLAY", environment}});
        const auto opened = x11::Connection::open(display);
        ASSERT_FALSE(opened.has_value()) << display;
        EXPECT_EQ(opened.error(), error);
    }
}

TEST_F(X11ConnectionTest, OpensTheDisplayOfTheEnvironment) {
    ScopedEnvironment scoped({{"DISPLAY", session_->display()}});
    const auto opened = x11::Connection::open();
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ((*opened)->display(), session_->display());
    EXPECT_EQ((*opened)->root(), session_->root());
    EXPECT_EQ((*opened)->screen().width_in_pixels, 1280);
}

TEST_F(X11ConnectionTest, InternsAtomsOnceAndKnowsWhichExtensionsTheServerHas) {
    const xcb_atom_t active = connection_->atom("_NET_ACTIVE_WINDOW");
    EXPECT_NE(active, XCB_ATOM_NONE);
    EXPECT_EQ(connection_->atom("_NET_ACTIVE_WINDOW"), active);
    EXPECT_NE(connection_->atom("_NET_WM_PID"), active);
    EXPECT_EQ(connection_->atom("WM_NAME"), XCB_ATOM_WM_NAME);

    const auto* randr = connection_->extension(xcb_randr_id);
    ASSERT_NE(randr, nullptr);
    EXPECT_NE(randr->major_opcode, 0);
    xcb_extension_t missing{"PELLORY-NO-SUCH-EXTENSION", 0};
    EXPECT_EQ(connection_->extension(missing), nullptr);
}

TEST_F(X11ConnectionTest, RepliesComeBackAndRefusalsSaySo) {
    const xcb_window_t window = makeWindow();
    setText(window, XCB_ATOM_WM_NAME, "Pellory test");

    std::string error;
    const auto property =
        connection_->reply(xcb_get_property(connection_->raw(), 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64),
                           &xcb_get_property_reply, 5s, &error);
    ASSERT_TRUE(property.has_value()) << error;
    const auto* text = static_cast<const char*>(xcb_get_property_value(property->get()));
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(xcb_get_property_value_length(property->get()))),
              "Pellory test");

    const auto gone = connection_->reply(xcb_get_window_attributes(connection_->raw(), window + 1000),
                                         &xcb_get_window_attributes_reply, 5s, &error);
    EXPECT_FALSE(gone.has_value());
    EXPECT_EQ(error, "The window no longer exists.");
    x11::Connection::ReplyError why;
    EXPECT_FALSE(connection_
                     ->reply(xcb_get_window_attributes(connection_->raw(), window + 1000),
                             &xcb_get_window_attributes_reply, 5s, &why)
                     .has_value());
    EXPECT_EQ(why.kind, x11::Connection::ReplyError::Kind::refused);
    EXPECT_EQ(why.code, XCB_WINDOW);

    const std::uint32_t position[] = {40, 50};
    EXPECT_EQ(connection_->check(xcb_configure_window_checked(connection_->raw(), window,
                                                              XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position),
                                 5s),
              std::nullopt);
    EXPECT_EQ(connection_->check(xcb_configure_window_checked(connection_->raw(), window + 1000,
                                                              XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position),
                                 5s),
              "The window no longer exists.");
}

// A server busy with another client (here: one that grabbed it) does not answer: the wait ends at
// its bound, and the connection goes on working once the server answers again.
TEST_F(X11ConnectionTest, AnUnansweredRequestEndsAtItsBound) {
    int screen = 0;
    xcb_connection_t* other = xcb_connect(session_->display().c_str(), &screen);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    xcb_grab_server(other);
    free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));  // the grab is in place

    std::string error;
    const auto started = std::chrono::steady_clock::now();
    const auto late =
        connection_->reply(xcb_get_input_focus(connection_->raw()), &xcb_get_input_focus_reply, 150ms, &error);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(late.has_value());
    EXPECT_EQ(error, "No answer came from the X server within 150 ms.");
    EXPECT_GE(waited, 150ms);
    x11::Connection::ReplyError why;
    EXPECT_FALSE(connection_->reply(xcb_get_input_focus(connection_->raw()), &xcb_get_input_focus_reply, 10ms, &why)
                     .has_value());
    EXPECT_EQ(why.kind, x11::Connection::ReplyError::Kind::timedOut);
    EXPECT_LT(waited, 10s);

    xcb_ungrab_server(other);
    xcb_flush(other);
    const auto answered =
        connection_->reply(xcb_get_input_focus(connection_->raw()), &xcb_get_input_focus_reply, 5s, &error);
    EXPECT_TRUE(answered.has_value()) << error;
    EXPECT_FALSE(connection_->isLost());
    xcb_disconnect(other);
}

TEST_F(X11ConnectionTest, SubscribersSeeEventsInOrderUntilTheyLetGo) {
    const xcb_window_t window = makeWindow();
    const xcb_atom_t first = connection_->atom("PELLORY_FIRST");
    const xcb_atom_t second = connection_->atom("PELLORY_SECOND");
    Collected<xcb_atom_t> seen;
    Collected<xcb_atom_t> alsoSeen;
    auto subscription = connection_->subscribe([&](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return;
        seen.add(reinterpret_cast<const xcb_property_notify_event_t&>(event).atom);
    });
    auto other = connection_->subscribe([&](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
            alsoSeen.add(reinterpret_cast<const xcb_property_notify_event_t&>(event).atom);
    });
    setText(window, first, "1");
    setText(window, second, "2");
    setText(window, first, "3");
    ASSERT_TRUE(seen.waitFor(3));
    EXPECT_EQ(seen.values(), (std::vector<xcb_atom_t>{first, second, first}));

    // Once let go, the handler is done and never called again; the other one still is.
    subscription = {};
    setText(window, second, "4");
    ASSERT_TRUE(alsoSeen.waitFor(4));
    EXPECT_EQ(seen.values().size(), 3u);
}

// Letting go from another thread waits only for a call of that very handler: a waiter done with
// its own handler does not wait for the others the same events reach.
TEST_F(X11ConnectionTest, LettingGoWaitsForTheRunningCallOfThatHandlerOnly) {
    const xcb_window_t window = makeWindow();
    const xcb_atom_t name = connection_->atom("PELLORY_HELD");
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::atomic<bool> returned{false};
    auto holding = connection_->subscribe([&, calls = 0](const xcb_generic_event_t& event) mutable {
        if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY || calls++ > 0) return;
        entered.set_value();
        released.wait();
        returned = true;
    });
    Collected<xcb_atom_t> seen;
    auto other = connection_->subscribe([&](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
            seen.add(reinterpret_cast<const xcb_property_notify_event_t&>(event).atom);
    });
    setText(window, name, "1");
    entered.get_future().wait();
    // The holding handler runs on the event thread: the other one lets go at once.
    other = {};
    bool returnedFirst = false;
    std::thread lettingGo([&] {
        holding = {};
        returnedFirst = returned;
    });
    release.set_value();
    lettingGo.join();
    EXPECT_TRUE(returnedFirst) << "letting go came back while its handler still ran";
    EXPECT_TRUE(seen.values().empty());
}

// A handler may ask the server something: the answer comes although the handler holds the only
// reader, and the events read meanwhile still reach every subscriber, in order.
TEST_F(X11ConnectionTest, AHandlerCanWaitForAReply) {
    const xcb_window_t window = makeWindow();
    const xcb_atom_t marker = connection_->atom("PELLORY_MARKER");
    const xcb_atom_t after = connection_->atom("PELLORY_AFTER");
    Collected<std::string> read;
    Collected<xcb_atom_t> order;
    auto subscription = connection_->subscribe([&](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return;
        const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        order.add(notify.atom);
        if (notify.atom != marker) return;
        std::string error;
        const auto value =
            connection_->reply(xcb_get_property(connection_->raw(), 0, window, marker, XCB_ATOM_STRING, 0, 16),
                               &xcb_get_property_reply, 5s, &error);
        read.add(value ? std::string(static_cast<const char*>(xcb_get_property_value(value->get())),
                                     static_cast<std::size_t>(xcb_get_property_value_length(value->get())))
                       : error);
    });
    setText(window, marker, "seen");
    setText(window, after, "later");
    ASSERT_TRUE(read.waitFor(1));
    EXPECT_EQ(read.values().front(), "seen");
    ASSERT_TRUE(order.waitFor(2));
    EXPECT_EQ(order.values(), (std::vector<xcb_atom_t>{marker, after}));
}

// A handler waiting for its reply reads what the server sent for another thread's wait too; that
// reply still reaches its thread although the socket has nothing left to wake anyone for.
TEST_F(X11ConnectionTest, AReplyAHandlerReadForAnotherThreadStillReachesIt) {
    const xcb_window_t window = makeWindow();
    const xcb_atom_t poke = connection_->atom("PELLORY_POKE");
    int screen = 0;
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> held(
        xcb_connect(session_->display().c_str(), &screen), xcb_disconnect);
    auto* other = held.get();
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    // The server answers neither request until the handler waits too.
    xcb_grab_server(other);
    free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));

    Collected<bool> handlerAsked, handlerAnswered;
    auto subscription = connection_->subscribe([&](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return;
        const auto cookie = xcb_get_input_focus(connection_->raw());
        handlerAsked.add(true);
        handlerAnswered.add(connection_->reply(cookie, &xcb_get_input_focus_reply, 20s).has_value());
    });
    const auto awaitedBefore = connection_->repliesAwaited();
    auto elsewhere = std::async(std::launch::async, [&] {
        return connection_->reply(xcb_get_input_focus(connection_->raw()), &xcb_get_input_focus_reply, 20s).has_value();
    });
    while (connection_->repliesAwaited() == awaitedBefore) std::this_thread::yield();
    xcb_change_property(other, XCB_PROP_MODE_REPLACE, window, poke, XCB_ATOM_STRING, 8, 1, "x");
    xcb_flush(other);
    ASSERT_TRUE(handlerAsked.waitFor(1));
    xcb_ungrab_server(other);
    xcb_flush(other);

    ASSERT_TRUE(handlerAnswered.waitFor(1));
    EXPECT_TRUE(handlerAnswered.values().front());
    ASSERT_EQ(elsewhere.wait_for(10s), std::future_status::ready) << "the other thread's reply was left unread";
    EXPECT_TRUE(elsewhere.get());
}

// Two backends asking for different events on one window both get theirs.
TEST_F(X11ConnectionTest, EventMasksAddUp) {
    const xcb_window_t window = makeWindow(0);
    connection_->addEventMask(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    connection_->addEventMask(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    const auto attributes =
        connection_->reply(xcb_get_window_attributes(connection_->raw(), window), &xcb_get_window_attributes_reply, 5s);
    ASSERT_TRUE(attributes.has_value());
    EXPECT_EQ((*attributes)->your_event_mask, XCB_EVENT_MASK_STRUCTURE_NOTIFY);

    connection_->addEventMask(window, XCB_EVENT_MASK_PROPERTY_CHANGE);
    const auto both =
        connection_->reply(xcb_get_window_attributes(connection_->raw(), window), &xcb_get_window_attributes_reply, 5s);
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ((*both)->your_event_mask, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
}

TEST_F(X11ConnectionTest, AGoneServerIsALostConnection) {
    EXPECT_FALSE(connection_->isLost());
    session_.reset();
    std::string error;
    EXPECT_FALSE(connection_->reply(xcb_get_input_focus(connection_->raw()), &xcb_get_input_focus_reply, 30s, &error)
                     .has_value());
    EXPECT_EQ(error, "The connection to the X server was lost.");
    EXPECT_TRUE(connection_->isLost());
    EXPECT_EQ(connection_->atom("PELLORY_AFTER_THE_END"), XCB_ATOM_NONE);
}

// Backends hear of a gone server when it goes, without asking: once each, on the event thread,
// and a backend that came late or let go early is no exception either way.
TEST_F(X11ConnectionTest, SubscribersHearOnceThatTheServerWentAway) {
    Collected<bool> heard;  // whether it ran on the event thread
    Collected<bool> dropped;
    auto subscription = connection_->onLost([&] { heard.add(connection_->isEventThread()); });
    auto letGo = connection_->onLost([&] { dropped.add(true); });
    letGo = {};

    session_.reset();
    ASSERT_TRUE(heard.waitFor(1));
    EXPECT_TRUE(connection_->isLost());
    auto late = connection_->onLost([&] { heard.add(connection_->isEventThread()); });
    ASSERT_TRUE(heard.waitFor(2));
    // Handlers run in the order they came: once the last one ran, none runs again.
    Collected<bool> after;
    auto last = connection_->onLost([&] { after.add(true); });
    ASSERT_TRUE(after.waitFor(1));
    EXPECT_EQ(heard.values(), (std::vector<bool>{true, true}));
    EXPECT_TRUE(dropped.values().empty());
}

}  // namespace
