#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "PlatformKit/foundation/Environment.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKitLinux/selection/LinuxSelectionAccessibility.h"
#include "PlatformKitLinux/tests/X11ServerTest.h"
#include "SelectionKit/SelectionReader.h"

namespace pellory::platform::testing {
namespace {

// Nothing answers here, so every read falls back to PRIMARY at once.
constexpr const char* noAccessibilityBus = "unix:path=/nonexistent/pellory-a11y";

// Another X client that owns PRIMARY with `text` and answers one conversion request: in one
// property, or with `piece` > 0 incrementally (INCR), in pieces of that many bytes, as owners send
// what is larger than they put in one request.
class PrimaryOwner {
public:
    PrimaryOwner(const std::string& display, std::string text, std::size_t piece = 0)
        : text_(std::move(text)), piece_(piece) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, 0, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(connection_, window_, XCB_ATOM_PRIMARY, XCB_CURRENT_TIME);
        auto* owner =
            xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, XCB_ATOM_PRIMARY), nullptr);
        owns_ = owner && owner->owner == window_;
        free(owner);
        auto* incr = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, 4, "INCR"), nullptr);
        incr_ = incr ? incr->atom : xcb_atom_t{XCB_ATOM_NONE};
        free(incr);
        server_ = std::jthread([this] { serveOne(); });
    }
    ~PrimaryOwner() {
        // Ends the server thread also when no request came.
        xcb_client_message_event_t stop{};
        stop.response_type = XCB_CLIENT_MESSAGE;
        stop.window = window_;
        stop.format = 32;
        xcb_send_event(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&stop));
        xcb_flush(connection_);
        server_.join();
        xcb_disconnect(connection_);
    }
    bool owns() const { return owns_; }

private:
    void put(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::string_view bytes) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                            static_cast<std::uint32_t>(bytes.size()), bytes.data());
    }

    void serveOne() {
        xcb_selection_request_event_t asked{};
        bool incremental = false;
        std::size_t sent = 0;
        while (auto* event = xcb_wait_for_event(connection_)) {
            const auto type = event->response_type & 0x7f;
            bool done = type == XCB_CLIENT_MESSAGE;
            if (type == XCB_SELECTION_REQUEST) {
                asked = *reinterpret_cast<xcb_selection_request_event_t*>(event);
                incremental = piece_ > 0;
                if (incremental) {
                    // Property changes of the requestor's window say when a piece was taken.
                    const std::uint32_t changes = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    xcb_change_window_attributes(connection_, asked.requestor, XCB_CW_EVENT_MASK, &changes);
                    const auto size = static_cast<std::uint32_t>(text_.size());
                    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, asked.requestor, asked.property, incr_, 32,
                                        1, &size);
                } else {
                    put(asked.requestor, asked.property, asked.target, text_);
                }
                xcb_selection_notify_event_t notify{};
                notify.response_type = XCB_SELECTION_NOTIFY;
                notify.requestor = asked.requestor;
                notify.selection = asked.selection;
                notify.target = asked.target;
                notify.property = asked.property;
                notify.time = asked.time;
                xcb_send_event(connection_, 0, asked.requestor, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&notify));
                done = !incremental;
            } else if (type == XCB_PROPERTY_NOTIFY && incremental) {
                const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (change->window == asked.requestor && change->atom == asked.property &&
                    change->state == XCB_PROPERTY_DELETE) {
                    // The last piece is an empty one.
                    const auto part = std::string_view(text_).substr(std::min(sent, text_.size()), piece_);
                    put(asked.requestor, asked.property, asked.target, part);
                    done = part.empty();
                    sent += piece_;
                }
            }
            xcb_flush(connection_);
            free(event);
            if (done) return;
        }
    }

    std::string text_;
    std::size_t piece_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_atom_t incr_ = XCB_ATOM_NONE;
    bool owns_ = false;
    std::jthread server_;
};

class LinuxSelectionTest : public X11ServerTest {};

