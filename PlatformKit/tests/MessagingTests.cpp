#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/ipc/MessageClient.h"
#include "PlatformKit/ipc/MessageServer.h"
#include "PlatformKit/ipc/RecordFraming.h"
#include "PlatformKit/ipc/ServiceManagerSocket.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::platform {
namespace {

using namespace std::chrono_literals;
using testing::TemporaryHome;
namespace fs = std::filesystem;

std::string header(std::uint32_t length) {
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

TEST(RecordFramingTest, RecordsComeBackWholeHoweverTheBytesArrive) {
    const std::vector<std::string> payloads = {"{\"a\":1}", "", std::string(300, 'x'), std::string("\0\1\2", 3)};
    std::string stream;
    for (const auto& payload : payloads) stream += frameRecord(payload).value();
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{5}, stream.size()}) {
        RecordReader reader;
        std::vector<std::string> got;
        for (std::size_t offset = 0; offset < stream.size(); offset += chunk) {
            ASSERT_TRUE(reader.feed(std::string_view(stream).substr(offset, chunk)));
            while (auto record = reader.next()) got.push_back(*record);
        }
        EXPECT_EQ(got, payloads) << chunk;
        EXPECT_TRUE(reader.finish());
    }
}

TEST(RecordFramingTest, SizesAboveTheBoundAndCutStreamsAreRefused) {
    EXPECT_TRUE(frameRecord(std::string(16, 'x'), 16));
    EXPECT_EQ(
        frameRecord(std::string(17, 'x'), 16).error(),
        (FramingError{FramingError::Kind::oversize, "A message of 17 bytes is larger than the 16 bytes allowed."}));

    // The header alone gives the size away: nothing of the body is waited for.
    RecordReader oversize(16);
    EXPECT_EQ(oversize.feed(header(0xFFFFFFFF)).error().kind, FramingError::Kind::oversize);
    EXPECT_TRUE(oversize.failed());
    EXPECT_FALSE(oversize.feed(frameRecord("ok").value()));
    EXPECT_EQ(oversize.next(), std::nullopt);

    const struct {
        std::string bytes;
        std::string description;
    } cut[] = {
        {header(5).substr(0, 2), "The connection closed 2 bytes into a message that was not complete."},
        {header(5) + "abc", "The connection closed 7 bytes into a message that was not complete."},
        {frameRecord("one").value() + header(1), "The connection closed 4 bytes into a message that was not complete."},
    };
    for (const auto& c : cut) {
        RecordReader reader;
        ASSERT_TRUE(reader.feed(c.bytes));
        EXPECT_EQ(reader.finish().error(), (FramingError{FramingError::Kind::truncated, c.description}));
    }
}

// A server in a private folder that this user owns, as tests run without root.
struct Fixture {
    TemporaryHome home;
    fs::path folder = home.path() / "run";

    MessageServer::Options options() const {
        MessageServer::Options options;
        options.folder = folder;
        options.socketName = "test.sock";
        options.testingFolderOwner = ::geteuid();
        return options;
    }
    MessageClient::Options clientOptions(std::size_t maximum = defaultMaximumRecordSize) const {
        return {folder / "test.sock", nullptr, maximum};
    }
};

MessageServer::Options echoing(MessageServer::Options options) {
    options.onRequest = [](MessageServer::ClientID, const PeerProcess&, std::string request,
                           MessageServer::Reply reply) { reply("echo " + request); };
    return options;
}

