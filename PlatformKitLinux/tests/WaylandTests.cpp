#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ClipboardKit/ClipboardMonitor.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WaitingMainQueueDriver.h"
#include "PlatformKit/keyboard/KeyCodeTable.h"
#include "PlatformKit/session/SimSessionEvents.h"
#include "PlatformKit/testing/KWinSession.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/SwaySession.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/keyboard/XkbKeyboardLayouts.h"
#include "PlatformKitLinux/tests/MainQueueDriving.h"
#include "PlatformKitLinux/selection/CompositorPrimary.h"
#include "PlatformKitLinux/sway/SwayIpc.h"
#include "PlatformKitLinux/wayland/Connection.h"
#include "PlatformKitLinux/wayland/DataControlPasteboard.h"
#include "PlatformKitLinux/wayland/KeyStateModifiers.h"
#include "PlatformKitLinux/wayland/OfferDecoding.h"
#include "PlatformKitLinux/wayland/VirtualKeyboard.h"
#include "SelectionKit/SelectionReader.h"
#include "VaultKit/SecretClipboard.h"
#include "keystate-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

using namespace std::chrono_literals;
using namespace pellory::platform;
using pellory::platform::wayland::DataControlPasteboard;
using pellory::platform::wayland::OfferedTypes;
using pellory::platform::wayland::VirtualKeyboard;
using WaylandConnection = pellory::platform::wayland::Connection;
using pellory::platform::testing::RunningProcess;
using pellory::platform::testing::runUntilDecided;
using pellory::platform::testing::WakingMainQueue;
using pellory::platform::testing::SwaySession;
using pellory::platform::testing::KWinSession;

namespace {

constexpr auto bindings =
    "bindsym ctrl+c nop seen\n"
    "bindsym ctrl+shift+c nop shifted\n"
    "bindsym ctrl+mod1+c nop with-alt\n"
    "bindsym mod4+ctrl+c nop with-super\n";

// The US layout whatever the machine's configuration says, so the bindings' keys are where the
// test types them.
XkbKeyboardLayouts usLayout() {
    return XkbKeyboardLayouts("/nonexistent", [](const std::string& name) -> std::optional<std::string> {
        if (name == "XKB_DEFAULT_LAYOUT") return "us";
        return std::nullopt;
    });
}

// Nothing where sway cannot start here; `why` says why.
std::unique_ptr<SwaySession> startSway(std::string& why, const std::string& extraConfig = {}) {
    return SwaySession::start(&why, 1600, 1000, extraConfig);
}

std::shared_ptr<WaylandConnection> connectTo(const SwaySession& session) {
    auto connection = WaylandConnection::open(session.waylandDisplay(), session.runtimeFolder());
    EXPECT_TRUE(connection) << connection.error();
    return connection ? *connection : nullptr;
}

Event keyEvent(EventType type, std::uint16_t code, std::uint64_t flags) {
    Event event;
    event.type = type;
    event.keyCode = code;
    event.flags = flags;
    return event;
}

void typeKeystroke(VirtualKeyboard& keyboard, std::uint16_t code, std::uint64_t flags) {
    keyboard.post(keyEvent(EventTypes::keyDown, code, flags));
    keyboard.post(keyEvent(EventTypes::keyUp, code, flags));
}

std::vector<std::string> boundCommands(const SwaySession& session) {
    std::vector<std::string> commands;
    for (const auto& event : session.events())
        if (event.value("type", "") == "binding") commands.push_back(event["event"]["binding"].value("command", ""));
    return commands;
}

// Each new selection, as the pasteboard's hook is told of it on the connection's thread.
class SelectionWatch {
public:
    SelectionWatch(DataControlPasteboard& pasteboard, std::shared_ptr<WaylandConnection> connection)
        : pasteboard_(pasteboard), connection_(std::move(connection)) {
        pasteboard.setSelectionChanged([this] {
            std::lock_guard lock(mutex_);
            countsSeenByHook_.push_back(pasteboard_.changeCount());
            changed_.notify_all();
        });
    }
    ~SelectionWatch() { pasteboard_.setSelectionChanged(nullptr); }

    // Waits for the next selection and for the pasteboard to have taken it.
    bool waitForNext() {
        {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, 30s, [&] { return countsSeenByHook_.size() > awaited_; })) return false;
            awaited_ = countsSeenByHook_.size();
        }
        return connection_->performAndWait([] {});
    }
    std::vector<std::int64_t> countsSeenByHook() {
        std::lock_guard lock(mutex_);
        return countsSeenByHook_;
    }

private:
    DataControlPasteboard& pasteboard_;
    std::shared_ptr<WaylandConnection> connection_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::int64_t> countsSeenByHook_;
    std::size_t awaited_ = 0;
};

// Another client's copy through data control: its text, and a mark answered as the test says: its
// bytes, a pipe closed at once (an error), or a pipe kept open and never written (no answer).
class MarkedCopy {
public:
    enum class Reply { sent, refused, unanswered };

