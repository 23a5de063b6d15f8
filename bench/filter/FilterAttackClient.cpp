// PelloryFilterAttackClient: the two clients of bench/filter-attack that the filter admits, built
// with the identity the filter test host serves.
//
//   PelloryFilterAttackClient latency SOCKET SECONDS
//     asks for the hello every 10 ms over one connection and prints the answer times.
//   PelloryFilterAttackClient pipeline SOCKET COUNT SECONDS
//     sends COUNT requests in one go, reads none of the replies, and holds the connection.
//   PelloryFilterAttackClient hold SOCKET COUNT SECONDS
//     keeps COUNT admitted connections that ask nothing after their first hello, opening again
//     each one the filter closes.
//   PelloryFilterAttackClient slow SOCKET COUNT SECONDS
//     opens COUNT connections that each ask for every flow since the start and read the reply a
//     byte every 5 s.
//   PelloryFilterAttackClient loop SOCKET THREADS SECONDS
//     connects and closes again as fast as THREADS threads can, and prints how many connections
//     were made.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
    std::string firstFailure;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        const auto start = Clock::now();
        const auto reply = client.call(hello, std::chrono::seconds(5));
        const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (reply)
            times.push_back(took);
        else if (failed++ == 0)
            firstFailure = reply.error().description;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (times.empty()) {
        std::printf("no answer in %d calls\n", failed);
        return 1;
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double share) { return times[std::min(times.size() - 1, std::size_t(share * times.size()))]; };
    if (failed > 0) std::printf("the first failure: %s ", firstFailure.c_str());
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

// An admitted connection, or -1; `receiveBuffer` above zero shrinks the socket's.
int admitted(const char* socket, int receiveBuffer = 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket, sizeof address.sun_path - 1);
    char greeting = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::recv(fd, &greeting, 1, 0) != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send(int fd, const std::string& request) {
    const std::string framed = platform::frameRecord(request).value();
    return ::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(framed.size());
}

// Reads one whole reply; false when the connection ended first.
bool receive(int fd) {
    platform::RecordReader reader(net::NetFilterIdentity::maximumReplySize);
    char chunk[16 * 1024];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0 || !reader.feed(std::string_view(chunk, static_cast<std::size_t>(n)))) return false;
        if (reader.next()) return true;
    }
}

bool closedByFilter(int fd) {
    pollfd ready{fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&ready, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

int hold(const char* socket, int count, int seconds) {
    const std::string hello = net::encode(net::NetFilterRequest{});
    std::vector<int> held(static_cast<std::size_t>(count), -1);
    int opened = 0;
    int reopened = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    bool first = true;
    while (Clock::now() < end) {
        for (int& fd : held) {
            if (fd >= 0 && !closedByFilter(fd)) continue;
            if (fd >= 0) ::close(fd);
            fd = admitted(socket);
            if (fd >= 0 && (!send(fd, hello) || !receive(fd))) {
                ::close(fd);
                fd = -1;
            }
            if (fd >= 0) ++(first ? opened : reopened);
        }
        if (first) {
            std::printf("held %d of %d; ", opened, count);
            std::fflush(stdout);
            first = false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("%d opened again\n", reopened);
    for (const int fd : held)
        if (fd >= 0) ::close(fd);
    return 0;
}

int slow(const char* socket, int count, int seconds) {
    const std::string everything = net::encode(net::NetFilterRequest{net::NetFilterCall::flowsSinceToken, 0});
    std::vector<int> readers;
    for (int i = 0; i < count; ++i) {
        const int fd = admitted(socket, 4096);
        if (fd < 0) continue;
        if (send(fd, everything))
            readers.push_back(fd);
        else
            ::close(fd);
    }
    std::printf("%zu of %d slow readers asked; ", readers.size(), count);
    std::fflush(stdout);
    std::size_t read = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        for (const int fd : readers) {
            char byte = 0;
            if (::recv(fd, &byte, 1, MSG_DONTWAIT) == 1) ++read;
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
    }
    std::printf("%zu bytes read\n", read);
    for (const int fd : readers) ::close(fd);
    return 0;
}

int loop(const char* socket, int threads, int seconds) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket, sizeof address.sun_path - 1);
    std::atomic<long> made = 0;
    std::atomic<long> failed = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::jthread> loops;
    for (int i = 0; i < threads; ++i)
        loops.emplace_back([&] {
            while (Clock::now() < end) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0) continue;
                ++(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? made : failed);
                ::close(fd);
            }
        });
    loops.clear();
    std::printf("%ld connections made, %ld failed\n", made.load(), failed.load());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "latency" && argc == 4 && number(argv[3]) > 0) return latency(argv[2], number(argv[3]));
    if (mode == "pipeline" && argc == 5 && number(argv[3]) > 0 && number(argv[4]) > 0)
        return pipeline(argv[2], number(argv[3]), number(argv[4]));
    if (mode == "hold" && argc == 5 && number(argv[3]) > 0 && number(argv[4]) > 0)
        return hold(argv[2], number(argv[3]), number(argv[4]));
    if (mode == "slow" && argc == 5 && number(argv[3]) > 0 && number(argv[4]) > 0)
        return slow(argv[2], number(argv[3]), number(argv[4]));
    if (mode == "loop" && argc == 5 && number(argv[3]) > 0 && number(argv[4]) > 0)
        return loop(argv[2], number(argv[3]), number(argv[4]));
    std::fprintf(stderr,
                 "Usage: PelloryFilterAttackClient latency SOCKET SECONDS, or pipeline, hold, slow or loop SOCKET COUNT "
                 "SECONDS.\n");
    return 64;
}