TEST(MessagingTest, CallsAreAnsweredOverOneCheckedConnection) {
    Fixture fixture;
    std::mutex mutex;
    std::vector<PeerProcess> seenByServer;
    auto options = fixture.options();
    options.checkClient = [&](const PeerProcess& peer) -> std::expected<void, std::string> {
        std::lock_guard lock(mutex);
        seenByServer.push_back(peer);
        return {};
    };
    auto server = MessageServer::start(echoing(options)).value();
    EXPECT_EQ(server->socketPath(), fixture.folder / "test.sock");
    struct stat info {};
    ASSERT_EQ(::stat(fixture.folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);

    std::vector<PeerProcess> seenByClient;
    auto clientOptions = fixture.clientOptions();
    clientOptions.checkServer = [&](const PeerProcess& peer) -> std::expected<void, std::string> {
        seenByClient.push_back(peer);
        return {};
    };
    MessageClient client(clientOptions);
    EXPECT_FALSE(client.isConnected());
    for (const std::string& request : std::vector<std::string>{"hello", "status", std::string(40'000, 's')})
        EXPECT_EQ(client.call(request, 5s), "echo " + request);
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(server->clientCount(), 1u);

    // Each end sees this process: its user, pid and executable (its groups are checked with the
    // code identity).
    const auto isUs = [](const PeerProcess& peer) {
        return peer.uid == ::geteuid() && peer.pid == ::getpid() && peer.executable == *ownExecutablePath() &&
               std::ranges::find(peer.groups, ::getegid()) != peer.groups.end();
    };
    ASSERT_EQ(seenByClient.size(), 1u);
    EXPECT_TRUE(isUs(seenByClient[0]));
    std::lock_guard lock(mutex);
    ASSERT_EQ(seenByServer.size(), 1u);
    EXPECT_TRUE(isUs(seenByServer[0]));
}

TEST(MessagingTest, TheSocketFolderMustBeOwnedAndClosedToOthers) {
    Fixture fixture;
    const struct {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        std::optional<uid_t> owner;  // the fixture's user when not given
        std::string error;
    } cases[] = {
        {"writable by others",
         [](const fs::path& f) {
             fs::create_directory(f);
             ::chmod(f.c_str(), 0777);
         },
         {},
         "can be changed by other users, so nothing listens there."},
        {"writable by its group",
         [](const fs::path& f) {
             fs::create_directory(f);
             ::chmod(f.c_str(), 0775);
         },
         {},
         "can be changed by other users, so nothing listens there."},
        {"another owner", [](const fs::path& f) { fs::create_directory(f); }, ::geteuid() + 1,
         "belongs to " + (::geteuid() == 0 ? std::string("root") : "user " + std::to_string(::geteuid())) +
             ", not to user " + std::to_string(::geteuid() + 1) + ", so nothing listens there."},
        {"a file", [](const fs::path& f) { testing::writeFixtureFile(f, "x"); }, {}, "is not a folder."},
        {"a link to a folder",
         [](const fs::path& f) {
             fs::create_directory(f.string() + "-real");
             fs::create_directory_symlink(f.string() + "-real", f);
         },
         {},
         "is not a folder."},
        {"a file in the socket's place",
         [](const fs::path& f) {
             fs::create_directory(f);
             ::chmod(f.c_str(), 0755);
             testing::writeFixtureFile(f / "test.sock", "x");
         },
         {},
         "/test.sock is in the way of the socket."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = fixture.home.path() / c.name;
        c.prepare(folder);
        auto options = fixture.options();
        options.folder = folder;
        if (c.owner) options.testingFolderOwner = c.owner;
        auto server = MessageServer::start(options);
        ASSERT_FALSE(server);
        EXPECT_TRUE(server.error().starts_with(c.error.starts_with("/") ? folder.string()
                                                                        : "The socket folder " + folder.string()))
            << server.error();
        EXPECT_TRUE(server.error().ends_with(c.error)) << server.error();
    }
}

TEST(MessagingTest, ALeftoverSocketIsReplacedButALiveServerIsNot) {
    Fixture fixture;
    {
        auto first = MessageServer::start(echoing(fixture.options())).value();
        auto second = MessageServer::start(echoing(fixture.options()));
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(),
                  "Another server is already listening at " + (fixture.folder / "test.sock").string() + ".");
    }
    EXPECT_FALSE(fs::exists(fixture.folder / "test.sock"));
    // A socket nobody listens on, as a crashed server leaves it.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (fixture.folder / "test.sock").string();
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    auto server = MessageServer::start(echoing(fixture.options())).value();
    MessageClient client(fixture.clientOptions());
    EXPECT_EQ(client.call("hi", 5s), "echo hi");
}

// A socket made as the service manager makes it: bound at `path`, listening when asked.
int boundSocket(const fs::path& path, int type, bool listening) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    std::memcpy(address.sun_path, text.data(), text.size());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << text;
    if (listening) {
        EXPECT_EQ(::listen(fd, 4), 0);
    }
    return fd;
}

// The service manager's socket is served as it is and outlives the server; one that is not what
// the server would have made is refused, and nothing listens.
TEST(MessagingTest, AHandedListeningSocketIsServedAndLeftInPlaceAndAnyOtherIsRefused) {
    Fixture fixture;
    fs::create_directory(fixture.folder);
    fs::permissions(fixture.folder, fs::perms::owner_all);
    const auto path = fixture.folder / "test.sock";
    {
        auto options = echoing(fixture.options());
        options.listeningSocket = boundSocket(path, SOCK_STREAM, true);
        auto server = MessageServer::start(options);
        ASSERT_TRUE(server) << server.error();
        MessageClient client(fixture.clientOptions());
        EXPECT_EQ(client.call("hi", 5s), "echo hi");
    }
    EXPECT_TRUE(fs::is_socket(path));
    fs::remove(path);

    const auto refusal = [&](std::string_view what) {
        return fmt::format(
            "The socket the service manager handed over {}, so nothing listens on it; it should be a Unix-domain "
            "stream socket listening at {}.",
            what, path.string());
    };
    const auto elsewhere = fixture.folder / "other.sock";
    const struct {
        const char* name;
        std::function<int()> make;
        std::string error;
    } cases[] = {
        {"not listening", [&] { return boundSocket(path, SOCK_STREAM, false); }, refusal("is not listening")},
        {"datagrams", [&] { return boundSocket(path, SOCK_DGRAM, false); }, refusal("is not a stream socket")},
        {"another path", [&] { return boundSocket(elsewhere, SOCK_STREAM, true); },
         refusal("listens at " + elsewhere.string())},
        {"a pipe",
         [] {
             int ends[2];
             EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
             ::close(ends[1]);
             return ends[0];
         },
         refusal("is not a socket")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = echoing(fixture.options());
        options.listeningSocket = c.make();
        auto server = MessageServer::start(options);
        ASSERT_FALSE(server);
        EXPECT_EQ(server.error(), c.error);
        fs::remove(path);
        fs::remove(elsewhere);
    }
}

// Only sockets meant for this very process are taken, exactly one of them, and the service
// manager's variables never reach a child.
TEST(ServiceManagerSocketTest, OnlyOneSocketMeantForThisProcessIsTaken) {
    const auto own = std::to_string(::getpid());
    const struct {
        const char* name;
        std::optional<std::string> pid, count;
        std::expected<std::optional<int>, std::string> expected;
    } cases[] = {
        {"started by hand", std::nullopt, std::nullopt, std::nullopt},
        {"meant for the process that started this one", std::to_string(::getppid()), "1", std::nullopt},
        {"no count", own, std::nullopt, std::nullopt},
        {"two sockets", own, "2",
         std::unexpected("The service manager handed over 2 sockets where one was expected; its socket unit should "
                         "listen on exactly one.")},
        {"a count that is no number", own, "one",
         std::unexpected("The service manager handed over \"one\" sockets where one was expected; its socket unit "
                         "should listen on exactly one.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pid) ::setenv("LISTEN_PID", c.pid->c_str(), 1);
        if (c.count) ::setenv("LISTEN_FDS", c.count->c_str(), 1);
        ::setenv("LISTEN_FDNAMES", "fanhelper", 1);
        EXPECT_EQ(takeServiceManagerSocket(), c.expected);
        EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
        EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
        EXPECT_EQ(std::getenv("LISTEN_FDNAMES"), nullptr);
    }
}

TEST(MessagingTest, EachSideRefusesAPeerItsCheckTurnsAway) {
    Fixture fixture;
    std::promise<std::string> refusal;
    auto options = echoing(fixture.options());
    options.checkClient = [](const PeerProcess&) -> std::expected<void, std::string> {
        return std::unexpected("The client is not the program.");
    };
    options.onRefusal = [&](const std::string& sentence) { refusal.set_value(sentence); };
    auto server = MessageServer::start(options).value();
    MessageClient refusedByServer(fixture.clientOptions());
    EXPECT_EQ(refusedByServer.call("hi", 5s).error(),
              (MessageFailure{MessageFailure::Kind::closed, "The server closed the connection before it answered."}));
    EXPECT_EQ(refusal.get_future().get(), "The client is not the program.");
    EXPECT_EQ(server->clientCount(), 0u);
}

TEST(MessagingTest, AClientRefusesAServerItsCheckTurnsAwayBeforeSendingAnything) {
    Fixture fixture;
    std::atomic<int> requests{0};
    auto options = fixture.options();
    options.onRequest = [&](MessageServer::ClientID, const PeerProcess&, std::string, MessageServer::Reply reply) {
        ++requests;
        reply("answer");
    };
    auto server = MessageServer::start(options).value();
    auto clientOptions = fixture.clientOptions();
    clientOptions.checkServer = [](const PeerProcess& peer) -> std::expected<void, std::string> {
        if (peer.uid == 12345) return {};
        return std::unexpected("The server is not run by user 12345.");
    };
    MessageClient client(clientOptions);
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(client.call("secret", 5s).error(),
                  (MessageFailure{MessageFailure::Kind::refused, "The server is not run by user 12345."}));
    EXPECT_FALSE(client.isConnected());
    // The server saw connections but never a request.
    MessageClient other(fixture.clientOptions());
    EXPECT_EQ(other.call("plain", 5s), "answer");
    EXPECT_EQ(requests.load(), 1);
}

// The server takes the request and never answers; the client's deadline runs on the manual clock.
struct SilentServer {
    Fixture fixture;
    std::mutex mutex;
    std::promise<void> asked;
    std::vector<MessageServer::Reply> replies;
    std::unique_ptr<MessageServer> server;

    SilentServer() {
        auto options = fixture.options();
        options.onRequest = [this](MessageServer::ClientID, const PeerProcess&, std::string,
                                   MessageServer::Reply reply) {
            std::lock_guard lock(mutex);
            replies.push_back(std::move(reply));
            asked.set_value();
        };
        server = MessageServer::start(options).value();
    }
};

TEST(MessagingTest, AServerThatNeverAnswersEndsTheCallAtItsDeadlineOrWhenCancelled) {
    const struct {
        const char* name;
        std::function<void(ManualMainLoop&, MessageClient&, MessageCancellation&)> end;
        MessageFailure::Kind kind;
    } cases[] = {
        {"deadline", [](ManualMainLoop& loop, MessageClient&, MessageCancellation&) { loop.advance(5s); },
         MessageFailure::Kind::timedOut},
        {"cancelled", [](ManualMainLoop&, MessageClient&, MessageCancellation& c) { c.cancel(); },
         MessageFailure::Kind::cancelled},
        {"invalidated", [](ManualMainLoop&, MessageClient& client, MessageCancellation&) { client.invalidate(); },
         MessageFailure::Kind::invalidated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualMainLoop loop;
        SilentServer silent;
        MessageClient client(silent.fixture.clientOptions());
        MessageCancellation cancellation;
        auto result = std::async(std::launch::async, [&] { return client.call("status", 5s, &cancellation); });
        silent.asked.get_future().get();
        // Short of the deadline nothing ends it.
        loop.advance(4900ms);
        EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
        c.end(loop, client, cancellation);
        const auto failure = result.get();
        ASSERT_FALSE(failure);
        EXPECT_EQ(failure.error().kind, c.kind) << failure.error().description;
        EXPECT_FALSE(client.isConnected());
        EXPECT_EQ(loop.clock().pendingCount(), 0u);  // the deadline went with the call
    }
}

TEST(MessagingTest, RepliesThatBreakTheFramingFailTheCall) {
    Fixture fixture;
    auto options = fixture.options();
    options.onRequest = [](MessageServer::ClientID, const PeerProcess&, std::string request,
                           MessageServer::Reply reply) { reply(std::string(std::stoul(request), 'r')); };
    auto server = MessageServer::start(options).value();
    MessageClient client(fixture.clientOptions(1000));
    EXPECT_EQ(client.call("1000", 5s).value().size(), 1000u);
    const auto tooLarge = client.call("1001", 5s);
    EXPECT_EQ(tooLarge.error(), (MessageFailure{MessageFailure::Kind::malformed,
                                                "A message of 1001 bytes is larger than the 1000 bytes allowed."}));
    EXPECT_EQ(client.call(std::string(1001, '1'), 5s).error().kind, MessageFailure::Kind::malformed);
    EXPECT_EQ(client.call("10", 5s), std::string(10, 'r'));
}

TEST(MessagingTest, TheServerDropsAClientWhoseRequestIsTooLarge) {
    Fixture fixture;
    std::promise<std::string> refusal;
    auto options = fixture.options();
    options.onRequest = [](MessageServer::ClientID, const PeerProcess&, std::string request,
                           MessageServer::Reply reply) { reply(std::to_string(request.size())); };
    options.maximumRecordSize = 100;
    options.onRefusal = [&](const std::string& sentence) { refusal.set_value(sentence); };
    auto server = MessageServer::start(options).value();
    MessageClient client(fixture.clientOptions());
    EXPECT_EQ(client.call(std::string(101, 'x'), 5s).error().kind, MessageFailure::Kind::closed);
    EXPECT_EQ(refusal.get_future().get(),
              "A client was dropped: A message of 101 bytes is larger than the 100 bytes allowed.");
    EXPECT_EQ(client.call(std::string(100, 'x'), 5s), "100");
}

// A listening socket the test answers by hand, for replies no server of ours would send.
struct RawServer {
    int fd = -1;
    explicit RawServer(const fs::path& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.string().size());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
    }
    ~RawServer() { ::close(fd); }
    int accept() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

TEST(MessagingTest, AReplyCutShortOrTheConnectionEndingFailsTheCall) {
    Fixture fixture;
    fs::create_directory(fixture.folder);
    const struct {
        std::string sent;
        MessageFailure failure;
    } cases[] = {
        {header(10) + "0123",
         {MessageFailure::Kind::malformed, "The connection closed 8 bytes into a message that was not complete."}},
        {"", {MessageFailure::Kind::closed, "The server closed the connection before it answered."}},
    };
    RawServer raw(fixture.folder / "test.sock");
    MessageClient client(fixture.clientOptions());
    for (const auto& c : cases) {
        auto result = std::async(std::launch::async, [&] { return client.call("status", 5s); });
        const int connection = raw.accept();
        ASSERT_GE(connection, 0);
        ASSERT_EQ(::send(connection, "P", 1, MSG_NOSIGNAL), 1);  // the greeting, without a program
        char request[64];
        ASSERT_EQ(::recv(connection, request, sizeof request, 0), 10);
        ASSERT_EQ(::send(connection, c.sent.data(), c.sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.sent.size()));
        ::close(connection);
        EXPECT_EQ(result.get().error(), c.failure);
    }
}

TEST(MessagingTest, AClientThatVanishesMidCallIsForgottenAndOthersAreStillServed) {
    Fixture fixture;
    std::promise<MessageServer::Reply> held;
    std::promise<MessageServer::ClientID> gone;
    auto options = fixture.options();
    options.onRequest = [&](MessageServer::ClientID, const PeerProcess&, std::string request,
                            MessageServer::Reply reply) {
        if (request == "hang")
            held.set_value(std::move(reply));
        else
            reply("echo " + request);
    };
    std::atomic<int> goneCount{0};
    options.onClientGone = [&](MessageServer::ClientID id) {
        if (goneCount++ == 0) gone.set_value(id);
    };
    auto server = MessageServer::start(options).value();

    auto vanishing = std::make_unique<MessageClient>(fixture.clientOptions());
    MessageCancellation cancellation;
    auto call = std::async(std::launch::async, [&] { return vanishing->call("hang", 5s, &cancellation); });
    auto reply = held.get_future().get();
    EXPECT_EQ(server->clientCount(), 1u);
    cancellation.cancel();
    EXPECT_EQ(call.get().error().kind, MessageFailure::Kind::cancelled);
    vanishing.reset();
    EXPECT_GT(gone.get_future().get(), 0u);
    EXPECT_EQ(server->clientCount(), 0u);
    // The late reply finds nobody; the server goes on.
    reply("too late");
    MessageClient next(fixture.clientOptions());
    EXPECT_EQ(next.call("again", 5s), "echo again");
}

TEST(MessagingTest, AClientReconnectsToARestartedServerAndSaysSoWhenNoneListens) {
    Fixture fixture;
    MessageClient client(fixture.clientOptions());
    const std::string path = (fixture.folder / "test.sock").string();
    {
        auto server = MessageServer::start(echoing(fixture.options())).value();
        EXPECT_EQ(client.call("one", 5s), "echo one");
    }
    EXPECT_EQ(client.call("two", 5s).error(),
              (MessageFailure{MessageFailure::Kind::unreachable, "Nothing is listening at " + path + "."}));
    auto server = MessageServer::start(echoing(fixture.options())).value();
    EXPECT_EQ(client.call("three", 5s), "echo three");
}

}  // namespace
}  // namespace pellory::platform

namespace pellory::platform {
namespace {

// A client written by hand, for what no well-behaved client does.
struct RawClient {
    int fd = -1;
    explicit RawClient(const fs::path& path, int receiveBuffer = 0) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.string().size());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~RawClient() { ::close(fd); }
    bool readable(int milliseconds = 5000) const {
        pollfd ready{fd, POLLIN, 0};
        return ::poll(&ready, 1, milliseconds) == 1;
    }
    // The greeting byte of an admitted client; false when the server closed instead.
    bool admitted() const {
        char byte = 0;
        return readable() && ::recv(fd, &byte, 1, 0) == 1;
    }
    bool closedByServer() const {
        char byte = 0;
        return readable() && ::recv(fd, &byte, 1, 0) == 0;
    }
    void send(const std::string& bytes) const {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
};

TEST(MessageServerLimitsTest, AnOversizeOrUnfinishedRequestIsRefusedAndItsConnectionFreed) {
    Fixture fixture;
    std::mutex mutex;
    std::vector<std::string> lines;
    auto options = echoing(fixture.options());
    options.requestDeadline = 50ms;
    options.onRefusal = [&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    };
    options.refusalLogInterval = 0s;
    auto server = MessageServer::start(options).value();
    const struct {
        std::string sent;
        std::string refusal;
    } cases[] = {
        {header(8 * 1024 * 1024 - 1),
         "A client was dropped: A message of 8388607 bytes is larger than the 65536 bytes allowed."},
        {header(100) + "abc", "A client was dropped because its request was still incomplete after 50 ms."},
    };
    for (const auto& c : cases) {
        RawClient client(fixture.folder / "test.sock");
        ASSERT_TRUE(client.admitted());
        client.send(c.sent);
        EXPECT_TRUE(client.closedByServer()) << c.refusal;
        std::lock_guard lock(mutex);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.refusal);
    }
    MessageClient next(fixture.clientOptions());
    EXPECT_EQ(next.call("again", 5s), "echo again");
    EXPECT_EQ(server->clientCount(), 1u);
}

TEST(MessageServerLimitsTest, AClientThatPipelinesAndNeverReadsIsNotReadFurtherAndOthersAreServed) {
    Fixture fixture;
    std::atomic<int> pipelined{0};
    auto options = fixture.options();
    options.maximumRecordSize = 1024 * 1024;
    options.onRequest = [&](MessageServer::ClientID, const PeerProcess&, std::string request,
                            MessageServer::Reply reply) {
        if (request == "a") ++pipelined;
        reply(std::string(512 * 1024, 'r'));
    };
    auto server = MessageServer::start(options).value();
    RawClient greedy(fixture.folder / "test.sock");
    ASSERT_TRUE(greedy.admitted());
    std::string requests;
    for (int i = 0; i < 1500; ++i) requests += frameRecord("a").value();
    greedy.send(requests);
    MessageClient other(fixture.clientOptions(1024 * 1024));
    EXPECT_EQ(other.call("b", 5s).value().size(), 512u * 1024);
    // The greedy client's first reply is still unsent, so nothing more of it was read.
    EXPECT_LE(pipelined.load(), 2);
    EXPECT_EQ(server->clientCount(), 2u);
}

TEST(MessageServerLimitsTest, AReplyLargerThanTheSocketBufferArrivesWholeToASlowReader) {
    Fixture fixture;
    const std::string large = [] {
        std::string text(4 * 1024 * 1024, '\0');
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
        return text;
    }();
    auto options = fixture.options();
    options.maximumRecordSize = large.size();
    options.onRequest = [&](MessageServer::ClientID, const PeerProcess&, std::string, MessageServer::Reply reply) {
        reply(large);
    };
    auto server = MessageServer::start(options).value();
    RawClient slow(fixture.folder / "test.sock", 4096);
    ASSERT_TRUE(slow.admitted());
    slow.send(frameRecord("all").value());
    std::string received;
    char chunk[1024];
    while (received.size() < large.size() + recordHeaderSize && slow.readable()) {
        const ssize_t n = ::recv(slow.fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        received.append(chunk, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(received, frameRecord(large, large.size()).value());
}

TEST(MessageServerLimitsTest, ClientsAreCappedPerUserAndRefusalsAreLoggedOnceAMinuteWithACount) {
    ManualMainLoop loop;
    Fixture fixture;
    std::mutex mutex;
    std::vector<std::string> lines;
    auto options = echoing(fixture.options());
    options.maximumClientsPerUser = 2;
    options.onRefusal = [&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    };
    auto server = MessageServer::start(options).value();
    RawClient first(fixture.folder / "test.sock");
    RawClient second(fixture.folder / "test.sock");
    ASSERT_TRUE(first.admitted());
    ASSERT_TRUE(second.admitted());
    const std::string capped =
        fmt::format("A client of {} was turned away because 2 of its clients are connected already.",
                    ::geteuid() == 0 ? std::string("root") : fmt::format("user {}", ::geteuid()));
    for (int i = 0; i < 10; ++i) {
        RawClient flood(fixture.folder / "test.sock");
        EXPECT_TRUE(flood.closedByServer());
    }
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(lines, std::vector<std::string>{capped});
    }
    loop.advance(seconds(60));
    RawClient later(fixture.folder / "test.sock");
    EXPECT_TRUE(later.closedByServer());
    std::lock_guard lock(mutex);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].starts_with(capped + " ")) << lines[1];
    EXPECT_NE(lines[1].find(" 9 more connections of "), std::string::npos) << lines[1];
}

// Spins until `done` holds, for what the server's thread does; the limit only keeps a broken test
// from hanging.
bool eventually(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    return done();
}

// Lines handed to onRefusal, waited for from the test's thread.
struct RefusalLines {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> lines;

    void take(MessageServer::Options& options) {
        options.onRefusal = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
            arrived.notify_all();
        };
    }
    // The limit only keeps a broken test from hanging.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 10s, [&] { return lines.size() >= count; });
    }
};

TEST(MessageServerLimitsTest, AFloodOfRefusedPeersWaitsOnTheChecksWhileAnAdmittedClientIsAnswered) {
    Fixture fixture;
    testing::ManualWork work({"ipc.server.checks"});
    RefusalLines refusals;
    std::atomic<bool> flooding{false};
    auto options = echoing(fixture.options());
    options.maximumClientsPerUser = 8;
    options.checkClient = [&](const PeerProcess&) -> std::expected<void, std::string> {
        if (flooding) return std::unexpected(std::string("A client was refused because it runs other code."));
        return {};
    };
    refusals.take(options);
    auto server = MessageServer::start(options).value();
    RawClient admitted(fixture.folder / "test.sock");
    ASSERT_TRUE(eventually([&] { return work.pending() == 1; }));
    ASSERT_TRUE(work.runNext("ipc.server.checks"));
    ASSERT_TRUE(admitted.admitted());

    flooding = true;
    for (int i = 0; i < 300; ++i) RawClient flood(fixture.folder / "test.sock");
    // Every flooding connection is either waiting for its check or already turned away: the cap
    // keeps the checks owed to one user, and so the wait for them, bounded.
    ASSERT_TRUE(refusals.waitFor(1));
    EXPECT_LE(work.pending(), 7u);

    // The checks held, the admitted client's request goes in and its answer comes out.
    admitted.send(frameRecord("still here").value());
    ASSERT_TRUE(admitted.readable());
    char reply[64];
    const ssize_t n = ::recv(admitted.fd, reply, sizeof reply, 0);
    EXPECT_EQ(std::string(reply, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
              frameRecord("echo still here").value());

    // Once checked, the flood is refused and leaves the count.
    work.runAll();
    EXPECT_TRUE(eventually([&] { return server->clientCount() == 1; }));
}

TEST(MessageServerLimitsTest, AHalfSentRequestIsDroppedWhenItsSecondIsUpAndNotBefore) {
    ManualMainLoop loop;
    Fixture fixture;
    RefusalLines refusals;
    auto options = echoing(fixture.options());
    refusals.take(options);
    auto server = MessageServer::start(options).value();
    const std::string request = frameRecord(std::string(60 * 1024, 'q')).value();
    // Less than the server reads at once, so all of it has been read when the client is dropped.
    const std::string half = request.substr(0, 8 * 1024);
    // The deadline is armed on the server's thread once it read the first part.
    const auto armed = [&] { return eventually([&] { return loop.clock().pendingCount() > 0; }); };

    RawClient patient(fixture.folder / "test.sock");
    ASSERT_TRUE(patient.admitted());
    patient.send(half);
    ASSERT_TRUE(armed());
    loop.advance(999ms);
    patient.send(request.substr(half.size()));
    ASSERT_TRUE(patient.readable());
    char byte = 0;
    EXPECT_EQ(::recv(patient.fd, &byte, 1, MSG_PEEK), 1) << "answered, not dropped";

    RawClient stalled(fixture.folder / "test.sock");
    ASSERT_TRUE(stalled.admitted());
    stalled.send(half);
    ASSERT_TRUE(armed());
    loop.advance(1s);
    EXPECT_TRUE(stalled.closedByServer());
    ASSERT_TRUE(refusals.waitFor(1));
    std::lock_guard lock(refusals.mutex);
    EXPECT_EQ(refusals.lines, std::vector<std::string>{"A client was dropped because its request was still "
                                                       "incomplete after 1000 ms."});
}

TEST(MessageServerLimitsTest, PipelinedRequestsAreTakenOnePerTurnWithOtherClientsServedBetween) {
    Fixture fixture;
    std::mutex mutex;
    std::vector<std::string> order;
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::promise<void> holding;
    auto options = fixture.options();
    options.onRequest = [&](MessageServer::ClientID, const PeerProcess&, std::string request,
                            MessageServer::Reply reply) {
        if (request == "gate") {
            // Holds the server's thread until both batches wait in their sockets.
            holding.set_value();
            opened.wait();
        } else {
            std::lock_guard lock(mutex);
            order.push_back(request);
        }
        reply("ok");
    };
    auto server = MessageServer::start(options).value();
    RawClient gate(fixture.folder / "test.sock");
    RawClient first(fixture.folder / "test.sock");
    RawClient second(fixture.folder / "test.sock");
    ASSERT_TRUE(gate.admitted());
    ASSERT_TRUE(first.admitted());
    ASSERT_TRUE(second.admitted());
    gate.send(frameRecord("gate").value());
    holding.get_future().wait();
    std::string batchA;
    std::string batchB;
    for (int i = 1; i <= 3; ++i) {
        batchA += frameRecord(fmt::format("a{}", i)).value();
        batchB += frameRecord(fmt::format("b{}", i)).value();
    }
    first.send(batchA);
    second.send(batchB);
    open.set_value();

    const std::string reply = frameRecord("ok").value();
    for (RawClient* client : {&first, &second}) {
        std::string received;
        char chunk[256];
        while (received.size() < 3 * reply.size() && client->readable()) {
            const ssize_t n = ::recv(client->fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            received.append(chunk, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(received, reply + reply + reply);
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(order.size(), 6u);
    for (std::size_t i = 1; i < order.size(); ++i)
        EXPECT_NE(order[i][0], order[i - 1][0]) << fmt::format("{}", fmt::join(order, " "));
}

TEST(MessageServerLimitsTest, DestroyingTheServerDoesNotWaitForACheckInProgressAndDropsItsVerdict) {
    Fixture fixture;
    std::promise<void> checking;
    std::promise<void> finish;
    std::shared_future<void> finished = finish.get_future().share();
    std::atomic<int> requests{0};
    auto options = echoing(fixture.options());
    options.label = "ipc.destroyed";
    options.checkClient = [&checking, finished](const PeerProcess&) -> std::expected<void, std::string> {
        // A check reading a large executable.
        checking.set_value();
        finished.wait();
        return {};
    };
    options.onRequest = [&](MessageServer::ClientID, const PeerProcess&, std::string, MessageServer::Reply reply) {
        ++requests;
        reply("answered");
    };
    auto server = MessageServer::start(options).value();
    const auto socket = server->socketPath();
    RawClient client(socket);
    client.send(frameRecord("early").value());
    checking.get_future().wait();

    auto destroyed = std::async(std::launch::async, [&] { server.reset(); });
    EXPECT_EQ(destroyed.wait_for(10s), std::future_status::ready) << "the destructor waited for the check";
    EXPECT_FALSE(fs::exists(socket));
    finish.set_value();
    destroyed.wait();
    // The verdict came to a server that had gone: the client was never greeted, nothing was asked.
    char byte = 0;
    EXPECT_TRUE(client.readable());
    EXPECT_LE(::recv(client.fd, &byte, 1, 0), 0);
    testing::waitForAllWork();
    EXPECT_EQ(requests.load(), 0);
}

// The users new connections count as, in the order they connect: tests run as one user.
struct ScriptedUsers {
    std::mutex mutex;
    std::vector<uid_t> users;
    std::size_t next = 0;

    void take(MessageServer::Options& options, std::vector<uid_t> script) {
        users = std::move(script);
        options.testingUserOf = [this](uid_t kernel) {
            std::lock_guard lock(mutex);
            return next < users.size() ? users[next++] : kernel;
        };
        // Root and the install's owner (1000 here) have seats of their own.
        options.hasOwnSeats = [](uid_t uid, std::span<const gid_t>) { return uid == 0 || uid == 1000; };
    }
};

// Sends one request and reads its whole reply; empty when the connection ended first.
std::string ask(const RawClient& client, const std::string& request) {
    client.send(frameRecord(request).value());
    std::string received;
    char chunk[4096];
    RecordReader reader;
    while (client.readable()) {
        const ssize_t n = ::recv(client.fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        if (!reader.feed(std::string_view(chunk, static_cast<std::size_t>(n)))) break;
        if (auto record = reader.next()) return *record;
    }
    return {};
}

TEST(MessageServerSeatsTest, ReservedUsersKeepTheirSeatsAndTheHeaviestUsersNewestConnectionMakesWay) {
    Fixture fixture;
    RefusalLines refusals;
    ScriptedUsers users;
    std::mutex mutex;
    std::vector<MessageServer::ClientID> gone;
    auto options = echoing(fixture.options());
    options.maximumClients = 4;
    options.maximumClientsPerUser = 3;
    options.refusalLogInterval = 0s;
    options.onClientGone = [&](MessageServer::ClientID id) {
        std::lock_guard lock(mutex);
        gone.push_back(id);
    };
    refusals.take(options);
    users.take(options, {1001, 1001, 1001, 1002, 1000, 0, 1003, 1003, 1002});
    auto server = MessageServer::start(options).value();
    const auto socket = fixture.folder / "test.sock";
    // User 1001 holds three of the four shared seats, user 1002 the last.
    RawClient a1(socket), a2(socket), a3(socket), b1(socket);
    for (const RawClient* client : {&a1, &a2, &a3, &b1}) ASSERT_TRUE(client->admitted());

    // The install's owner and root are served on seats of their own.
    RawClient owner(socket), root(socket);
    ASSERT_TRUE(owner.admitted());
    ASSERT_TRUE(root.admitted());
    EXPECT_EQ(ask(owner, "owner"), "echo owner");
    EXPECT_EQ(ask(root, "root"), "echo root");
    EXPECT_EQ(server->clientCount(), 6u);

    // A fresh user takes the newest seat of the user holding the most.
    RawClient c1(socket);
    ASSERT_TRUE(c1.admitted());
    EXPECT_TRUE(a3.closedByServer());
    EXPECT_EQ(ask(c1, "fresh"), "echo fresh");
    EXPECT_EQ(ask(a1, "oldest"), "echo oldest");
    ASSERT_TRUE(refusals.waitFor(1));
    {
        std::lock_guard lock(refusals.mutex);
        EXPECT_EQ(refusals.lines.back(),
                  "A client of user 1001 was dropped to make room for one of user 1003: 4 "
                  "clients are connected already and user 1001 held the most of them.");
    }
    // Two, one and one: the seats no longer swing from user to user; the newcomer is turned away.
    for (RawClient* turnedAway : {new RawClient(socket), new RawClient(socket)}) {
        EXPECT_TRUE(turnedAway->closedByServer());
        delete turnedAway;
    }
    ASSERT_TRUE(refusals.waitFor(3));
    std::lock_guard lock(refusals.mutex);
    EXPECT_EQ(refusals.lines[1], "A client was turned away because 4 clients are connected already.");
    EXPECT_EQ(refusals.lines[2], "A client was turned away because 4 clients are connected already.");
    EXPECT_EQ(server->clientCount(), 6u);
    std::lock_guard goneLock(mutex);
    EXPECT_EQ(gone.size(), 1u);
}

TEST(MessageServerSeatsTest, AClientThatAsksNothingForTheIdleDeadlineIsDroppedUnlessItIsKept) {
    ManualMainLoop loop;
    Fixture fixture;
    std::atomic<MessageServer::ClientID> kept{0};
    std::atomic<MessageServer::ClientID> lastID{0};
    auto options = fixture.options();
    options.idleDeadline = 60s;
    options.keepIdle = [&](MessageServer::ClientID id) { return id == kept.load(); };
    options.onRequest = [&](MessageServer::ClientID id, const PeerProcess&, std::string request,
                            MessageServer::Reply reply) {
        lastID = id;
        reply("echo " + request);
    };
    auto server = MessageServer::start(options).value();
    const auto socket = fixture.folder / "test.sock";
    // The one timer of the server's idle clients, set on its thread.
    const auto sweepSet = [&] { return eventually([&] { return loop.clock().pendingCount() == 1; }); };

    RawClient asking(socket);
    ASSERT_TRUE(asking.admitted());
    RawClient holding(socket);
    ASSERT_TRUE(holding.admitted());
    ASSERT_EQ(ask(holding, "hold"), "echo hold");
    kept = lastID.load();
    ASSERT_TRUE(sweepSet());

    loop.advance(59s);
    ASSERT_EQ(ask(asking, "still here"), "echo still here");
    loop.advance(1s);
    ASSERT_TRUE(sweepSet());
    loop.advance(58s);
    EXPECT_FALSE(asking.readable(0)) << "asked 118 s in, so not idle until 119 s";
    loop.advance(1s);
    EXPECT_TRUE(asking.closedByServer());
    EXPECT_TRUE(eventually([&] { return server->clientCount() == 1; }));
    EXPECT_FALSE(holding.readable(0));
    EXPECT_EQ(ask(holding, "kept"), "echo kept");
}

TEST(MessageServerSeatsTest, EachRequestIsGivenTheRoomItsUserAndTheSharedSeatsHaveLeftForUnsentBytes) {
    Fixture fixture;
    ScriptedUsers users;
    std::mutex mutex;
    std::vector<std::size_t> rooms;
    constexpr std::size_t largest = 3'000'000;
    auto options = fixture.options();
    options.maximumRecordSize = 8 * 1024 * 1024;
    options.unsentBytesPerUser = 4 * 1024 * 1024;
    options.unsentBytesShared = 6 * 1024 * 1024;
    options.minimumReplyRoom = 1024;
    options.onRequest = [&](MessageServer::ClientID, const PeerProcess&, std::string, MessageServer::Reply reply) {
        {
            std::lock_guard lock(mutex);
            rooms.push_back(reply.room());
        }
        reply(std::string(std::min(reply.room(), largest), 'r'));
    };
    users.take(options, {1001, 1001, 1002, 1002, 0});
    auto server = MessageServer::start(options).value();
    const auto socket = fixture.folder / "test.sock";
    // Readers that take nothing: each reply stays with the server, all but what the socket holds.
    std::vector<std::unique_ptr<RawClient>> readers;
    for (int i = 0; i < 5; ++i) {
        readers.push_back(std::make_unique<RawClient>(socket, 4096));
        ASSERT_TRUE(readers.back()->admitted());
        readers.back()->send(frameRecord("flows").value());
        ASSERT_TRUE(readers.back()->readable()) << "its reply is on its way";
    }
    const auto framed = [](std::size_t size) { return size + recordHeaderSize; };
    const std::size_t user = 4 * 1024 * 1024;
    const std::size_t shared = 6 * 1024 * 1024;
    const std::size_t first = user;  // cut to `largest`
    const std::size_t second = user - framed(largest);
    const std::size_t third = shared - framed(largest) - framed(second);
    std::lock_guard lock(mutex);
    EXPECT_EQ(rooms, (std::vector<std::size_t>{first, second, third, 1024, user}))
        << "root's seat has its user's room alone";
}

// One user's connect loop is turned away past its pace before anything is checked; another user,
// root, and the same user in its next second are served.
TEST(MessageServerSeatsTest, AUsersConnectionsPastItsPaceInASecondAreTurnedAwayAndNoOneElses) {
    ManualMainLoop loop;
    Fixture fixture;
    RefusalLines refusals;
    ScriptedUsers users;
    auto options = echoing(fixture.options());
    options.connectionsPerUserPerSecond = 2;
    options.refusalLogInterval = 0s;
    refusals.take(options);
    users.take(options, {1001, 1001, 1001, 1002, 0, 0, 0, 1001});
    auto server = MessageServer::start(options).value();
    const auto socket = fixture.folder / "test.sock";
    RawClient a1(socket), a2(socket), a3(socket);
    ASSERT_TRUE(a1.admitted());
    ASSERT_TRUE(a2.admitted());
    EXPECT_TRUE(a3.closedByServer());
    RawClient b1(socket), r1(socket), r2(socket), r3(socket);
    for (const RawClient* client : {&b1, &r1, &r2, &r3}) EXPECT_TRUE(client->admitted());
    loop.advance(1s);
    RawClient a4(socket);
    ASSERT_TRUE(a4.admitted());
    EXPECT_EQ(ask(a4, "later"), "echo later");
    ASSERT_TRUE(refusals.waitFor(1));
    std::lock_guard lock(refusals.mutex);
    EXPECT_EQ(refusals.lines, std::vector<std::string>{"A client of user 1001 was turned away because its user "
                                                       "connected more than 2 times within a second."});
}

// A connect loop spends the tenth's budget of connections closed at once; the server then takes no
// connection, root's included, until the tenth ends, while the clients it has are answered.
TEST(MessageServerSeatsTest, AConnectLoopSpendsATenthsBudgetAndNewcomersWaitOnlyForItsEnd) {
    ManualMainLoop loop;
    Fixture fixture;
    RefusalLines refusals;
    ScriptedUsers users;
    auto options = echoing(fixture.options());
    options.connectionsPerUserPerSecond = 1;
    options.closedAtOncePerTenth = 3;
    options.refusalLogInterval = 0s;
    refusals.take(options);
    users.take(options, {1001, 1001, 1001, 1001, 0, 1001});
    auto server = MessageServer::start(options).value();
    const auto socket = fixture.folder / "test.sock";
    RawClient first(socket);
    ASSERT_TRUE(first.admitted());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(RawClient(socket).closedByServer());
    RawClient root(socket);  // waits in the socket's queue
    EXPECT_EQ(ask(first, "still"), "echo still") << "a connected client is answered meanwhile";
    EXPECT_FALSE(root.readable(0)) << "nothing is taken until the tenth ends";
    EXPECT_EQ(server->clientCount(), 1u);
    loop.advance(100ms);
    EXPECT_TRUE(root.admitted());
    EXPECT_TRUE(RawClient(socket).closedByServer()) << "the loop's next connection is refused again";
    ASSERT_TRUE(refusals.waitFor(4));
}

// Whether a thread of this process is blocked in connect, as the kernel reports it; nullopt where
// the kernel does not say.
std::optional<bool> blockedInConnect() {
    bool told = false;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        char line[64] = {};
        const int fd = ::open((task.path() / "syscall").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t n = ::read(fd, line, sizeof line - 1);
        ::close(fd);
        if (n <= 0) continue;
        told = true;
        if (std::string_view(line).starts_with(std::to_string(SYS_connect) + " ")) return true;
    }
    return told ? std::optional(false) : std::nullopt;
}

// While a flood fills the server's short queue of connections, a client waits in line for its
// place within its deadline, rather than failing as though nothing listened.
TEST(MessageServerSeatsTest, AClientWaitsInLineForAPlaceInAFullQueueOfConnections) {
    Fixture fixture;
    fs::create_directories(fixture.folder);
    const auto socket = fixture.folder / "test.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), socket.string().size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::vector<int> flood;
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ASSERT_EQ(errno, EAGAIN);
            ::close(fd);
            break;
        }
        flood.push_back(fd);
    }
    auto call = std::async(std::launch::async, [&] { return MessageClient(fixture.clientOptions()).call("hi", 30s); });
    // The kernel's own report that the client waits, where it gives one.
    for (auto waits = blockedInConnect(); waits && !*waits; waits = blockedInConnect())
        ASSERT_NE(call.wait_for(0s), std::future_status::ready) << "the client gave up at once";
    for (std::size_t i = 0; i < flood.size(); ++i) ::close(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    ::close(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));  // the client's, in its turn
    EXPECT_EQ(call.get().error().kind, MessageFailure::Kind::closed);
    for (const int fd : flood) ::close(fd);
    ::close(listener);
}

// Requests of one user asked at the same moment share its room: each is handed what the ones
// before it have not reserved, not the whole room again.
TEST(MessageServerSeatsTest, RequestsAskedAtOnceShareTheirUsersRoom) {
    Fixture fixture;
    ScriptedUsers users;
    std::mutex mutex;
    std::vector<std::size_t> rooms;
    std::vector<MessageServer::Reply> held;
    auto options = fixture.options();
    options.maximumRecordSize = 8 * 1024 * 1024;
    options.unsentBytesPerUser = 4 * 1024 * 1024;
    options.minimumReplyRoom = 1024;
    options.onRequest = [&](MessageServer::ClientID, const PeerProcess&, std::string, MessageServer::Reply reply) {
        std::lock_guard lock(mutex);
        rooms.push_back(reply.room());
        held.push_back(std::move(reply));  // answered later, as a service reading a file does
    };
    users.take(options, {1001, 1001, 1001});
    auto server = MessageServer::start(options).value();
    const auto socket = fixture.folder / "test.sock";
    std::vector<std::unique_ptr<RawClient>> askers;
    for (int i = 0; i < 3; ++i) {
        askers.push_back(std::make_unique<RawClient>(socket, 4096));
        ASSERT_TRUE(askers.back()->admitted());
        askers.back()->send(frameRecord("flows").value());
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return rooms.size() == 3;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(rooms, (std::vector<std::size_t>{4 * 1024 * 1024, 1024, 1024}));
}

}  // namespace
}  // namespace pellory::platform
