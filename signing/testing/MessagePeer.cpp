// The other end of a message socket for the peer-check tests, as its own program with its own
// code, so each side's check meets a real foreign process.
//   MessagePeer serve <folder> <client digest>          answers "served <request>" until SIGTERM;
//                                                        "hang" is never answered
//   MessagePeer call <socket> <server digest> <uid> <request> [<run as uid>]
//                                                        prints the reply or the failure; run
//                                                        as root, it can first become another user
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PlatformKit/ipc/MessageClient.h"
#include "PlatformKit/ipc/MessageServer.h"
#include "signing/PeerChecks.h"

PELLORY_DECLARE_CODE_IDENTITY_FOR_TEAM("ABCDE12345", "com.veskor.pellory.message-peer", "1");

using namespace pellory;

namespace {

int serve(const std::string& folder, const std::string& clientDigest) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the server's thread starts

    platform::MessageServer::Options options;
    options.folder = folder;
    options.socketName = "peer.sock";
    options.testingFolderOwner = ::geteuid();
    options.checkClient = PeerChecks::clientsRunning({clientDigest, std::nullopt}, "the test program");
    options.onRequest = [](platform::MessageServer::ClientID, const platform::PeerProcess&, const std::string& request,
                           platform::MessageServer::Reply reply) {
        if (request != "hang") reply("served " + request);
    };
    options.onRefusal = [](const std::string& sentence) { std::fprintf(stderr, "refused: %s\n", sentence.c_str()); };
    auto server = platform::MessageServer::start(options);
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}

int call(const std::string& socket, const std::string& serverDigest, uid_t uid, const std::string& request) {
    platform::MessageClient client(
        {socket, PeerChecks::serverRunning(uid, {serverDigest, std::nullopt}, "the test program")});
    std::printf("calling\n");
    std::fflush(stdout);
    const auto reply = client.call(request, std::chrono::seconds(60));
    if (!reply) {
        std::printf("failed: %s\n", reply.error().description.c_str());
        return 1;
    }
    std::printf("reply: %s\n", reply->c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 4) return serve(argv[2], argv[3]);
    if (mode == "call" && argc == 7) {
        const auto user = static_cast<uid_t>(std::stoul(argv[6]));
        if (::setgid(user) != 0 || ::setuid(user) != 0) {
            std::fprintf(stderr, "Could not become user %u.\n", static_cast<unsigned>(user));
            return 1;
        }
        // Changing user makes the process undumpable, which would keep the leak checker out of it.
        ::prctl(PR_SET_DUMPABLE, 1);
    }
    if (mode == "call" && (argc == 6 || argc == 7))
        return call(argv[2], argv[3], static_cast<uid_t>(std::stoul(argv[4])), argv[5]);
    std::fprintf(stderr,
                 "Usage: MessagePeer serve <folder> <client digest> | call <socket> <server digest> <uid> <request>\n");
    return 2;
}