    // `reply` is the mark's, or with `textReplies` the text's.
    MarkedCopy(std::shared_ptr<WaylandConnection> connection, std::string text, std::string mark, std::string markBytes,
               Reply reply, bool textReplies = false)
        : connection_(std::move(connection)),
          text_(std::move(text)),
          mark_(std::move(mark)),
          markBytes_(std::move(markBytes)),
          reply_(reply),
          replying_(textReplies ? "text/plain;charset=utf-8" : mark_) {
        static const zwlr_data_control_source_v1_listener listener{onSend, [](void*, zwlr_data_control_source_v1*) {}};
        // The offers the compositor hands this client back are none of its business: they go with it.
        static const zwlr_data_control_device_v1_listener deviceListener{
            [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
                static_cast<MarkedCopy*>(data)->offers_.push_back(offer);
            },
            [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
            [](void*, zwlr_data_control_device_v1*) {},
            [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}};
        connection_->perform([this] {
            device_ =
                zwlr_data_control_manager_v1_get_data_device(connection_->dataControlManager(), connection_->seat());
            zwlr_data_control_device_v1_add_listener(device_, &deviceListener, this);
            source_ = zwlr_data_control_manager_v1_create_data_source(connection_->dataControlManager());
            zwlr_data_control_source_v1_add_listener(source_, &listener, this);
            zwlr_data_control_source_v1_offer(source_, "text/plain;charset=utf-8");
            zwlr_data_control_source_v1_offer(source_, mark_.c_str());
            zwlr_data_control_device_v1_set_selection(device_, source_);
        });
    }
    ~MarkedCopy() {
        connection_->performAndWait([this] {
            zwlr_data_control_source_v1_destroy(source_);
            zwlr_data_control_device_v1_destroy(device_);
            for (auto* offer : offers_) zwlr_data_control_offer_v1_destroy(offer);
        });
        std::lock_guard lock(mutex_);
        writers_.clear();
        for (const int fd : unanswered_) ::close(fd);
    }
    MarkedCopy(const MarkedCopy&) = delete;
    MarkedCopy& operator=(const MarkedCopy&) = delete;

    // The types readers asked this copy for, in the order asked.
    std::vector<std::string> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    static void onSend(void* data, zwlr_data_control_source_v1*, const char* type, int fd) {
        auto& copy = *static_cast<MarkedCopy*>(data);
        std::lock_guard lock(copy.mutex_);
        copy.asked_.emplace_back(type);
        if (type == copy.replying_ && copy.reply_ == Reply::unanswered) {
            copy.unanswered_.push_back(fd);
            return;
        }
        if (type == copy.replying_ && copy.reply_ == Reply::refused) {
            ::close(fd);
            return;
        }
        // A reader that refuses a long answer closes its end: the write fails rather than signals.
        copy.writers_.emplace_back([fd, bytes = type == copy.mark_ ? copy.markBytes_ : copy.text_] {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            std::size_t done = 0;
            while (done < bytes.size()) {
                const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
    }

    std::shared_ptr<WaylandConnection> connection_;
    std::string text_, mark_, markBytes_;
    Reply reply_;
    std::string replying_;
    zwlr_data_control_device_v1* device_ = nullptr;
    zwlr_data_control_source_v1* source_ = nullptr;
    // The connection's thread's own.
    std::vector<zwlr_data_control_offer_v1*> offers_;
    std::mutex mutex_;
    std::vector<std::jthread> writers_;
    std::vector<int> unanswered_;
    std::vector<std::string> asked_;
};

// Runs a client of the session to its end and gives what it printed; nothing when it failed.
std::optional<std::string> outputOf(SwaySession& session, const std::string& program,
                                    const std::vector<std::string>& arguments) {
    auto process = session.run(program, arguments);
    if (!process || !process->started()) return std::nullopt;
    const auto exit = process->waitForExit(30s);
    if (!exit || exit->status != 0) return std::nullopt;
    return process->standardOutput();
}

}  // namespace

TEST(WaylandVirtualKeyboard, ACtrlCKeystrokeReachesTheCompositorAsItsBinding) {
    std::string why;
    auto session = startSway(why, bindings);
    if (!session) GTEST_SKIP() << why;
    auto keyboard = VirtualKeyboard::open(connectTo(*session), usLayout());
    ASSERT_TRUE(keyboard) << keyboard.error();

    typeKeystroke(**keyboard, *KeyCodeTable::usLayoutKeyCode('c'), ModifierFlags::control);

    ASSERT_TRUE(session->waitUntil([&] { return !boundCommands(*session).empty(); }));
    EXPECT_EQ(boundCommands(*session), std::vector<std::string>{"nop seen"});
}

// Copy is Ctrl+C typed into the program in front: a terminal whose line takes raw bytes reads it
// as the byte 0x03.
TEST(WaylandVirtualKeyboard, ACtrlCKeystrokeReachesTheFocusedProgram) {
    std::string why;
    auto session = startSway(why);
    if (!session) GTEST_SKIP() << why;
    const auto ready = session->runtimeFolder() / "ready";
    const auto typed = session->runtimeFolder() / "typed";
    ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
    // The seat has a keyboard before the terminal starts, so the terminal takes its keys from the
    // first: a keyboard that appears later is announced, and a key typed at once could come first.
    auto keyboard = VirtualKeyboard::open(connectTo(*session), usLayout());
    ASSERT_TRUE(keyboard) << keyboard.error();
    auto foot =
        session->run("foot", {"--app-id", "typed", "sh", "-c", "stty raw -echo; echo > \"$0\"; head -c1 > \"$1\"",
                              ready.string(), typed.string()});
    ASSERT_TRUE(foot && foot->started());
    ASSERT_TRUE(session->waitForView([](const nlohmann::json& view) {
        return view.value("app_id", "") == "typed" && view.value("focused", false);
    }));
    // The shell says when its line is raw; a FIFO's reader waits for its first writer.
    const int readyFd = ::open(ready.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readyFd, 0);
    pollfd wait{readyFd, POLLIN, 0};
    ASSERT_EQ(::poll(&wait, 1, 30000), 1);
    ::close(readyFd);

    typeKeystroke(**keyboard, *KeyCodeTable::usLayoutKeyCode('c'), ModifierFlags::control);

    ASSERT_TRUE(foot->waitForExit(std::chrono::seconds(30))) << "the terminal read nothing";
    std::ifstream file(typed, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string(1, '\x03'));
}

// The user holds Shift on another keyboard (a second virtual one here, as wtype's would be): each
// keystroke still carries exactly its own flags, as the compositor keeps every keyboard's
// modifiers apart.
TEST(WaylandVirtualKeyboard, EachKeystrokeCarriesExactlyItsFlagsWhileAnotherKeyboardHoldsShift) {
    std::string why;
    auto session = startSway(why, bindings);
    if (!session) GTEST_SKIP() << why;
    auto connection = connectTo(*session);
    auto keyboard = VirtualKeyboard::open(connection, usLayout());
    auto otherKeyboard = VirtualKeyboard::open(connectTo(*session), usLayout());
    ASSERT_TRUE(keyboard && otherKeyboard);
    constexpr std::uint16_t shiftKey = 56;
    (*otherKeyboard)->post(keyEvent(EventTypes::keyDown, shiftKey, ModifierFlags::shift));
    ASSERT_TRUE((*otherKeyboard)->sync());

    const struct {
        std::uint64_t flags;
        const char* command;
    } cases[] = {
        {ModifierFlags::control, "nop seen"},
        {ModifierFlags::control | ModifierFlags::shift, "nop shifted"},
        {ModifierFlags::control | ModifierFlags::option, "nop with-alt"},
        {ModifierFlags::control | ModifierFlags::command, "nop with-super"},
        {ModifierFlags::control, "nop seen"},
    };
    std::vector<std::string> expected;
    for (const auto& each : cases) {
        typeKeystroke(**keyboard, *KeyCodeTable::usLayoutKeyCode('c'), each.flags);
        expected.push_back(each.command);
        ASSERT_TRUE(session->waitUntil([&] { return boundCommands(*session).size() >= expected.size(); }))
            << "no binding for " << each.command;
    }
    EXPECT_EQ(boundCommands(*session), expected);
}

TEST(WaylandPasteboard, AnotherClientsCopyIsCountedWithItsTypesAndTextWithoutAnyWindow) {
    ManualMainLoop loop;
    std::string why;
    auto session = startSway(why);
    if (!session) GTEST_SKIP() << why;
    ASSERT_TRUE(session->views().empty());
    auto connection = connectTo(*session);
    auto pasteboard = DataControlPasteboard::open(connection);
    ASSERT_TRUE(pasteboard) << pasteboard.error();
    SelectionWatch watch(**pasteboard, connection);
    loop.runUntilIdle();
    int toldOnMain = 0;
    auto told = (*pasteboard)->changed.connect([&] { ++toldOnMain; });
    const auto before = (*pasteboard)->changeCount();
    const auto ownerBefore = (*pasteboard)->owner();

    auto copier = session->run("wl-copy", {"--foreground", "copied by another client"});
    ASSERT_TRUE(copier && copier->started());
    ASSERT_TRUE(watch.waitForNext());
    EXPECT_EQ((*pasteboard)->changeCount(), before + 1);

    EXPECT_EQ(watch.countsSeenByHook(), std::vector<std::int64_t>{before});
    EXPECT_NE((*pasteboard)->owner(), ownerBefore);
    const auto types = (*pasteboard)->types();
    EXPECT_NE(std::find(types.begin(), types.end(), "text/plain;charset=utf-8"), types.end());
    EXPECT_EQ((*pasteboard)->string(), "copied by another client");
    EXPECT_FALSE((*pasteboard)->isConcealed());
    EXPECT_EQ((*pasteboard)->data("image/png"), std::nullopt);
    loop.runUntilIdle();
    EXPECT_EQ(toldOnMain, 1);
}

// What Pellory writes is what other clients paste, with the markers when it is concealed, and a
// second reader (a clipboard history) sees a concealed copy as one.
TEST(WaylandPasteboard, AWriteIsWhatOtherClientsPasteAndAConcealedOneCarriesTheMarkers) {
    std::string why;
    auto session = startSway(why);
    if (!session) GTEST_SKIP() << why;
    auto writer = DataControlPasteboard::open(connectTo(*session));
    auto readerConnection = connectTo(*session);
    auto reader = DataControlPasteboard::open(readerConnection);
    ASSERT_TRUE(writer && reader);
    SelectionWatch watch(**reader, readerConnection);

    const struct {
        std::string text;
        bool concealed;
    } cases[] = {
        {"plain words", false},
        {"hunter2", true},
        {"mehrzeilig\nünïcödé ✓", false},
        {std::string(300 * 1024, 'x'), false},  // more than a pipe holds at once
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.text.substr(0, 20));
        const auto count = (*reader)->changeCount();
        (*writer)->setString(each.text, each.concealed);
        ASSERT_TRUE(watch.waitForNext());
        EXPECT_EQ((*reader)->changeCount(), count + 1);

        EXPECT_EQ(outputOf(*session, "wl-paste", {"--no-newline"}), each.text);
        const auto listed = outputOf(*session, "wl-paste", {"--list-types"}).value_or("");
        EXPECT_EQ(listed.find("x-kde-passwordManagerHint") != std::string::npos, each.concealed) << listed;
        EXPECT_EQ(listed.find("org.nspasteboard.ConcealedType") != std::string::npos, each.concealed) << listed;
        if (each.concealed) {
            EXPECT_EQ(outputOf(*session, "wl-paste", {"--no-newline", "--type", "x-kde-passwordManagerHint"}),
                      "secret");
        }
        EXPECT_EQ((*reader)->isConcealed(), each.concealed);
        EXPECT_EQ((*reader)->string(), each.text);
    }
}

// The history over data control: a copy that offers a password manager's mark is kept only when
// the mark plainly says it is not secret; a mark answered late, with an error or with too much
// keeps it out, as the concealed type does whatever it answers.
TEST(WaylandPasteboard, TheHistoryNeverKeepsACopyWhoseMarkDoesNotPlainlySayItIsNotSecret) {
    ManualMainLoop loop;
    WakingMainQueue waking;
    const auto& wake = waking.driver;
    std::string why;
    auto session = startSway(why);
    if (!session) GTEST_SKIP() << why;
    pellory::platform::testing::TemporaryHome home;
    pellory::platform::testing::SimPlatform sim;
    pellory::platform::testing::ManualWork work;
    auto connection = connectTo(*session);
    auto pasteboard = DataControlPasteboard::open(connection);
    ASSERT_TRUE(pasteboard) << pasteboard.error();
    SelectionWatch watch(**pasteboard, connection);
    const auto simPasteboard = installedPasteboard();
    installPasteboard(*pasteboard);
    auto copier = connectTo(*session);
    using Reply = MarkedCopy::Reply;
    const struct {
        const char* name;
        std::string bytes;
        Reply reply;
        bool hintKeeps;
    } answers[] = {
        {"secret", "secret", Reply::sent, false},
        {"another value", "public", Reply::sent, true},
        {"no answer", "", Reply::unanswered, false},
        {"an error", "", Reply::refused, false},
        {"too large", std::string(DataControlPasteboard::limit + 1, 's'), Reply::sent, false},
    };
    const auto folder = home.path() / "support";
    for (const std::string& mark :
         {std::string(PasteboardType::passwordManagerHint), std::string(PasteboardType::concealed)}) {
        for (const auto& answer : answers) {
            SCOPED_TRACE(mark + ", " + answer.name);
            std::filesystem::remove_all(folder);
            pellory::ClipboardMonitor monitor(pellory::ClipboardPolicy{}, true, folder);
            const std::string text = mark + " answering " + answer.name;
            MarkedCopy copy(copier, text, mark, answer.bytes, answer.reply);
            ASSERT_TRUE(watch.waitForNext());
            // The monitor's decision: a kept copy or a skip's reason.
            runUntilDecided(loop, work, *wake,
                            [&] { return !monitor.history().items().empty() || monitor.lastSkipReason(); });
            monitor.waitUntilStored();
            const bool kept = mark == PasteboardType::passwordManagerHint && answer.hintKeeps;
            ASSERT_EQ(monitor.history().items().size(), kept ? 1u : 0u);
            if (kept) {
                EXPECT_EQ(monitor.history().items()[0].text, text);
            }
            EXPECT_EQ(std::filesystem::exists(monitor.storeURL()), kept);
            // The text is asked for only after a hint that plainly says it is no secret; a
            // concealed copy is asked nothing.
            std::vector<std::string> asked;
            if (mark == PasteboardType::passwordManagerHint) asked.push_back(mark);
            if (kept) asked.emplace_back(PasteboardType::plainText);
            EXPECT_EQ(copy.asked(), asked);
            // A skipped copy says why. (A kept one may still show the count of the case before's
            // copy, replaced while it was read on a busy machine.)
            if (!kept) {
                EXPECT_TRUE(monitor.lastSkipReason().has_value());
            }
        }
    }
    installPasteboard(simPasteboard);
}

// Plasma's clipboard offers a copy it kept again, without the marks, once the program that made it
// quit. On KWin a marked copy's text is asked for only after its mark, to be digested; the same
// bytes offered again unmarked by another client stay out of the history, until another copy
// comes between.
TEST(KWinPasteboard, ASecretsBytesOfferedAgainWithoutTheMarkStayOutOfTheHistory) {
    ManualMainLoop loop;
    WakingMainQueue waking;
    std::string why;
    auto session = KWinSession::start(&why);
    if (!session) GTEST_SKIP() << why;
    pellory::platform::testing::TemporaryHome home;
    pellory::platform::testing::SimPlatform sim;
    pellory::platform::testing::ManualWork work;
    const auto connect = [&] {
        auto connection = WaylandConnection::open("wayland-pellory", session->runtimeFolder());
        EXPECT_TRUE(connection) << connection.error();
        return connection ? *connection : nullptr;
    };
    auto connection = connect();
    ASSERT_TRUE(connection);
    auto pasteboard = DataControlPasteboard::open(connection);
    ASSERT_TRUE(pasteboard) << pasteboard.error();
    (*pasteboard)->setDigestsMarkedCopies(true);
    SelectionWatch watch(**pasteboard, connection);
    const auto simPasteboard = installedPasteboard();
    installPasteboard(*pasteboard);
    auto copier = connect();
    auto keeper = connect();
    // Counted after the secret's own copy.
    const std::string reoffered = "2 copies were not kept: 1 marked private by a password manager, 1 secret offered "
                                  "again without its mark.";
    const auto folder = home.path() / "support";
    for (const std::string& mark :
         {std::string(PasteboardType::passwordManagerHint), std::string(PasteboardType::concealed)}) {
        SCOPED_TRACE(mark);
        markedSecrets().forget();
        std::filesystem::remove_all(folder);
        pellory::ClipboardMonitor monitor(pellory::ClipboardPolicy{}, true, folder);
        const std::string secret = "hunter2 under " + mark;
        std::vector<std::string> asked;
        {
            MarkedCopy copy(copier, secret, mark, "secret", MarkedCopy::Reply::sent);
            ASSERT_TRUE(watch.waitForNext());
            ASSERT_TRUE(runUntilDecided(loop, work, *waking.driver, [&] { return monitor.lastSkipReason().has_value(); }));
            asked = copy.asked();
        }
        std::vector<std::string> expected{std::string(PasteboardType::plainText)};
        if (mark == PasteboardType::passwordManagerHint) expected.insert(expected.begin(), mark);
        EXPECT_EQ(asked, expected) << "the mark first, then the text for its digest alone";
        EXPECT_EQ(monitor.lastSkipReason(), "Skipped a concealed copy (a password manager marked it private)");
        const auto offerAgain = [&](const std::string& text) {
            MarkedCopy copy(keeper, text, "text/html", "<b>kept</b>", MarkedCopy::Reply::sent, true);
            EXPECT_TRUE(watch.waitForNext());
            const auto before = monitor.history().items().size();
            runUntilDecided(loop, work, *waking.driver, [&] {
                return monitor.history().items().size() > before || monitor.lastSkipReason() == reoffered;
            });
        };
        offerAgain(secret);
        EXPECT_TRUE(monitor.history().items().empty());
        EXPECT_EQ(monitor.lastSkipReason(), reoffered);
        offerAgain("something else");
        offerAgain(secret);
        std::vector<std::string> kept;
        for (const auto& item : monitor.history().items()) kept.push_back(item.text);
        EXPECT_EQ(kept, (std::vector<std::string>{secret, "something else"}));
    }
    installPasteboard(simPasteboard);
}

// A copy whose text did not come, read as the compositor announced it: the history's footer line
// says it was larger than the clipboard reads, or that its holder did not send it, as it was.
TEST(WaylandPasteboard, AnUnreadTextSaysWhetherItWasTooLargeOrNotSent) {
    ManualMainLoop loop;
    WakingMainQueue waking;
    const auto& wake = waking.driver;
    std::string why;
    auto session = startSway(why);
    if (!session) GTEST_SKIP() << why;
    pellory::platform::testing::TemporaryHome home;
    pellory::platform::testing::SimPlatform sim;
    pellory::platform::testing::ManualWork work;
    auto connection = connectTo(*session);
    auto pasteboard = DataControlPasteboard::open(connection);
    ASSERT_TRUE(pasteboard) << pasteboard.error();
    SelectionWatch watch(**pasteboard, connection);
    const auto simPasteboard = installedPasteboard();
    installPasteboard(*pasteboard);
    auto copier = connectTo(*session);
    using Reply = MarkedCopy::Reply;
    const struct {
        const char* name;
        std::string text;
        Reply reply;
        std::string reason;
    } cases[] = {
        {"too large", std::string(DataControlPasteboard::limit + 1, 't'), Reply::sent,
         "A copy was not kept: its text was larger than 1 MiB, more than the clipboard reads."},
        {"never sent", "held back", Reply::unanswered,
         "A copy was not kept: its program offered text but did not send it."},
    };
    const auto folder = home.path() / "support";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        pellory::ClipboardMonitor monitor(pellory::ClipboardPolicy{}, true, folder);
        MarkedCopy copy(copier, c.text, "text/html", "<b>shown</b>", c.reply, true);
        ASSERT_TRUE(watch.waitForNext());
        runUntilDecided(loop, work, *wake,
                        [&] { return !monitor.history().items().empty() || monitor.lastSkipReason(); });
        EXPECT_TRUE(monitor.history().items().empty());
        EXPECT_EQ(monitor.lastSkipReason(), c.reason);
        // Asked again, as a read of what the clipboard holds now.
        const auto read = (*pasteboard)->readString();
        EXPECT_EQ(read.text, std::nullopt);
        EXPECT_EQ(read.unread,
                  c.reason.find("larger") != std::string::npos ? TextUnread::tooLarge : TextUnread::notSent);
    }
    installPasteboard(simPasteboard);
}

// The vault's timed copy on a compositor that echoes each write: the keeper learns its copy's
// count from the echo, so after the delay the clipboard is emptied; another program's copy made
// before the delay is left alone.
TEST(WaylandPasteboard, TheVaultsTimedCopyIsClearedAfterItsDelayUnlessAnotherCopyReplacedIt) {
    ManualMainLoop loop;
    std::string why;
    auto session = startSway(why);
    if (!session) GTEST_SKIP() << why;
    auto connection = connectTo(*session);
    auto pasteboard = DataControlPasteboard::open(connection);
    ASSERT_TRUE(pasteboard) << pasteboard.error();
    SelectionWatch watch(**pasteboard, connection);
    const auto before = installedPasteboard();
    installPasteboard(*pasteboard);
    const auto pasted = [&] { return outputOf(*session, "wl-paste", {"--no-newline"}); };
    {
        pellory::SecretCopyKeeper keeper;
        keeper.copy("hunter2", 45s);
        ASSERT_TRUE(watch.waitForNext());
        loop.runUntilIdle();
        EXPECT_EQ(pasted(), "hunter2");
        loop.advance(44s);
        EXPECT_EQ(pasted(), "hunter2");
        loop.advance(1s);
        // The keeper reads what the clipboard holds off the main thread, then clears it on it.
        pellory::SecretClipboard::queue()->waitUntilIdle();
        loop.runUntilIdle();
        ASSERT_TRUE(watch.waitForNext()) << "the keeper cleared nothing";
        EXPECT_EQ(pasted(), "");

        keeper.copy("hunter3", 45s);
        ASSERT_TRUE(watch.waitForNext());
        loop.runUntilIdle();
        ASSERT_EQ(session->runToEnd("sh", {"-c", "wl-copy \"the user's own\" >/dev/null 2>&1"}), 0);
        ASSERT_TRUE(watch.waitForNext());
        loop.advance(45s);
        pellory::SecretClipboard::queue()->waitUntilIdle();
        loop.runUntilIdle();
        EXPECT_EQ(pasted(), "the user's own");
    }
    pellory::SecretClipboard::queue()->waitUntilIdle();
    loop.runUntilIdle();
    installPasteboard(before);
}

// Ten copies 200 ms apart, as a user copying from a list makes them: the history keeps each, in
// order, though the next replaced each before a poll could have read it.
TEST(WaylandPasteboard, EveryCopyThatLivedLongEnoughToBeReadIsKeptInOrder) {
    ManualMainLoop loop;
    WakingMainQueue waking;
    const auto& wake = waking.driver;
    std::string why;
    auto session = startSway(why);
    if (!session) GTEST_SKIP() << why;
    pellory::platform::testing::TemporaryHome home;
    pellory::platform::testing::SimPlatform sim;
    auto pasteboard = DataControlPasteboard::open(connectTo(*session));
    ASSERT_TRUE(pasteboard) << pasteboard.error();
    const auto before = installedPasteboard();
    installPasteboard(*pasteboard);
    {
        pellory::ClipboardMonitor monitor(pellory::ClipboardPolicy{}, true, home.path() / "support");
        // The copies are paced by the shell, as the user's are; what is kept is waited for as it
        // comes, the history's clock following the real one, so a poll it booked fires when it
        // would in the program.
        auto copier = session->run(
            "sh", {"-c", "for i in $(seq 10); do wl-copy \"paced200 $i\" >/dev/null 2>&1; sleep 0.2; done"});
        ASSERT_TRUE(copier && copier->started());
        auto now = std::chrono::steady_clock::now();
        const auto deadline = now + 20s;
        while (monitor.history().items().size() < 10 && now < deadline) {
            wake->waitForTasks(50ms);
            const auto then = std::exchange(now, std::chrono::steady_clock::now());
            loop.advance(std::chrono::duration_cast<Duration>(now - then));
        }
        std::vector<std::string> kept;
        for (const auto& item : monitor.history().items()) kept.push_back(item.text);
        std::vector<std::string> expected;
        for (int i = 10; i >= 1; --i) expected.push_back("paced200 " + std::to_string(i));
        EXPECT_EQ(kept, expected);
        EXPECT_EQ(monitor.lastSkipReason(), std::nullopt);
    }
    installPasteboard(before);
}

TEST(WaylandPasteboard, ACopyLargerThanTheLimitIsRefusedWhole) {
    std::string why;
    auto session = startSway(why);
    if (!session) GTEST_SKIP() << why;
    auto writer = DataControlPasteboard::open(connectTo(*session));
    auto readerConnection = connectTo(*session);
    auto reader = DataControlPasteboard::open(readerConnection);
    ASSERT_TRUE(writer && reader);
    SelectionWatch watch(**reader, readerConnection);
    const struct {
        std::size_t size;
        bool read;
    } cases[] = {{DataControlPasteboard::limit, true}, {DataControlPasteboard::limit + 1, false}};
    for (const auto& each : cases) {
        const auto count = (*reader)->changeCount();
        (*writer)->setString(std::string(each.size, 'y'), false);
        ASSERT_TRUE(watch.waitForNext());
        EXPECT_EQ((*reader)->changeCount(), count + 1);
        const auto text = (*reader)->string();
        EXPECT_EQ(text.has_value(), each.read) << each.size;
        if (text) {
            EXPECT_EQ(text->size(), each.size);
        }
    }
}

TEST(WaylandPasteboard, ThePrimarySelectionIsReadWithTheTimeItChanged) {
    ManualMainLoop loop;
    std::string why;
    auto session = startSway(why);
    if (!session) GTEST_SKIP() << why;
    auto connection = connectTo(*session);
    auto pasteboard = DataControlPasteboard::open(connection);
    ASSERT_TRUE(pasteboard) << pasteboard.error();
    ASSERT_TRUE((*pasteboard)->followsPrimarySelection());
    EXPECT_EQ((*pasteboard)->primarySelection(), std::nullopt);
    const auto countBefore = (*pasteboard)->changeCount();
    const auto highlightedAt = loop.clock().now();

    // wl-copy leaves its serving copy behind (without our output streams) once the compositor
    // took the selection, and the round trip brings every event the compositor sent before.
    ASSERT_EQ(session->runToEnd("sh", {"-c", "wl-copy --primary 'highlighted words' >/dev/null 2>&1"}), 0);
    ASSERT_TRUE(connection->performAndWait([] {}));
    const auto primary = (*pasteboard)->primarySelection();
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->text, "highlighted words");
    EXPECT_EQ(primary->changed, highlightedAt);
    // The primary selection is no copy: the clipboard's count stays.
    EXPECT_EQ((*pasteboard)->changeCount(), countBefore);
}

