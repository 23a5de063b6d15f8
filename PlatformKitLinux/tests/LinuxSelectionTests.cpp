#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "PlatformKit/foundation/Environment.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/SelectionOwner.h"
#include "PlatformKitLinux/selection/LinuxSelectionAccessibility.h"
#include "PlatformKitLinux/tests/X11ServerTest.h"
#include "SelectionKit/SelectionReader.h"

namespace pellory::platform::testing {
namespace {

// Nothing answers here, so every read falls back to PRIMARY at once.
constexpr const char* noAccessibilityBus = "unix:path=/nonexistent/pellory-a11y";

class LinuxSelectionTest : public X11ServerTest {
protected:
    // A click where the pointer is, as the user's selecting press; returns once `connection` saw it.
    void click() {
        auto* raw = connection_->raw();
        const auto before = connection_->userTime();
        xcb_test_fake_input(raw, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(raw, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(raw);
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (connection_->userTime() == before && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
        ASSERT_NE(connection_->userTime(), before) << "The click never reached the backend's connection.";
    }
    std::string reason() const { return selection::SelectionReader::lastFailureReason(); }
};

// A program other than this one, in a child process, whose window has the input focus until it goes.
class FocusedProgram {
public:
    explicit FocusedProgram(const std::string& display) {
        int ready[2] = {-1, -1};
        int done[2] = {-1, -1};
        if (pipe(ready) != 0 || pipe(done) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // Its end of `done` closes only with the parent's, so the read below waits for that.
            close(ready[0]);
            close(done[1]);
            auto* c = xcb_connect(display.c_str(), nullptr);
            const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
            const xcb_window_t window = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 20, 20, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_map_window(c, window);
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            char byte = 0;
            if (write(ready[1], &window, sizeof window) != sizeof window || read(done[0], &byte, 1) < 0) _exit(1);
            _exit(0);
        }
        close(ready[1]);
        close(done[0]);
        ready_ = pid_ > 0 && read(ready[0], &window_, sizeof window_) == sizeof window_;
        close(ready[0]);
        done_ = done[1];
    }
    ~FocusedProgram() {
        if (done_ >= 0) close(done_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    FocusedProgram(const FocusedProgram&) = delete;
    FocusedProgram& operator=(const FocusedProgram&) = delete;
    bool isReady() const { return ready_; }
    xcb_window_t window() const { return window_; }

private:
    pid_t pid_ = -1;
    xcb_window_t window_ = XCB_NONE;
    int done_ = -1;
    bool ready_ = false;
};

TEST_F(LinuxSelectionTest, WithoutAnAccessibleElementThePrimarySelectionIsReadAtThePointer) {
    if (!isReady()) return;
    xcb_warp_pointer(connection_->raw(), XCB_NONE, connection_->root(), 0, 0, 0, 0, 123, 45);
    xcb_flush(connection_->raw());

    LinuxSelectionAccessibility backend(connection_, noAccessibilityBus);
    click();
    SelectionOwner owner(session_->display(), "PRIMARY", "  sélection\n", {.focused = true});
    ASSERT_TRUE(owner.owns());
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
    LinuxSelectionAccessibility backend(connection_, noAccessibilityBus);
    click();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text(c.size, 'x');
        for (std::size_t i = 0; i < text.size(); i += 1000) text[i] = static_cast<char>('a' + (i / 1000) % 26);
        SelectionOwner owner(session_->display(), "PRIMARY", text, {.piece = c.piece, .focused = true});
        ASSERT_TRUE(owner.owns());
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
    click();
    {
        SelectionOwner trickle(session_->display(), "PRIMARY",
                               std::string(LinuxSelectionAccessibility::primaryLimit, 't'),
                               {.piece = 1, .focused = true});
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
    SelectionOwner owner(session_->display(), "PRIMARY", "after the trickle", {.focused = true});
    ASSERT_TRUE(owner.owns());
    const auto found = selection::SelectionReader::readSynchronously(backend, seconds(2));
    ASSERT_TRUE(found.has_value()) << selection::SelectionReader::lastFailureReason();
    EXPECT_EQ(found->text, "after the trickle");
}

// Ctrl+A or a double click where the focused program sets no PRIMARY must not bring back what
// another program selected, however recently.
TEST_F(LinuxSelectionTest, AnotherProgramsPrimaryIsNotTaken) {
    if (!isReady()) return;
    LinuxSelectionAccessibility backend(connection_, noAccessibilityBus);
    FocusedProgram focused(session_->display());
    ASSERT_TRUE(focused.isReady());
    click();
    SelectionOwner other(session_->display(), "PRIMARY", "someone else's text");
    ASSERT_TRUE(other.owns());

    EXPECT_FALSE(selection::SelectionReader::readSynchronously(backend, seconds(2)));
    EXPECT_EQ(reason(), std::string("X11 PRIMARY selection, ") + LinuxSelectionAccessibility::primaryOfAnotherProgram +
                            "; selected text absent; selection range absent; marker range absent");
}

TEST_F(LinuxSelectionTest, TheFocusedProgramsPrimaryIsTakenOnlyWhenMadeSinceTheLatestPress) {
    if (!isReady()) return;
    LinuxSelectionAccessibility backend(connection_, noAccessibilityBus);
    {
        SelectionOwner old(session_->display(), "PRIMARY", "chosen long ago", {.focused = true, .claimedAt = 1});
        ASSERT_TRUE(old.owns());
        click();
        EXPECT_FALSE(selection::SelectionReader::readSynchronously(backend, seconds(2)));
        EXPECT_TRUE(
            reason().starts_with(std::string("X11 PRIMARY selection, ") + LinuxSelectionAccessibility::primaryNotNew))
            << reason();
    }
    SelectionOwner fresh(session_->display(), "PRIMARY", "chosen now", {.focused = true});
    ASSERT_TRUE(fresh.owns());
    const auto found = selection::SelectionReader::readSynchronously(backend, seconds(2));
    ASSERT_TRUE(found.has_value()) << reason();
    EXPECT_EQ(found->text, "chosen now");
}

// Each change of PRIMARY's owner that `connection` brought; a subscriber made after the backend
// hears each one after the backend did.
class ClaimsHeard {
public:
    explicit ClaimsHeard(x11::Connection& connection) {
        const auto* fixes = connection.extension(xcb_xfixes_id);
        const std::uint8_t notify = fixes ? fixes->first_event + XCB_XFIXES_SELECTION_NOTIFY : 0;
        listening_ = connection.subscribe([this, notify](const xcb_generic_event_t& event) {
            if (notify == 0 || (event.response_type & 0x7f) != notify) return;
            {
                std::lock_guard lock(mutex_);
                ++count_;
            }
            changed_.notify_all();
        });
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    bool waitBeyond(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ > count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t count_ = 0;
    ScopedConnection listening_;
};

// Under a window manager, which tells when the active window changed. Asked for (a shortcut,
// whose press comes after the selection), the focused program's selection counts when it was made
// since the program was last made active; a look after a selecting press (the automatic mode's,
// and with it copy-on-select) still takes only a selection newer than the latest press.
TEST_F(LinuxSelectionTest, OnRequestTheSelectionMadeSinceTheProgramWasLastMadeActiveCounts) {
    if (!isReady()) return;
    std::string why;
    if (!session_->startWindowManager(&why)) GTEST_SKIP() << why;
    LinuxSelectionAccessibility backend(connection_, noAccessibilityBus);
    ClaimsHeard claims(*connection_);
    SelectionOwner program(session_->display(), "PRIMARY", "chosen here", {.focused = true});
    ASSERT_TRUE(program.owns());
    FocusedProgram other(session_->display());
    ASSERT_TRUE(other.isReady());
    const auto keys = session_->keycodes({0xffc5});  // F8, the shortcut
    ASSERT_EQ(keys.size(), 1u);

    const auto activate = [&](xcb_window_t window) {
        session_->sendRequest(window, "_NET_ACTIVE_WINDOW", {2, 0, 0});
        ASSERT_TRUE(session_->waitUntil([&] {
            return session_->property(session_->root(), "_NET_ACTIVE_WINDOW") == std::vector<std::uint32_t>{window};
        })) << "the window manager never made the window active";
    };
    const auto select = [&] {
        const auto before = claims.count();
        ASSERT_TRUE(program.claim());
        ASSERT_TRUE(claims.waitBeyond(before)) << "the new selection never reached the backend's connection";
    };
    // Returns once the backend heard the press, and with it everything before it.
    const auto press = [&] {
        auto* raw = connection_->raw();
        const auto before = connection_->userTime();
        xcb_test_fake_input(raw, XCB_KEY_PRESS, keys[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(raw, XCB_KEY_RELEASE, keys[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(raw);
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (connection_->userTime() == before && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
        ASSERT_NE(connection_->userTime(), before) << "The press never reached the backend's connection.";
    };
    const xcb_window_t mine = program.shownWindow();
    const xcb_window_t theirs = other.window();
    activate(theirs);

    struct Case {
        const char* name;
        std::function<void()> steps;
        bool onRequest;
        const char* refused;  // why, or nullptr when the selection is read
    };
    const auto freshThenShortcut = [&] {
        activate(mine);
        select();
        // X stamps in milliseconds of the monotonic clock the server reads too: once two have
        // passed here, the press cannot share the selection's millisecond.
        const auto selected = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - selected < std::chrono::milliseconds(2)) std::this_thread::yield();
        press();
    };
    const auto awayAndBack = [&] {
        activate(mine);
        select();
        activate(theirs);
        activate(mine);
        press();
    };
    const Case cases[] = {
        {"a fresh selection, then the shortcut", freshThenShortcut, true, nullptr},
        {"a fresh selection, looked at after a later press", freshThenShortcut, false,
         LinuxSelectionAccessibility::primaryNotNew},
        {"a fresh selection, looked at for its own press",
         [&] {
             activate(mine);
             press();
             select();
         },
         false, nullptr},
        {"an old selection, the focus moved away and back, then the shortcut", awayAndBack, true,
         LinuxSelectionAccessibility::primaryBeforeFocus},
        {"an old selection, the focus moved away and back, looked at after a press", awayAndBack, false,
         LinuxSelectionAccessibility::primaryNotNew},
        {"a selection made while another program was active, then the shortcut",
         [&] {
             activate(theirs);
             select();
             activate(mine);
             press();
         },
         true, LinuxSelectionAccessibility::primaryBeforeFocus},
        {"a selection in a program that is not the focused one, then the shortcut",
         [&] {
             activate(mine);
             activate(theirs);
             select();
             press();
         },
         true, LinuxSelectionAccessibility::primaryOfAnotherProgram},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.steps();
        ASSERT_FALSE(HasFatalFailure());
        const auto found = selection::SelectionReader::readSynchronously(backend, seconds(2), c.onRequest);
        if (!c.refused) {
            ASSERT_TRUE(found.has_value()) << reason();
            EXPECT_EQ(found->text, "chosen here");
        } else {
            EXPECT_FALSE(found.has_value());
            EXPECT_TRUE(reason().starts_with(std::string("X11 PRIMARY selection, ") + c.refused)) << reason();
        }
    }
}

// A program may own PRIMARY through a connection other than its focused window's.
TEST_F(LinuxSelectionTest, APrimaryOwnedByTheFocusedProcessThroughAnotherConnectionIsTaken) {
    if (!isReady()) return;
    auto* raw = connection_->raw();
    const xcb_window_t shown = xcb_generate_id(raw);
    xcb_create_window(raw, XCB_COPY_FROM_PARENT, shown, connection_->root(), 0, 0, 20, 20, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(raw, shown);
    xcb_set_input_focus(raw, XCB_INPUT_FOCUS_POINTER_ROOT, shown, XCB_CURRENT_TIME);
    LinuxSelectionAccessibility backend(connection_, noAccessibilityBus);
    click();
    SelectionOwner owner(session_->display(), "PRIMARY", "same process");
    ASSERT_TRUE(owner.owns());
    const auto found = selection::SelectionReader::readSynchronously(backend, seconds(2));
    ASSERT_TRUE(found.has_value()) << reason();
    EXPECT_EQ(found->text, "same process");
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

// The field tells only where its caret is; what another program put in PRIMARY is not its selection.
TEST_F(AccessibilityBusSelectionTest, AFieldWithOnlyACaretTakesNoOtherProgramsPrimary) {
    if (!isReady()) return;
    const auto window = showWindow("nothing chosen", 3, 0);
    LinuxSelectionAccessibility backend(connection_);
    SelectionOwner owner(session_->display(), "PRIMARY", "chosen elsewhere");
    ASSERT_TRUE(owner.owns());

    EXPECT_FALSE(selection::SelectionReader::readSynchronously(backend, seconds(2)));
    EXPECT_TRUE(selection::SelectionReader::lastFailureReason().ends_with(
        "; selected text empty; selection range 0 characters; marker range absent"))
        << selection::SelectionReader::lastFailureReason();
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
