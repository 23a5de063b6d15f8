// PelloryFilterAttackClient: the two clients of bench/filter-attack that the filter admits, built
// with the identity the filter test host serves.
//
//   PelloryFilterAttackClient latency SOCKET SECONDS
//     asks for the hello every 10 ms over one connection and prints the answer times.
//   PelloryFilterAttackClient pipeline SOCKET COUNT SECONDS
//     sends COUNT requests in one go, reads none of the replies, and holds the connection.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "PlatformKit/codeidentity/EmbeddedIdentity.h"
#include "PlatformKit/ipc/MessageClient.h"
#include "PlatformKit/ipc/RecordFraming.h"
#include "netshared/NetFilterCall.h"

PELLORY_DECLARE_CODE_IDENTITY_FOR_TEAM("TESTTEAM01", "com.veskor.pellory", "1");

using namespace pellory;
using Clock = std::chrono::steady_clock;

namespace {

int number(const char* text) {
    int value = 0;
    const std::string_view view(text);
    if (std::from_chars(view.data(), view.data() + view.size(), value).ec != std::errc{} || value <= 0) return -1;
    return value;
}

int latency(const char* socket, int seconds) {
    platform::MessageClient client({socket, nullptr, net::NetFilterIdentity::maximumReplySize});
    const std::string hello = net::encode(net::NetFilterRequest{});
    std::vector<double> times;
    int failed = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        const auto start = Clock::now();
        const auto reply = client.call(hello, std::chrono::seconds(5));
        const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (reply)
            times.push_back(took);
        else
            ++failed;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (times.empty()) {
        std::printf("no answer in %d calls\n", failed);
        return 1;
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double share) { return times[std::min(times.size() - 1, std::size_t(share * times.size()))]; };
    std::printf("%zu answers, %d failed: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", times.size(), failed, at(0.5),
                at(0.99), times.back());
    return failed == 0 ? 0 : 1;
}

int pipeline(const char* socket, int count, int seconds) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket, sizeof address.sun_path - 1);
    char greeting = 0;
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::recv(fd, &greeting, 1, 0) != 1) {
        std::printf("the pipeline client was not admitted\n");
        return 1;
    }
    std::string batch;
    const std::string record = platform::frameRecord(net::encode(net::NetFilterRequest{})).value();
    for (int i = 0; i < count; ++i) batch += record;
    // What the socket takes; the rest stays unsent, as the server reads no more of a client that
    // does not take its replies.
    std::size_t sent = 0;
    while (sent < batch.size()) {
        const ssize_t n = ::send(fd, batch.data() + sent, batch.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::printf("pipelined %zu of %zu bytes\n", sent, batch.size());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    ::close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "latency" && argc == 4 && number(argv[3]) > 0) return latency(argv[2], number(argv[3]));
    if (mode == "pipeline" && argc == 5 && number(argv[3]) > 0 && number(argv[4]) > 0)
        return pipeline(argv[2], number(argv[3]), number(argv[4]));
    std::fprintf(stderr,
                 "Usage: PelloryFilterAttackClient latency SOCKET SECONDS, or pipeline SOCKET COUNT SECONDS.\n");
    return 64;
}