// The selection reader over sway: a highlight counts as the focused program's only when it came
// after the focus last moved to that program, whether asked for or looked at after a press (so
// copy-on-select never copies an older one); sway does not say who made it.
TEST(WaylandPrimarySelection, IsReadOnlyWhenMadeAfterTheFocusMovedToTheFocusedProgram) {
    ManualMainLoop loop;
    std::string why;
    auto session = startSway(why);
    if (!session) GTEST_SKIP() << why;
    auto connection = connectTo(*session);
    auto pasteboard = DataControlPasteboard::open(connection);
    ASSERT_TRUE(pasteboard) << pasteboard.error();
    ASSERT_TRUE((*pasteboard)->followsPrimarySelection());
    auto ipc = sway::SwayIpc::connect(session->ipcSocket());
    ASSERT_TRUE(ipc) << ipc.error();
    const auto moves = FocusMoves::follow(*ipc);
    LinuxSelectionAccessibility backend(nullptr, "unix:path=/nonexistent/pellory-a11y",
                                        dataControlPrimary(*pasteboard, moves));
    const auto highlight = [&](const std::string& text) {
        loop.advance(1s);
        ASSERT_EQ(session->runToEnd("sh", {"-c", "wl-copy --primary '" + text + "' >/dev/null 2>&1"}), 0);
        ASSERT_TRUE(connection->performAndWait([] {}));
    };
    // Runs `commands`, which move the focus, and waits until the move is heard.
    const auto moveFocus = [&](const std::string& commands) {
        const auto before = moves->lastMove();
        loop.advance(1s);
        ASSERT_TRUE(session->command(commands)) << commands;
        ASSERT_TRUE(moves->waitForMoveAfter(before, 30s)) << "no focus move was heard after " << commands;
    };

    highlight("chosen before the terminals");
    std::vector<std::unique_ptr<RunningProcess>> terminals;
    for (const char* appId : {"theirs", "mine"}) {
        const auto before = moves->lastMove();
        loop.advance(1s);
        terminals.push_back(session->run("foot", {"--app-id", appId, "cat"}));
        ASSERT_TRUE(terminals.back() && terminals.back()->started());
        ASSERT_TRUE(moves->waitForMoveAfter(before, 30s)) << appId << " never took the focus";
    }

    struct Case {
        const char* name;
        std::function<void()> steps;
        bool read;
    };
    const Case cases[] = {
        {"a selection made before the program took the focus", [] {}, false},
        {"a fresh selection", [&] { highlight("chosen here"); }, true},
        {"a selection, then the focus moved to another program and back",
         [&] {
             highlight("chosen here");
             moveFocus("[app_id=theirs] focus");
             moveFocus("[app_id=mine] focus");
         },
         false},
        {"a selection, then the focus moved to an empty workspace and back",
         [&] {
             highlight("chosen here");
             moveFocus("workspace 2; workspace 1");
         },
         false},
        {"a selection made while another program had the focus",
         [&] {
             moveFocus("[app_id=theirs] focus");
             highlight("chosen there");
             moveFocus("[app_id=mine] focus");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.steps();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        for (const bool onRequest : {true, false}) {
            SCOPED_TRACE(onRequest ? "asked for" : "looked at after a press");
            const auto found = pellory::selection::SelectionReader::readSynchronously(backend, 2s, onRequest);
            const auto reason = pellory::selection::SelectionReader::lastFailureReason();
            if (c.read) {
                ASSERT_TRUE(found.has_value()) << reason;
                EXPECT_EQ(found->text, "chosen here");
            } else {
                EXPECT_FALSE(found.has_value());
                EXPECT_TRUE(reason.starts_with(std::string(LinuxSelectionAccessibility::compositorSelectionRole) +
                                               ", " + LinuxSelectionAccessibility::primaryBeforeFocus))
                    << reason;
            }
        }
    }
}

// On KDE the focus moves are the session's activations: a program's own windows taking turns, or
// the same report again, is no move.
TEST(WaylandPrimarySelection, FocusMovesFollowTheActivationsOfAnotherProgram) {
    ManualMainLoop loop;
    SimSessionEvents events;
    const auto moves = FocusMoves::follow(events);
    const auto activate = [&](std::optional<ProcessID> pid) {
        loop.advance(1s);
        events.postDidActivateApplication(pid ? std::optional(RunningApplication{.processIdentifier = *pid})
                                              : std::nullopt);
        loop.runUntilIdle();
        return loop.clock().now();
    };
    EXPECT_EQ(moves->lastMove(), std::nullopt);
    const auto first = activate(100);
    EXPECT_EQ(moves->lastMove(), first);
    activate(100);
    EXPECT_EQ(moves->lastMove(), first);
    const auto other = activate(200);
    EXPECT_EQ(moves->lastMove(), other);
    const auto none = activate(std::nullopt);
    EXPECT_EQ(moves->lastMove(), none);

    // Activations and changes are told on threads of their own: a change stands where it is heard.
    moves->markPrimaryChange();
    EXPECT_EQ(moves->lastPrimaryChange(0s), FocusMoves::Order::after);
    activate(300);
    EXPECT_EQ(moves->lastPrimaryChange(0s), FocusMoves::Order::before);
}

namespace {

// Sway's IPC as far as the focus moves use it: it takes the subscription, and the test writes the
// events and reads the marks asked for, in the order it chooses.
class ScriptedSwayIpc {
public:
    ScriptedSwayIpc() {
        folder_ = std::filesystem::temp_directory_path() / ("pellory-scripted-ipc-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto path = (folder_ / "ipc.sock").string();
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        if (::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) ::listen(listening_, 4);
    }
    ~ScriptedSwayIpc() {
        for (const int fd : {listening_, requests_, events_})
            if (fd >= 0) ::close(fd);
        std::filesystem::remove_all(folder_);
    }
    ScriptedSwayIpc(const ScriptedSwayIpc&) = delete;
    ScriptedSwayIpc& operator=(const ScriptedSwayIpc&) = delete;

    // Connects, then subscribes `follow` (which blocks until the subscription is answered).
    std::shared_ptr<FocusMoves> follow() {
        std::thread answering([this] {
            requests_ = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            events_ = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (take()) write(sway::Message::subscribe, R"({"success":true})");
        });
        auto ipc = sway::SwayIpc::connect(folder_ / "ipc.sock");
        std::shared_ptr<FocusMoves> moves;
        if (ipc) moves = FocusMoves::follow(*ipc);
        answering.join();
        return moves;
    }
    void focus(ProcessID pid) {
        const nlohmann::json event = {{"change", "focus"}, {"container", {{"pid", pid}}}};
        write(0x80000003U, event.dump());
    }
    // Reads the next mark asked for, and echoes it.
    bool echoMark() {
        auto mark = take();
        if (!mark || mark->type != static_cast<std::uint32_t>(sway::Message::sendTick)) return false;
        write(sway::Message::sendTick, R"({"success":true})");
        write(0x80000007U, nlohmann::json{{"first", false}, {"payload", mark->payload}}.dump());
        return true;
    }
    void tick(const std::string& payload) {
        write(0x80000007U, nlohmann::json{{"first", false}, {"payload", payload}}.dump());
    }
    void hangUp() {
        ::shutdown(events_, SHUT_RDWR);
    }

private:
    std::optional<sway::Frame> take() {
        while (true) {
            auto taken = sway::takeFrame(buffer_);
            if (!taken) return std::nullopt;
            if (*taken) return **taken;
            char bytes[512];
            const auto got = ::read(events_, bytes, sizeof bytes);
            if (got <= 0) return std::nullopt;
            buffer_.append(bytes, static_cast<std::size_t>(got));
        }
    }
    void write(std::uint32_t type, const std::string& payload) {
        const auto frame = sway::encodeFrame(type, payload);
        EXPECT_EQ(::send(events_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }
    void write(sway::Message type, const std::string& payload) { write(static_cast<std::uint32_t>(type), payload); }

    std::filesystem::path folder_;
    int listening_ = -1;
    int requests_ = -1;
    int events_ = -1;
    std::string buffer_;
};

}  // namespace

// Sway tells of focus moves on its IPC and of selections on the Wayland connection, each read by a
// thread of its own; a busy machine reads a move late. The order is the one of the IPC stream,
// whenever each was read: a move written before a change's mark came before the change.
TEST(WaylandPrimarySelection, AChangeStandsAmongTheMovesWhereSwayEchoedItsMark) {
    ScriptedSwayIpc sway;
    const auto moves = sway.follow();
    ASSERT_TRUE(moves);
    const auto movesHeard = [&](std::optional<WallTime> before) { return moves->waitForMoveAfter(before, 30s); };

    EXPECT_EQ(moves->lastPrimaryChange(30s), FocusMoves::Order::noMove);
    sway.focus(100);
    ASSERT_TRUE(movesHeard(std::nullopt));
    EXPECT_EQ(moves->lastPrimaryChange(30s), FocusMoves::Order::noMove) << "no change was marked yet";

    // The move to 200 is written after the change was marked, but before the compositor echoed it.
    moves->markPrimaryChange();
    sway.focus(200);
    sway.tick("another client's tick");
    ASSERT_TRUE(sway.echoMark());
    EXPECT_EQ(moves->lastPrimaryChange(30s), FocusMoves::Order::after);

    const auto marked = moves->lastMove();
    sway.focus(300);
    ASSERT_TRUE(movesHeard(marked));
    EXPECT_EQ(moves->lastPrimaryChange(30s), FocusMoves::Order::before);

    // A mark that cannot be sent is told at once, never waited for.
    sway.hangUp();
    moves->markPrimaryChange();
    EXPECT_EQ(moves->lastPrimaryChange(30s), FocusMoves::Order::untold);
}

namespace {

// A compositor that offers a seat and what `globals` adds, and nothing else, in a folder of its
// own. `globals` runs before the compositor's thread starts; what it adds runs on that thread.
class BareCompositor {
public:
    explicit BareCompositor(const std::function<void(wl_display*)>& globals = {}) {
        static std::atomic<int> made = 0;
        folder_ = std::filesystem::temp_directory_path() /
                  ("pellory-bare-wayland-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
        std::filesystem::create_directories(folder_);
        display_ = wl_display_create();
        wl_global_create(display_, &wl_seat_interface, 1, nullptr,
                         [](wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
                             wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
                         });
        if (globals) globals(display_);
        socket_ = (folder_ / "wayland-bare").string();
        if (wl_display_add_socket(display_, socket_.c_str()) != 0) socket_.clear();
        thread_ = std::thread([this] {
            auto* loop = wl_display_get_event_loop(display_);
            while (!stopping_) {
                wl_event_loop_dispatch(loop, 50);
                wl_display_flush_clients(display_);
            }
        });
    }
    ~BareCompositor() {
        stop();
        wl_display_destroy(display_);
        std::filesystem::remove_all(folder_);
    }
    const std::string& socket() const { return socket_; }
    // Ends the compositor's thread; what `globals` added may then be taken away.
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::filesystem::path folder_;
    std::string socket_;
    wl_display* display_ = nullptr;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

}  // namespace

TEST(WaylandCompositorConnection, ACompositorWithoutTheProtocolsGivesTheirSentences) {
    BareCompositor compositor;
    ASSERT_FALSE(compositor.socket().empty());
    auto connection = WaylandConnection::open(compositor.socket(), std::nullopt);
    ASSERT_TRUE(connection) << connection.error();

    auto keyboard = VirtualKeyboard::open(*connection, usLayout());
    auto pasteboard = DataControlPasteboard::open(*connection);

    ASSERT_FALSE(keyboard);
    EXPECT_EQ(keyboard.error(),
              "This compositor does not offer the virtual-keyboard protocol, so Pellory cannot type keystrokes here.");
    ASSERT_FALSE(pasteboard);
    EXPECT_EQ(pasteboard.error(), WaylandConnection::noDataControl);
}

namespace {

// KWin's key state as a compositor of the given version offers it: every key's state on
// fetchStates, and each change set() makes as it comes.
class KeyStateCompositor {
public:
    KeyStateCompositor(std::uint32_t version, std::map<std::uint32_t, std::uint32_t> states)
        : states_(std::move(states)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        compositor_ = std::make_unique<BareCompositor>([this, version](wl_display* display) {
            wl_global_create(display, &org_kde_kwin_keystate_interface, static_cast<int>(version), this, &bind);
            woken_ = wl_event_loop_add_fd(wl_display_get_event_loop(display), wake_, WL_EVENT_READABLE, &onWake, this);
        });
    }
    ~KeyStateCompositor() {
        compositor_->stop();
        wl_event_source_remove(woken_);
        compositor_.reset();
        ::close(wake_);
    }
    const std::string& socket() const { return compositor_->socket(); }

    void set(std::uint32_t key, std::uint32_t state) {
        {
            std::lock_guard lock(mutex_);
            changes_.emplace_back(key, state);
        }
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(wake_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }

private:
    struct Requests {
        void (*fetchStates)(wl_client*, wl_resource*);
    };
    static void fetchStates(wl_client*, wl_resource* resource) {
        auto* self = static_cast<KeyStateCompositor*>(wl_resource_get_user_data(resource));
        for (const auto& [key, state] : self->states_) wl_resource_post_event(resource, 0, key, state);
    }
    static constexpr Requests requests{&fetchStates};
    static void bind(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        auto* self = static_cast<KeyStateCompositor*>(data);
        auto* resource = wl_resource_create(client, &org_kde_kwin_keystate_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(resource, &requests, self, [](wl_resource* gone) {
            auto& all = static_cast<KeyStateCompositor*>(wl_resource_get_user_data(gone))->resources_;
            std::erase(all, gone);
        });
        self->resources_.push_back(resource);
    }
    static int onWake(int fd, std::uint32_t, void* data) {
        auto* self = static_cast<KeyStateCompositor*>(data);
        std::uint64_t count = 0;
        (void)!::read(fd, &count, sizeof count);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> changes;
        {
            std::lock_guard lock(self->mutex_);
            changes.swap(self->changes_);
        }
        for (const auto& [key, state] : changes) {
            self->states_[key] = state;
            for (auto* resource : self->resources_) wl_resource_post_event(resource, 0, key, state);
        }
        return 0;
    }

    // The compositor's thread's own.
    std::map<std::uint32_t, std::uint32_t> states_;
    std::vector<wl_resource*> resources_;
    std::mutex mutex_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> changes_;
    int wake_ = -1;
    wl_event_source* woken_ = nullptr;
    std::unique_ptr<BareCompositor> compositor_;
};

}  // namespace

// The modifiers KWin's key state tells: held, latched (a sticky key the next key carries), let go.
// A wait ends as the user lets go; what is still held at the bound is said. The locks and AltGr are
// no shortcut's. A KWin older than the modifiers' version is not asked.
TEST(WaylandKeyState, AWaitEndsAsKWinTellsTheModifiersLetGoOrSaysWhatIsStillHeld) {
    using wayland::KeyStateModifiers;
    {
        KeyStateCompositor older(4, {});
        ASSERT_FALSE(older.socket().empty());
        auto connection = WaylandConnection::open(older.socket(), std::nullopt);
        ASSERT_TRUE(connection) << connection.error();
        const auto modifiers = KeyStateModifiers::open(*connection);
        ASSERT_FALSE(modifiers);
        EXPECT_EQ(modifiers.error(), KeyStateModifiers::refused);
    }
    KeyStateCompositor kwin(5, {{ORG_KDE_KWIN_KEYSTATE_KEY_ALT, ORG_KDE_KWIN_KEYSTATE_STATE_PRESSED},
                                {ORG_KDE_KWIN_KEYSTATE_KEY_SHIFT, ORG_KDE_KWIN_KEYSTATE_STATE_LATCHED},
                                {ORG_KDE_KWIN_KEYSTATE_KEY_CAPSLOCK, ORG_KDE_KWIN_KEYSTATE_STATE_LOCKED},
                                {ORG_KDE_KWIN_KEYSTATE_KEY_ALTGR, ORG_KDE_KWIN_KEYSTATE_STATE_PRESSED}});
    ASSERT_FALSE(kwin.socket().empty());
    auto connection = WaylandConnection::open(kwin.socket(), std::nullopt);
    ASSERT_TRUE(connection) << connection.error();
    auto modifiers = KeyStateModifiers::open(*connection);
    ASSERT_TRUE(modifiers) << modifiers.error();
    constexpr auto all =
        ModifierFlags::shift | ModifierFlags::control | ModifierFlags::option | ModifierFlags::command;
    EXPECT_EQ((*modifiers)->awaitLetGo(all, 0ms).flags, ModifierFlags::option | ModifierFlags::shift);

    auto waiting = std::async(std::launch::async, [&] { return (*modifiers)->awaitLetGo(ModifierFlags::option, 1min); });
    kwin.set(ORG_KDE_KWIN_KEYSTATE_KEY_ALT, ORG_KDE_KWIN_KEYSTATE_STATE_UNLOCKED);
    const auto waited = waiting.get();
    EXPECT_EQ(waited.flags, 0u);
    EXPECT_EQ(waited.whyUntold, "");

    kwin.set(ORG_KDE_KWIN_KEYSTATE_KEY_META, ORG_KDE_KWIN_KEYSTATE_STATE_PRESSED);
    kwin.set(ORG_KDE_KWIN_KEYSTATE_KEY_CONTROL, ORG_KDE_KWIN_KEYSTATE_STATE_LOCKED);
    ASSERT_TRUE((*connection)->performAndWait([] {}));
    EXPECT_EQ((*modifiers)->awaitLetGo(ModifierFlags::command | ModifierFlags::control | ModifierFlags::option, 0ms)
                  .flags,
              ModifierFlags::command | ModifierFlags::control);
    EXPECT_EQ((*modifiers)->awaitLetGo(ModifierFlags::shift, 0ms).flags, ModifierFlags::shift);
}

// The compositor is the session's own, which Memory never offers to quit: its process is the
// connection's peer.
TEST(WaylandCompositorConnection, TheCompositorsProcessIsTheConnectionsPeer) {
    std::string why;
    auto session = startSway(why);
    if (!session) GTEST_SKIP() << why;
    const auto connection = connectTo(*session);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->compositorProcess(), session->compositorPid());
}

TEST(WaylandCompositorConnection, WhereNoCompositorAnswersTheSentenceSaysWhy) {
    const struct {
        std::optional<std::string> display;
        std::optional<std::filesystem::path> runtime;
        std::string starts;
    } cases[] = {
        {std::nullopt, "/tmp", "This session has no Wayland compositor"},
        {"wayland-9", std::nullopt, "The Wayland compositor cannot be reached: XDG_RUNTIME_DIR"},
        {"wayland-none", "/nonexistent",
         "Pellory could not connect to the Wayland compositor at /nonexistent/wayland-none"},
    };
    for (const auto& each : cases) {
        const auto connection = WaylandConnection::open(each.display, each.runtime);
        ASSERT_FALSE(connection);
        EXPECT_TRUE(connection.error().starts_with(each.starts)) << connection.error();
        EXPECT_TRUE(connection.error().ends_with(".")) << connection.error();
    }
}

TEST(WaylandOfferDecoding, AnOffersTypesAreKeptOnceAndOnlyWhenTheyAreTypes) {
    OfferedTypes types;
    const struct {
        std::string type;
        bool kept;
    } cases[] = {
        {"text/plain;charset=utf-8", true},
        {"text/plain;charset=utf-8", false},
        {"", false},
        {"text/\nplain", false},
        {std::string(OfferedTypes::maximumTypeLength + 1, 'a'), false},
        {std::string(OfferedTypes::maximumTypeLength, 'a'), true},
        {"x-kde-passwordManagerHint", true},
    };
    for (const auto& each : cases) EXPECT_EQ(types.add(each.type), each.kept) << each.type;
    for (std::size_t i = types.list().size(); i < OfferedTypes::maximumTypes; ++i)
        ASSERT_TRUE(types.add("type/" + std::to_string(i)));
    EXPECT_FALSE(types.add("one/too-many"));
    EXPECT_EQ(types.list().front(), "text/plain;charset=utf-8");
}

TEST(WaylandOfferDecoding, ACopyIsConcealedByTheTypeOrByTheHintsValue) {
    const std::string hint(PasteboardType::passwordManagerHint), concealed(PasteboardType::concealed);
    const struct {
        std::vector<std::string> types;
        std::optional<std::string> hintValue;
        bool isConcealed;
    } cases[] = {
        {{"text/plain"}, std::nullopt, false},
        {{"text/plain", concealed}, std::nullopt, true},
        {{"text/plain", hint}, "secret", true},
        {{"text/plain", hint}, " secret\n", true},
        {{"text/plain", hint}, "public", false},
        // A hint that could not be read, or not plainly, is taken as secret.
        {{"text/plain", hint}, std::nullopt, true},
        {{"text/plain", hint}, "", true},
        {{"text/plain", hint}, std::string(PasteboardType::passwordManagerHintLimit + 1, 'p'), true},
        {{"text/plain"}, "secret", false},  // a value without the type is nobody's marker
    };
    for (const auto& each : cases)
        EXPECT_EQ(pellory::platform::wayland::isConcealed(each.types, each.hintValue), each.isConcealed)
            << each.hintValue.value_or("(none)");
}

TEST(WaylandOfferDecoding, TheTextIsReadThroughItsUtf8FormFirst) {
    EXPECT_EQ(pellory::platform::wayland::textType({"STRING", "text/plain", "text/plain;charset=utf-8"}),
              "text/plain;charset=utf-8");
    EXPECT_EQ(pellory::platform::wayland::textType({"STRING", "UTF8_STRING"}), "UTF8_STRING");
    EXPECT_EQ(pellory::platform::wayland::textType({"image/png"}), std::nullopt);
}

// The reading side of a transfer: the writer's bytes once it closes its end, nothing past the
// limit or the deadline, and which of the two it was.
TEST(WaylandOfferDecoding, ATransferIsReadWholeWithinItsLimitAndTime) {
    using pellory::platform::TextUnread;
    const struct {
        std::string written;
        bool closed;
        std::size_t limit;
        std::expected<std::string, TextUnread> read;
    } cases[] = {
        {"whole", true, 5, "whole"},
        {"", true, 5, ""},
        {"too long", true, 5, std::unexpected(TextUnread::tooLarge)},
        {"never ends", false, 100, std::unexpected(TextUnread::notSent)},
        {"too long and never ends", false, 5, std::unexpected(TextUnread::tooLarge)},
    };
    for (const auto& each : cases) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        ASSERT_EQ(::write(fds[1], each.written.data(), each.written.size()), static_cast<ssize_t>(each.written.size()));
        if (each.closed) ::close(fds[1]);
        EXPECT_EQ(pellory::platform::wayland::readTransfer(fds[0], each.limit, std::chrono::steady_clock::now() + 50ms),
                  each.read)
            << each.written;
        ::close(fds[0]);
        if (!each.closed) ::close(fds[1]);
    }
}
