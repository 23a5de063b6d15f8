#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/ipc/MessageClient.h"
#include "PlatformKit/ipc/MessageServer.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "signing/PeerChecks.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::MessageClient;
using platform::MessageFailure;
using platform::MessageServer;
using platform::testing::RunningProcess;

const fs::path peerProgram = PELLORY_MESSAGE_PEER;

std::string peerDigest() { return platform::sha256OfExecutable(peerProgram).value(); }
std::string ownDigest() { return CodeIdentity::ownCDHash().value(); }
std::string ownPath() { return platform::ownExecutablePath().value().string(); }

// The peer program serving in a folder of its own until the test ends.
struct ChildServer {
    platform::testing::TemporaryHome home;
    fs::path folder = home.path() / "run";
    RunningProcess process;

    explicit ChildServer(const std::string& clientDigest)
        : process(peerProgram, {"serve", folder.string(), clientDigest}, {}) {
        EXPECT_TRUE(process.waitForOutput("ready\n")) << process.standardError();
    }
    fs::path socket() const { return folder / "peer.sock"; }
};

// A peer's program larger than any of ours (an 8 GB sparse copy, say) is refused without being
// read, so it never holds up the checks of the peers behind it; one within reach is read.
TEST(PeerMessagingTest, AProgramLargerThanAnyOfOursIsRefusedUnread) {
    const platform::testing::TemporaryHome temporary;
    const auto opened = [](const fs::path& path) {
        auto file = std::make_shared<platform::OpenedExecutable>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat facts {};
        if (file->fd >= 0 && ::fstat(file->fd, &facts) == 0) {
            file->device = facts.st_dev;
            file->inode = facts.st_ino;
            file->size = facts.st_size;
        }
        return file;
    };
    const PeerChecks::ExpectedCode code{std::string(64, '0'), std::nullopt, std::nullopt};
    const auto sparse = temporary.path() / "sparse-python";
    fs::copy_file("/proc/self/exe", sparse);
    fs::resize_file(sparse, std::uintmax_t{8} << 30);
    platform::PeerProcess peer{::geteuid(), ::getpid(), sparse, {}, opened(sparse)};
    const auto refused = PeerChecks::checkAndIdentify(peer, ::geteuid(), code, "the Pellory program");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), sparse.string() + " was refused: at 8589934592 bytes it is larger than the Pellory "
                                                 "program could be.");
    // Within reach, the program is read, and refused only for not being the one expected.
    peer = {::geteuid(), ::getpid(), "/proc/self/exe", {}, opened("/proc/self/exe")};
    const auto read = PeerChecks::checkAndIdentify(peer, ::geteuid(), code, "the Pellory program");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "/proc/self/exe was refused: it is not the Pellory program.");
}