TEST_F(LinuxSelectionTest, WithoutAnAccessibleElementThePrimarySelectionIsReadAtThePointer) {
    if (!isReady()) return;
    xcb_warp_pointer(connection_->raw(), XCB_NONE, connection_->root(), 0, 0, 0, 0, 123, 45);
    xcb_flush(connection_->raw());

    PrimaryOwner owner(session_->display(), "  sélection\n");
    ASSERT_TRUE(owner.owns());
    LinuxSelectionAccessibility backend(connection_, noAccessibilityBus);
    const auto found = selection::SelectionReader::readSynchronously(backend, seconds(2));
    ASSERT_TRUE(found.has_value()) << selection::SelectionReader::lastFailureReason();
    EXPECT_EQ(found->text, "  sélection\n");
    EXPECT_EQ(found->bounds, (Rect{{123, 45}, {1, 1}}));
}

TEST_F(LinuxSelectionTest, ALargePrimarySelectionIsReadInFullUpToOneMebibyte) {
    if (!isReady()) return;
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t piece;  // 0: in one property
        bool read;
    };
    const Case cases[] = {
        {"in one property", 700'000, 0, true},
        {"in pieces", 900'000, 65'536, true},
        {"exactly the limit, in pieces", LinuxSelectionAccessibility::primaryLimit, 100'000, true},
        {"beyond the limit, in pieces", LinuxSelectionAccessibility::primaryLimit + 1, 100'000, false},
        {"beyond the limit, in one property", 1'100'000, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text(c.size, 'x');
        for (std::size_t i = 0; i < text.size(); i += 1000) text[i] = static_cast<char>('a' + (i / 1000) % 26);
        PrimaryOwner owner(session_->display(), text, c.piece);
        ASSERT_TRUE(owner.owns());
        LinuxSelectionAccessibility backend(connection_, noAccessibilityBus);
        const auto found = selection::SelectionReader::readSynchronously(backend, seconds(2));
        if (c.read) {
            ASSERT_TRUE(found.has_value()) << selection::SelectionReader::lastFailureReason();
            EXPECT_EQ(found->text.size(), text.size());
            EXPECT_TRUE(found->text == text);
        } else {
            EXPECT_FALSE(found.has_value());
            EXPECT_TRUE(selection::SelectionReader::lastFailureReason().starts_with(
                "X11 PRIMARY selection, larger than 1 MiB and not read; selected text absent"))
                << selection::SelectionReader::lastFailureReason();
        }
    }
}

// An owner that sends its text a byte a piece would hold the reader (and every read queued behind
// it) for as long as it likes: the whole transfer has its limit, the bar is not shown and the reason
// says why, and the next read goes at once.
TEST_F(LinuxSelectionTest, APrimarySelectionSentTooSlowlyIsNotRead) {
    if (!isReady()) return;
    LinuxSelectionAccessibility backend(connection_, noAccessibilityBus);
    {
        PrimaryOwner trickle(session_->display(), std::string(LinuxSelectionAccessibility::primaryLimit, 't'), 1);
        ASSERT_TRUE(trickle.owns());
        const auto started = std::chrono::steady_clock::now();
        const auto found = selection::SelectionReader::readSynchronously(backend, seconds(2));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_FALSE(found.has_value());
        EXPECT_TRUE(selection::SelectionReader::lastFailureReason().starts_with(
            "X11 PRIMARY selection, sent too slowly and not read; selected text absent"))
            << selection::SelectionReader::lastFailureReason();
        EXPECT_GE(took, LinuxSelectionAccessibility::primaryTransferLimit);
        EXPECT_LT(took, LinuxSelectionAccessibility::primaryTransferLimit + std::chrono::seconds(2));
    }
    PrimaryOwner owner(session_->display(), "after the trickle");
    ASSERT_TRUE(owner.owns());
    const auto found = selection::SelectionReader::readSynchronously(backend, seconds(2));
    ASSERT_TRUE(found.has_value()) << selection::SelectionReader::lastFailureReason();
    EXPECT_EQ(found->text, "after the trickle");
}

TEST_F(LinuxSelectionTest, NoPrimaryOwnerMeansNothingIsFocused) {
    if (!isReady()) return;
    LinuxSelectionAccessibility backend(connection_, noAccessibilityBus);
    EXPECT_FALSE(selection::SelectionReader::readSynchronously(backend, seconds(0.3)));
    EXPECT_EQ(selection::SelectionReader::lastFailureReason(), "nothing is focused system-wide");
}

}  // namespace
}  // namespace pellory::platform::testing

namespace pellory::platform::testing {
namespace {

// A Qt window whose field holds a selection, on the accessibility bus of a private session
// (run-accessibility-tests.sh); outside one, the tests skip.
class AccessibilityBusSelectionTest : public X11ServerTest {
protected:
    void SetUp() override {
        if (!environmentVariable("PELLORY_PRIVATE_ACCESSIBILITY_BUS"))
            GTEST_SKIP() << "These tests need a private D-Bus session with an accessibility bus; "
                            "run-accessibility-tests.sh provides one.";
        X11ServerTest::SetUp();
    }

    // The session's accessibility bus is started first, as a desktop does, so the window joins it.
    std::unique_ptr<RunningProcess> showWindow(const std::string& text, int start, int length) {
        LinuxSelectionAccessibility(nullptr).focusedElement(seconds(2));
        std::map<std::string, std::string> environment{
            {"DISPLAY", session_->display()}, {"QT_QPA_PLATFORM", "xcb"}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"})
            if (auto value = environmentVariable(name)) environment[name] = *value;
        auto window = std::make_unique<RunningProcess>(
            PELLORY_ACCESSIBLE_TEXT_WINDOW,
            std::vector<std::string>{text, std::to_string(start), std::to_string(length)}, environment);
        EXPECT_TRUE(window->waitForOutput("ready")) << window->standardError();
        return window;
    }
};

TEST_F(AccessibilityBusSelectionTest, ReadsTheFocusedFieldsSelectionWithItsExtents) {
    if (!isReady()) return;
    const auto window = showWindow("hello sélected world", 6, 8);
    LinuxSelectionAccessibility backend(nullptr);

    const auto found = selection::SelectionReader::readSynchronously(backend, seconds(2));
    ASSERT_TRUE(found.has_value()) << selection::SelectionReader::lastFailureReason();
    EXPECT_EQ(found->text, "sélected");
    ASSERT_TRUE(found->bounds.has_value());
    EXPECT_GT(found->bounds->size.width, 0);
    EXPECT_GT(found->bounds->size.height, 0);

    const auto element = backend.focusedElement(window->pid(), seconds(2));
    ASSERT_TRUE(element.has_value());
    EXPECT_EQ(element->pid, window->pid());
    const auto range = backend.selectedTextRange(*element);
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->range, (TextRange{6, 8}));
    EXPECT_EQ(backend.stringForRange(*element, SelectedRangeValue{TextRange{0, 5}}), "hello");
    EXPECT_FALSE(backend.focusedElement(window->pid() + 100000, seconds(2)).has_value());
}

// The field tells only where its caret is: what is selected may be in PRIMARY.
TEST_F(AccessibilityBusSelectionTest, AFieldWithOnlyACaretLeavesThePrimarySelectionToBeRead) {
    if (!isReady()) return;
    const auto window = showWindow("nothing chosen", 3, 0);
    xcb_warp_pointer(connection_->raw(), XCB_NONE, connection_->root(), 0, 0, 0, 0, 30, 40);
    xcb_flush(connection_->raw());
    PrimaryOwner owner(session_->display(), "chosen elsewhere");
    ASSERT_TRUE(owner.owns());
    LinuxSelectionAccessibility backend(connection_);

    const auto found = selection::SelectionReader::readSynchronously(backend, seconds(2));
    ASSERT_TRUE(found.has_value()) << selection::SelectionReader::lastFailureReason();
    EXPECT_EQ(found->text, "chosen elsewhere");
    EXPECT_EQ(found->bounds, (Rect{{30, 40}, {1, 1}}));
}

TEST_F(AccessibilityBusSelectionTest, AFieldWithoutSelectionIsEmptyWithTheCaretRange) {
    if (!isReady()) return;
    const auto window = showWindow("nothing chosen", 3, 0);
    LinuxSelectionAccessibility backend(nullptr);
    EXPECT_FALSE(selection::SelectionReader::readSynchronously(backend, seconds(2)));
    EXPECT_TRUE(selection::SelectionReader::lastFailureReason().ends_with(
        "; selected text empty; selection range 0 characters; marker range absent"))
        << selection::SelectionReader::lastFailureReason();
}

}  // namespace
}  // namespace pellory::platform::testing
