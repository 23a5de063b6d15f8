// Loads an HTTP server with a fixed number of clients, each sending one GET per connection and
// reading the answer to the end before it connects again, as a browser fetching from a server
// that closes after each answer does:
//   PelloryWebLoad ADDRESS PORT PATH [CLIENTS [SECONDS [THREADS]]]   (32 clients, 5 s)
// ADDRESS is numeric (127.0.0.1 or ::1). Prints "requests/s bytes/s failures", where a failure is
// an answer that is not 200, or has fewer or more body bytes than its Content-Length says, or a
// connection that broke. THREADS defaults to half the cores; each drives its share of clients.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct Target {
    sockaddr_storage address{};
    socklen_t length = 0;
    std::string request;
};

struct Tally {
    std::uint64_t answered = 0;
    std::uint64_t bytes = 0;
    std::uint64_t failed = 0;
};

struct Client {
    int socket = -1;
    std::size_t sent = 0;
    std::uint64_t received = 0;
    std::string head;  // the answer's first bytes, until its head ends
    std::size_t headLength = 0;
    std::uint64_t contentLength = 0;
    bool hasLength = false;  // without one (a chunked listing), the answer ends where the server closes
    bool ok = false;
};

// Status 200 and the Content-Length, from a complete head; false while the head goes on.
bool readHead(Client& client) {
    const std::string_view text(client.head);
    const auto end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) return false;
    client.headLength = end + 4;
    client.ok = text.starts_with("HTTP/1.1 200") || text.starts_with("HTTP/1.0 200");
    std::string lower(text.substr(0, end));
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return true;
    client.hasLength = true;
    std::size_t digits = at + 17;
    while (digits < lower.size() && lower[digits] == ' ') ++digits;
    std::from_chars(lower.data() + digits, lower.data() + lower.size(), client.contentLength);
    return true;
}

void openClient(const Target& target, Client& client, int poller) {
    client = Client{};
    client.socket = ::socket(target.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (client.socket < 0) {
        std::perror("socket");
        std::exit(1);
    }
    const int on = 1;
    ::setsockopt(client.socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(client.socket, reinterpret_cast<const sockaddr*>(&target.address), target.length) != 0 &&
        errno != EINPROGRESS) {
        std::perror("connect");
        std::exit(1);
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    event.data.ptr = &client;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, client.socket, &event);
}

// One thread's share of the clients until `stop`; counts the answers that end while `counting`.
Tally drive(const Target& target, int clients, const std::atomic<bool>& stop, const std::atomic<bool>& counting) {
    Tally tally;
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<Client> all(static_cast<std::size_t>(clients));
    for (Client& client : all) openClient(target, client, poller);
    std::vector<char> sink(1 << 20);
    std::vector<epoll_event> events(all.size());
    while (!stop.load(std::memory_order_relaxed)) {
        const int ready = ::epoll_wait(poller, events.data(), static_cast<int>(events.size()), 100);
        for (int i = 0; i < ready; ++i) {
            Client& client = *static_cast<Client*>(events[static_cast<std::size_t>(i)].data.ptr);
            bool done = false;
            bool broken = (events[static_cast<std::size_t>(i)].events & EPOLLERR) != 0;
            if (!broken && client.sent < target.request.size() &&
                (events[static_cast<std::size_t>(i)].events & EPOLLOUT)) {
                const ssize_t sent = ::send(client.socket, target.request.data() + client.sent,
                                            target.request.size() - client.sent, MSG_NOSIGNAL);
                if (sent > 0)
                    client.sent += static_cast<std::size_t>(sent);
                else if (errno != EAGAIN)
                    broken = true;
                if (client.sent == target.request.size()) {
                    epoll_event event{};
                    event.events = EPOLLIN | EPOLLRDHUP;
                    event.data.ptr = &client;
                    ::epoll_ctl(poller, EPOLL_CTL_MOD, client.socket, &event);
                }
            }
            while (!broken && !done) {
                const ssize_t got = ::recv(client.socket, sink.data(), sink.size(), 0);
                if (got > 0) {
                    if (client.headLength == 0) {
                        client.head.append(sink.data(), std::min<std::size_t>(static_cast<std::size_t>(got), 4096));
                        readHead(client);
                    }
                    client.received += static_cast<std::uint64_t>(got);
                    continue;
                }
                if (got == 0)
                    done = true;
                else if (errno != EAGAIN)
                    broken = true;
                break;
            }
            if (!done && !broken) continue;
            if (counting.load(std::memory_order_relaxed)) {
                const bool whole = done && client.ok && client.headLength > 0 &&
                                   (!client.hasLength || client.received - client.headLength == client.contentLength);
                if (whole) {
                    ++tally.answered;
                    tally.bytes += client.received;
                } else {
                    ++tally.failed;
                }
            }
            ::close(client.socket);
            openClient(target, client, poller);
        }
    }
    for (Client& client : all) ::close(client.socket);
    ::close(poller);
    return tally;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "Usage: PelloryWebLoad ADDRESS PORT PATH [CLIENTS [SECONDS [THREADS]]]\n");
        return 2;
    }
    const std::string host = argv[1];
    const int port = std::atoi(argv[2]);
    const int clients = argc > 4 ? std::atoi(argv[4]) : 32;
    const double seconds = argc > 5 ? std::atof(argv[5]) : 5.0;
    const int threads =
        std::clamp(argc > 6 ? std::atoi(argv[6]) : static_cast<int>(std::thread::hardware_concurrency() / 2), 1,
                   std::max(1, clients));

    Target target;
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&target.address);
        ::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        target.length = sizeof(sockaddr_in);
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&target.address);
               ::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        target.length = sizeof(sockaddr_in6);
    } else {
        std::fprintf(stderr, "%s is not a numeric address.\n", host.c_str());
        return 2;
    }
    const std::string hostHeader = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    target.request = "GET " + std::string(argv[3]) + " HTTP/1.1\r\nHost: " + hostHeader + ":" + std::to_string(port) +
                     "\r\nConnection: close\r\n\r\n";

    std::atomic<bool> stop{false};
    std::atomic<bool> counting{false};
    std::vector<Tally> tallies(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        const int share = clients / threads + (t < clients % threads ? 1 : 0);
        workers.emplace_back(
            [&, t, share] { tallies[static_cast<std::size_t>(t)] = drive(target, share, stop, counting); });
    }
    // A short warm-up first: the first connections pay for caches and the servers' first allocations.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    counting = true;
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    counting = false;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    stop = true;
    for (auto& worker : workers) worker.join();

    Tally total;
    for (const Tally& tally : tallies) {
        total.answered += tally.answered;
        total.bytes += tally.bytes;
        total.failed += tally.failed;
    }
    std::printf("%.0f %.0f %llu\n", static_cast<double>(total.answered) / elapsed,
                static_cast<double>(total.bytes) / elapsed, static_cast<unsigned long long>(total.failed));
    return 0;
}