TEST(PeerMessagingTest, AClientAcceptsOnlyTheServerItExpects) {
    ChildServer server(ownDigest());
    const std::string peer = fs::canonical(peerProgram).string();
    const auto team = std::optional<std::string>("ABCDE12345");
    const auto peerRequirement = CodeIdentity::identifierRequirement(team, "com.veskor.pellory.message-peer");
    const auto otherRequirement = CodeIdentity::identifierRequirement(team, "com.veskor.pellory");
    const uid_t us = ::geteuid();
    const std::string usName = us == 0 ? "root" : "user " + std::to_string(us);
    const struct {
        const char* name;
        uid_t uid;
        PeerChecks::ExpectedCode code;
        std::optional<std::string> refusal;
    } cases[] = {
        {"its digest", us, {peerDigest(), std::nullopt}, std::nullopt},
        {"its team and identifier", us, {std::nullopt, peerRequirement}, std::nullopt},
        {"either", us, {ownDigest(), peerRequirement}, std::nullopt},
        {"another user",
         us + 1,
         {peerDigest(), std::nullopt},
         peer + " (the message peer) was refused: it runs as " + usName + ", not as user " + std::to_string(us + 1) +
             "."},
        {"another digest", us, {ownDigest(), std::nullopt}, peer + " was refused: it is not the message peer."},
        {"another identifier",
         us,
         {std::nullopt, otherRequirement},
         peer + " was refused: it is not the message peer."},
        {"nothing to check", us, {}, peer + " (the message peer) was refused: there is nothing to check it against."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageClient client({server.socket(), PeerChecks::serverRunning(c.uid, c.code, "the message peer")});
        const auto reply = client.call("hello", 30s);
        if (c.refusal)
            EXPECT_EQ(reply.error(), (MessageFailure{MessageFailure::Kind::refused, *c.refusal}));
        else
            EXPECT_EQ(reply, "served hello");
    }
}

TEST(PeerMessagingTest, AServerRefusesAForeignClient) {
    // The peer program accepts only clients running its own code: this test program is foreign.
    ChildServer server(peerDigest());
    MessageClient client({server.socket(), PeerChecks::serverRunning(::geteuid(), {peerDigest(), {}}, "the peer")});
    EXPECT_EQ(client.call("hello", 30s).error().kind, MessageFailure::Kind::closed);
    EXPECT_TRUE(server.process.waitForError("refused: " + ownPath() + " was refused: it is not the test program.\n"))
        << server.process.standardError();
}

// An in-process server with the peer program as its client.
struct InProcessServer {
    platform::testing::TemporaryHome home;
    std::promise<void> hung;
    std::promise<MessageServer::ClientID> gone;
    std::promise<std::string> refused;
    std::atomic<int> goneCount{0}, refusedCount{0};
    std::unique_ptr<MessageServer> server;

    explicit InProcessServer(PeerChecks::ExpectedCode clients) {
        MessageServer::Options options;
        options.folder = home.path() / "run";
        options.socketName = "test.sock";
        options.testingFolderOwner = ::geteuid();
        options.checkClient = PeerChecks::clientsRunning(std::move(clients), "the message peer");
        options.onRequest = [this](MessageServer::ClientID, const platform::PeerProcess&, const std::string& request,
                                   MessageServer::Reply reply) {
            if (request == "hang")
                hung.set_value();
            else
                reply("answered " + request);
        };
        // Only the first of each is waited for.
        options.onClientGone = [this](MessageServer::ClientID id) {
            if (goneCount++ == 0) gone.set_value(id);
        };
        options.onRefusal = [this](const std::string& sentence) {
            if (refusedCount++ == 0) refused.set_value(sentence);
        };
        server = MessageServer::start(options).value();
    }
    RunningProcess call(const std::string& request, std::optional<uid_t> runAs = std::nullopt) const {
        std::vector<std::string> arguments = {"call", server->socketPath().string(), ownDigest(),
                                              std::to_string(::geteuid()), request};
        if (runAs) arguments.push_back(std::to_string(*runAs));
        return RunningProcess(peerProgram, arguments, {});
    }
};

TEST(PeerMessagingTest, AChildClientIsServedWhenItRunsTheExpectedCodeAndRefusedOtherwise) {
    {
        InProcessServer accepting({peerDigest(), std::nullopt});
        auto child = accepting.call("status");
        EXPECT_TRUE(child.waitForOutput("reply: answered status\n")) << child.standardOutput();
        EXPECT_EQ(child.waitForExit(), (RunningProcess::Exit{0, std::nullopt}));
    }
    {
        InProcessServer refusing({ownDigest(), std::nullopt});
        auto child = refusing.call("status");
        EXPECT_TRUE(child.waitForOutput("failed: The server closed the connection before it answered.\n"))
            << child.standardOutput();
        EXPECT_EQ(refusing.refused.get_future().get(),
                  fs::canonical(peerProgram).string() + " was refused: it is not the message peer.");
    }
}

TEST(PeerMessagingTest, AClientProcessThatDiesMidCallIsForgotten) {
    InProcessServer server({peerDigest(), std::nullopt});
    auto child = server.call("hang");
    server.hung.get_future().get();
    EXPECT_EQ(server.server->clientCount(), 1u);
    child.signal(SIGKILL);
    EXPECT_GT(server.gone.get_future().get(), 0u);
    EXPECT_EQ(server.server->clientCount(), 0u);
    auto next = server.call("again");
    EXPECT_TRUE(next.waitForOutput("reply: answered again\n")) << next.standardOutput();
}

// As the program meets the helper: an unprivileged client cannot read a root server's /proc entry,
// and checks the server's code through the descriptor the server hands it instead.
TEST(PeerMessagingTest, AnUnprivilegedClientChecksARootServersCode) {
    if (::geteuid() != 0) GTEST_SKIP() << "Needs root, to be a root server to another user.";
    InProcessServer server({peerDigest(), std::nullopt});
    // The other user must reach the socket through the test's private folder.
    fs::permissions(server.home.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    constexpr uid_t nobody = 65534;
    auto child = server.call("status", nobody);
    EXPECT_TRUE(child.waitForOutput("reply: answered status\n")) << child.standardOutput() << child.standardError();
    EXPECT_EQ(child.waitForExit(), (RunningProcess::Exit{0, std::nullopt})) << child.standardError();
}

}  // namespace
}  // namespace pellory
