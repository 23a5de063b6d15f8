// PelloryNetFilterTestClient: the program's flow source under another user, against the filter
// test host, for the test that such a client is given its own user's flows only; never installed.
//
//   PelloryNetFilterTestClient SOCKET UID FILTER
//
// Started as root, it pins FILTER (the test host) by digest, becomes UID (group UID, no others),
// opens one loopback connection and prints "connected PID PORT". It then reads the filter at
// SOCKET until that connection is among the flows it was given, prints "flow PID LOCALPORT
// REMOTEPORT" for each of them, "reach" with whose flows the filter said it gives, and "done", and
// exits 0; 1 with the reason when it never is.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string_view>

#include "NetKit/ExtensionFlowSource.h"
#include "PlatformKit/codeidentity/EmbeddedIdentity.h"
#include "PlatformKit/testing/LoopbackConnections.h"
#include "PlatformKit/testing/OtherUser.h"
#include "signing/CodeIdentity.h"

// The test host serves the program with this identity.
PELLORY_DECLARE_CODE_IDENTITY_FOR_TEAM("TESTTEAM01", "com.veskor.pellory", "1");

using namespace pellory;

int main(int argc, char** argv) {
    std::uint32_t uid = 0;
    const std::string_view user = argc == 4 ? argv[2] : "";
    if (argc != 4 || std::from_chars(user.data(), user.data() + user.size(), uid).ec != std::errc{} || uid == 0) {
        std::cerr << "Usage: PelloryNetFilterTestClient SOCKET UID FILTER. Give the filter's socket, a user other "
                     "than root and the filter's executable.\n";
        return 64;
    }
    net::ExtensionFlowSource::Link link;
    link.socketPath = argv[1];
    link.team = "TESTTEAM01";
    // Read while still root: the build tree need not be open to the other user.
    link.filterDigest = CodeIdentity::cdHash(argv[3]);
    link.filterUser = 0;
    if (auto became = platform::testing::becomeUser(uid, uid); !became) {
        std::cerr << became.error() << '\n';
        return 70;
    }
    auto connection = platform::testing::LoopbackConnections::open(1);
    if (!connection) {
        std::cerr << connection.error() << '\n';
        return 70;
    }
    const std::int32_t self = getpid();
    const std::uint16_t port = connection->port();
    std::cout << "connected " << self << ' ' << port << std::endl;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<net::Flow> latest;
    std::optional<std::string> failure;
    net::ExtensionFlowSource source(1, link);
    source.setOnFlows([&](std::vector<net::Flow> flows) {
        std::lock_guard lock(mutex);
        latest = std::move(flows);
        changed.notify_all();
    });
    source.setOnFailure([&](std::string why) {
        std::lock_guard lock(mutex);
        failure = std::move(why);
        changed.notify_all();
    });
    if (auto started = source.start(); !started) {
        std::cerr << started.error() << '\n';
        return 1;
    }
    std::unique_lock lock(mutex);
    const auto mine = [&](const net::Flow& flow) { return flow.pid == self && flow.remote.port == port; };
    if (!changed.wait_for(lock, std::chrono::seconds(60),
                          [&] { return failure || std::ranges::any_of(latest, mine); })) {
        std::cerr << "The filter never gave this client its own connection.\n";
        return 1;
    }
    if (failure) {
        std::cerr << *failure << '\n';
        return 1;
    }
    for (const auto& flow : latest)
        std::cout << "flow " << flow.pid << ' ' << flow.local.port << ' ' << flow.remote.port << '\n';
    const bool own = source.scope().reach() == net::FlowScope::Reach::ownUser;
    std::cout << "reach " << (own ? "ownUser" : "everyUser") << '\n';
    std::cout << "done" << std::endl;
    lock.unlock();
    source.stop();
    return 0;
}
