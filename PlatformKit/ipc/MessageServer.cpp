#include "PlatformKit/ipc/MessageServer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/RunLoop.h"
#include "PlatformKit/dispatch/WorkQueue.h"

namespace pellory::platform {
namespace {

std::string errnoText(int error) { return std::strerror(error); }

std::string ownerName(uid_t uid) { return uid == 0 ? std::string("root") : fmt::format("user {}", uid); }

std::expected<void, std::string> checkFolder(const std::filesystem::path& folder, uid_t owner) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return std::unexpected(
                fmt::format("The socket folder {} could not be examined: {}.", folder.string(), errnoText(errno)));
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return std::unexpected(
                fmt::format("The socket folder {} could not be created: {}.", folder.string(), errnoText(errno)));
        if (::lstat(folder.c_str(), &info) != 0)
            return std::unexpected(
                fmt::format("The socket folder {} could not be examined: {}.", folder.string(), errnoText(errno)));
    }
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(fmt::format("The socket folder {} is not a folder.", folder.string()));
    if (info.st_uid != owner)
        return std::unexpected(fmt::format("The socket folder {} belongs to {}, not to {}, so nothing listens there.",
                                           folder.string(), ownerName(info.st_uid), ownerName(owner)));
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return std::unexpected(fmt::format(
            "The socket folder {} can be changed by other users, so nothing listens there.", folder.string()));
    return {};
}

std::optional<sockaddr_un> socketAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.empty() || text.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, text.data(), text.size());
    return address;
}

// Makes the socket at `path`, replacing one an earlier run left, and listens on it.
std::expected<int, std::string> listenAt(const std::filesystem::path& path, const sockaddr_un& address) {
    const auto* generic = reinterpret_cast<const sockaddr*>(&address);
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode))
            return std::unexpected(fmt::format("{} is in the way of the socket.", path.string()));
        // A socket that still answers belongs to a running server; one that does not is left over.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool answered = probe >= 0 && ::connect(probe, generic, sizeof address) == 0;
        if (probe >= 0) ::close(probe);
        if (answered) return std::unexpected(fmt::format("Another server is already listening at {}.", path.string()));
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(fmt::format("The socket could not be made: {}.", errnoText(errno)));
    if (::bind(fd, generic, sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(fmt::format("The socket {} could not be bound: {}.", path.string(), errnoText(error)));
    }
    // Anyone may connect: each client is checked as it does.
    if (::chmod(path.c_str(), 0666) != 0 || ::listen(fd, 16) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return std::unexpected(fmt::format("The socket {} could not listen: {}.", path.string(), errnoText(error)));
    }
    return fd;
}

// Whether the service manager's socket is the one this server would have made: a Unix-domain
// stream socket listening at `path`. It is made non-blocking and kept from children.
std::expected<void, std::string> checkHandedSocket(int fd, const std::filesystem::path& path) {
    const auto refused = [&](std::string_view what) {
        return std::unexpected(fmt::format(
            "The socket the service manager handed over {}, so nothing listens on it; it should be a Unix-domain "
            "stream socket listening at {}.",
            what, path.string()));
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return refused("is not a socket");
    const auto option = [fd](int name) {
        int value = -1;
        socklen_t length = sizeof value;
        return ::getsockopt(fd, SOL_SOCKET, name, &value, &length) == 0 ? value : -1;
    };
    if (option(SO_DOMAIN) != AF_UNIX) return refused("is not a Unix-domain socket");
    if (option(SO_TYPE) != SOCK_STREAM) return refused("is not a stream socket");
    if (option(SO_ACCEPTCONN) != 1) return refused("is not listening");
    sockaddr_un bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return refused("has no address");
    const std::size_t room = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
    const std::string name(bound.sun_path, ::strnlen(bound.sun_path, room));
    if (name != path.string()) return refused(name.empty() ? std::string("has no path") : "listens at " + name);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return refused(fmt::format("could not be set up: {}", errnoText(errno)));
    return {};
}

}  // namespace

struct MessageServer::State : std::enable_shared_from_this<MessageServer::State> {
    struct Client {
        int fd = -1;
        uid_t uid = 0;
        bool admitted = false;   // checked and greeted
        bool ownSeat = false;    // outside the shared seats
        Duration lastAsked{};    // its last request, or its admission, on the installed clock
        bool answering = false;  // a request is with onRequest, its reply not yet given
        // The room handed with that request, held for its reply from then on: requests of one user
        // at the same moment share the room, instead of each being handed all of it.
        std::size_t reserved = 0;
        bool ended = false;      // the client sent all it will
        PeerProcess peer;
        RecordReader reader;
        Connection source;  // while its requests are read
        bool reading = false;
        std::string outgoing;
        std::size_t sent = 0;
        bool watched = false;  // in the epoll set, for its hang-up and, with a reply waiting, for room
        std::shared_ptr<Cancellable> deadline;
    };
    struct RefusalLine {
        Duration at{};
        std::size_t unlogged = 0;
    };
    // A user's connections in the second that began at `since`.
    struct Pace {
        Duration since{};
        std::size_t connections = 0;
    };

    Options options;
    std::filesystem::path socketPath;
    int listenFd = -1;
    bool madeSocket = false;  // not handed over: its path is removed at the end
    int executableFd = -1;
    int watch = -1;  // an epoll set of the clients not being read: whether they hang up or have room
    std::shared_ptr<RunLoop> loop;
    std::shared_ptr<WorkQueue> checks;
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
    Connection listenSource;
    Connection watchSource;
    // The tenth of a second the connections closed at once are counted in, and while the budget
    // is spent, the timer that takes connections again when it ends.
    Duration tenthSince{};
    std::size_t closedThisTenth = 0;
    std::shared_ptr<Cancellable> resumeListening;
    std::shared_ptr<Cancellable> idleSweep;  // while an admitted client waits to be asked
    Duration sweepDue{};

    // Touched on the loop thread only, except the count.
    std::map<ClientID, Client> clients;
    std::map<uid_t, RefusalLine> refusals;
    std::map<uid_t, Pace> paces;
    ClientID nextID = 1;
    mutable std::mutex countMutex;
    std::size_t count = 0;

    void updateCount() {
        std::lock_guard lock(countMutex);
        count = clients.size();
    }

    // A flood of refused connections makes one line a minute, not one each.
    void refuse(std::optional<uid_t> uid, const std::string& sentence) {
        if (!options.onRefusal) return;
        const auto now = clock()->uptime();
        const uid_t key = uid.value_or(static_cast<uid_t>(-1));
        const auto found = refusals.find(key);
        if (found != refusals.end() && now - found->second.at < options.refusalLogInterval) {
            ++found->second.unlogged;
            return;
        }
        std::string line = sentence;
        if (found != refusals.end() && found->second.unlogged > 0)
            line += fmt::format(" {} more connections of {} were refused since the last such line.",
                                found->second.unlogged, uid ? ownerName(*uid) : std::string("unknown users"));
        if (refusals.size() >= 1024)
            std::erase_if(refusals, [&](const auto& entry) {
                return now - entry.second.at >= options.refusalLogInterval && entry.second.unlogged == 0;
            });
        refusals.insert_or_assign(key, RefusalLine{now, 0});
        options.onRefusal(line);
    }

    // Counts the connection against its user's second, and says whether it is within the pace.
    bool withinPace(uid_t uid) {
        if (uid == 0 || options.connectionsPerUserPerSecond == SIZE_MAX) return true;
        const auto now = clock()->uptime();
        if (paces.size() >= 4096)
            std::erase_if(paces, [&](const auto& entry) { return now - entry.second.since >= std::chrono::seconds(1); });
        auto& pace = paces[uid];
        if (pace.connections == 0 || now - pace.since >= std::chrono::seconds(1)) pace = Pace{now, 0};
        return ++pace.connections <= options.connectionsPerUserPerSecond;
    }

    std::size_t clientsOf(uid_t uid) const {
        return static_cast<std::size_t>(
            std::ranges::count_if(clients, [uid](const auto& entry) { return entry.second.uid == uid; }));
    }

    std::size_t sharedSeatsTaken() const {
        return static_cast<std::size_t>(
            std::ranges::count_if(clients, [](const auto& entry) { return !entry.second.ownSeat; }));
    }

    // Once the shared seats are taken, the user holding the most of them gives up its newest
    // connection to a user holding at least two fewer, so the seats even out and never swing back.
    bool makeRoomFor(uid_t uid) {
        struct Held {
            std::size_t count = 0;
            ClientID newest = 0;
        };
        std::map<uid_t, Held> held;
        for (const auto& [id, client] : clients) {
            if (client.ownSeat) continue;
            auto& entry = held[client.uid];
            ++entry.count;
            entry.newest = std::max(entry.newest, id);
        }
        const auto heaviest = std::ranges::max_element(held, [](const auto& a, const auto& b) {
            return std::pair(a.second.count, a.second.newest) < std::pair(b.second.count, b.second.newest);
        });
        if (heaviest == held.end()) return false;
        const auto mine = held.find(uid);
        const std::size_t newcomerHolds = mine == held.end() ? 0 : mine->second.count;
        if (heaviest->second.count < newcomerHolds + 2) return false;
        drop(heaviest->second.newest, true,
             fmt::format("A client of {} was dropped to make room for one of {}: {} clients are connected already "
                         "and {} held the most of them.",
                         ownerName(heaviest->first), ownerName(uid), options.maximumClients,
                         ownerName(heaviest->first)));
        return true;
    }

    // How many reply bytes the client's user may still have waiting unsent.
    std::size_t replyRoom(const Client& asking) const {
        std::size_t ofUser = 0;
        std::size_t shared = 0;
        for (const auto& [id, client] : clients) {
            const std::size_t held = client.outgoing.size() + client.reserved;
            if (client.uid == asking.uid) ofUser += held;
            if (!client.ownSeat) shared += held;
        }
        const auto left = [](std::size_t bound, std::size_t used) { return used >= bound ? 0 : bound - used; };
        std::size_t room = left(options.unsentBytesPerUser, ofUser);
        if (!asking.ownSeat) room = std::min(room, left(options.unsentBytesShared, shared));
        return std::max(room, options.minimumReplyRoom);
    }

    // Refuses and closes a connection before anything of it is read, and counts it against this
    // tenth's budget; once that is spent, stops taking connections until the tenth ends. Says
    // whether it was spent.
    bool closeAtOnce(int fd, std::optional<uid_t> user, const std::string& sentence) {
        // Counted before the connection closes, so a client that saw it closed finds it counted.
        refuse(user, sentence);
        ::close(fd);
        if (options.closedAtOncePerTenth == SIZE_MAX) return false;
        const auto now = clock()->uptime();
        constexpr Duration tenth = std::chrono::milliseconds(100);
        if (now - tenthSince >= tenth) {
            tenthSince = now;
            closedThisTenth = 0;
        }
        if (++closedThisTenth < options.closedAtOncePerTenth) return false;
        listenSource.disconnect();
        resumeListening = loop->addTimer(tenthSince + tenth - now, false, [weak = weak_from_this()] {
            auto alive = weak.lock();
            if (!alive || alive->stopped->load()) return;
            alive->resumeListening.reset();
            alive->listen();
            alive->accept();
        });
        return true;
    }

    void listen() {
        listenSource = loop->addFileDescriptorSource(listenFd, [weak = weak_from_this()] {
            if (auto alive = weak.lock()) alive->accept();
        });
    }

    void accept() {
        if (resumeListening) return;  // the budget of this tenth is spent
        for (;;) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;  // EAGAIN: all taken; anything else: the next readiness retries
            // The kernel's record of the user costs nothing; the program is read off this thread.
            const auto uid = peerUserOfSocket(fd);
            if (!uid) {
                if (closeAtOnce(fd, std::nullopt, "A client was refused because it could not be identified.")) return;
                continue;
            }
            const uid_t user = options.testingUserOf ? options.testingUserOf(*uid) : *uid;
            if (!withinPace(user)) {
                if (closeAtOnce(fd, user,
                                fmt::format("A client of {} was turned away because its user connected more than {} "
                                            "times within a second.",
                                            ownerName(user), options.connectionsPerUserPerSecond)))
                    return;
                continue;
            }
            if (clientsOf(user) >= options.maximumClientsPerUser) {
                if (closeAtOnce(fd, user,
                                fmt::format("A client of {} was turned away because {} of its clients are connected "
                                            "already.",
                                            ownerName(user), options.maximumClientsPerUser)))
                    return;
                continue;
            }
            // Asked only of a user with room of its own left: the service may read a file to answer.
            const bool ownSeat = options.hasOwnSeats && options.hasOwnSeats(user, peerGroupsOfSocket(fd));
            if (!ownSeat && sharedSeatsTaken() >= options.maximumClients && !makeRoomFor(user)) {
                if (closeAtOnce(fd, user,
                                "A client was turned away because " + std::to_string(options.maximumClients) +
                                    " clients are connected already."))
                    return;
                continue;
            }
            const int probe = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (probe < 0) {
                ::close(fd);
                continue;
            }
            const ClientID id = nextID++;
            auto& client = clients[id];
            client.fd = fd;
            client.uid = user;
            client.ownSeat = ownSeat;
            client.reader = RecordReader(std::min(options.maximumRequestSize, options.maximumRecordSize));
            updateCount();
            checks->async([weak = weak_from_this(), stop = stopped, check = options.checkClient, id, probe] {
                std::optional<PeerProcess> peer;
                std::expected<void, std::string> verdict;
                if (!stop->load()) {
                    // Named before anything is read: the kernel's record of who connected.
                    peer = peerOfSocket(probe);
                    if (peer && check) verdict = check(*peer);
                }
                ::close(probe);
                if (stop->load()) return;
                if (auto state = weak.lock())
                    state->loop->perform([weak, id, peer = std::move(peer), verdict = std::move(verdict)]() mutable {
                        if (auto alive = weak.lock()) alive->admit(id, std::move(peer), std::move(verdict));
                    });
            });
        }
    }

    void admit(ClientID id, std::optional<PeerProcess> peer, std::expected<void, std::string> verdict) {
        auto found = clients.find(id);
        if (found == clients.end()) return;
        auto& client = found->second;
        if (!peer) {
            drop(id, false, "A client was refused because it could not be identified.");
            return;
        }
        if (!verdict) {
            drop(id, false, verdict.error());
            return;
        }
        client.lastAsked = clock()->uptime();
        if (!greet(client.fd)) {
            drop(id, false);
            return;
        }
        client.admitted = true;
        client.peer = std::move(*peer);
        listen(id, client);
    }

    // One byte carrying a descriptor of our executable, so a client that may not read our /proc
    // entry can still check our code.
    bool greet(int fd) const {
        char byte = 'P';
        iovec part{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &executableFd, sizeof executableFd);
        return ::sendmsg(fd, &message, MSG_NOSIGNAL) == 1;
    }

    enum class Wait { request, reply };

    void arm(ClientID id, Client& client, Wait wait) {
        if (client.deadline) client.deadline->cancel();
        client.deadline.reset();
        std::chrono::milliseconds after{};
        switch (wait) {
        case Wait::request: after = options.requestDeadline; break;
        case Wait::reply: after = options.stalledReplyDeadline; break;
        }
        client.deadline = loop->addTimer(after, false, [weak = weak_from_this(), id, wait] {
            if (auto state = weak.lock()) state->expired(id, wait);
        });
    }

    // The client waits for its next request. One timer serves every waiting client: it is set for
    // the earliest of their deadlines, so a client that asks every few seconds costs one wake-up a
    // deadline, not one an answer.
    void waitForRequest(const Client& client) {
        if (!options.idleDeadline) return;
        const Duration due = client.lastAsked + *options.idleDeadline;
        if (idleSweep && sweepDue <= due) return;
        if (idleSweep) idleSweep->cancel();
        sweepAt(due);
    }

    void sweepAt(Duration at) {
        sweepDue = at;
        idleSweep = loop->addTimer(std::max(Duration{}, at - clock()->uptime()), false, [weak = weak_from_this()] {
            if (auto state = weak.lock()) state->sweepIdle();
        });
    }

    void sweepIdle() {
        idleSweep.reset();
        const Duration deadline = *options.idleDeadline;
        const Duration now = clock()->uptime();
        std::vector<ClientID> idle;
        std::optional<Duration> next;
        for (auto& [id, client] : clients) {
            // A client being answered, or partway through a request, is under its own deadline.
            if (!client.admitted || !client.reading || client.reader.bufferedSize() > 0) continue;
            if (now - client.lastAsked >= deadline) {
                if (!options.keepIdle || !options.keepIdle(id)) {
                    idle.push_back(id);
                    continue;
                }
                client.lastAsked = now;
            }
            next = std::min(next.value_or(Duration::max()), client.lastAsked + deadline);
        }
        for (const ClientID id : idle) drop(id);
        if (next) sweepAt(*next);
    }

    void disarm(Client& client) {
        if (client.deadline) client.deadline->cancel();
        client.deadline.reset();
    }

    void expired(ClientID id, Wait wait) {
        auto found = clients.find(id);
        if (found == clients.end()) return;
        auto& client = found->second;
        client.deadline.reset();
        std::optional<std::string> why;
        switch (wait) {
        case Wait::request:
            why = fmt::format("A client was dropped because its request was still incomplete after {} ms.",
                              options.requestDeadline.count());
            break;
        case Wait::reply:
            why = fmt::format("A client was dropped because it took none of its reply for {} ms.",
                              options.stalledReplyDeadline.count());
            break;
        }
        drop(id, true, std::move(why));
    }

    // Reads the client's requests again: nothing is owed to it.
    void listen(ClientID id, Client& client) {
        if (client.reading) return;
        stopWatching(client);
        client.reading = true;
        client.source = loop->addFileDescriptorSource(client.fd, [weak = weak_from_this(), id] {
            if (auto state = weak.lock()) state->readable(id);
        });
        if (client.reader.bufferedSize() > 0)
            arm(id, client, Wait::request);
        else
            waitForRequest(client);
    }

    void readable(ClientID id) {
        auto found = clients.find(id);
        if (found == clients.end()) return;
        auto& client = found->second;
        const bool partBefore = client.reader.bufferedSize() > 0;
        // Enough to hold several requests, and no more than one read per turn: a client that
        // pipelines waits for its replies, and only what it sent in one read is kept.
        char buffer[16 * 1024];
        const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            if (auto fed = client.reader.feed(std::string_view(buffer, static_cast<std::size_t>(n))); !fed) {
                drop(id, true, fmt::format("A client was dropped: {}", fed.error().description));
                return;
            }
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        } else {
            client.ended = true;
        }
        if (client.ended) {
            // Requests that arrived whole are still carried out, though no one hears the replies.
            const PeerProcess peer = client.peer;
            std::vector<std::string> requests;
            while (auto record = client.reader.next()) requests.push_back(std::move(*record));
            std::optional<std::string> why;
            if (auto finished = client.reader.finish(); !finished)
                why = fmt::format("A client was dropped: {}", finished.error().description);
            drop(id, true, std::move(why));
            for (auto& request : requests)
                if (options.onRequest) options.onRequest(id, peer, std::move(request), Reply{});
            return;
        }
        if (answerNext(id, client)) return;
        // Part of a request: its deadline runs from its first byte.
        if (!partBefore && client.reader.bufferedSize() > 0) arm(id, client, Wait::request);
    }

    // Hands one whole request, if one has arrived, to onRequest; reads nothing more until its
    // reply has gone out.
    bool answerNext(ClientID id, Client& client) {
        auto request = client.reader.next();
        if (!request) return false;
        client.source.disconnect();
        client.reading = false;
        client.lastAsked = clock()->uptime();
        disarm(client);
        if (!watchFor(id, client, EPOLLRDHUP)) {
            drop(id);
            return true;
        }
        client.answering = true;
        client.reserved = replyRoom(client);
        if (options.onRequest)
            options.onRequest(
                id, client.peer, std::move(*request),
                Reply(
                    [weak = weak_from_this(), id](std::string reply) {
                        auto state = weak.lock();
                        if (!state) return;
                        state->loop->perform([weak = std::weak_ptr(state), id, reply = std::move(reply)]() mutable {
                            if (auto alive = weak.lock()) alive->send(id, std::move(reply));
                        });
                    },
                    client.reserved));
        return true;
    }

    void send(ClientID id, std::string reply) {
        auto found = clients.find(id);
        if (found == clients.end() || !found->second.answering) return;
        auto& client = found->second;
        client.answering = false;
        client.reserved = 0;
        auto framed = frameRecord(reply, options.maximumRecordSize);
        if (!framed) {
            drop(id, true, fmt::format("A reply was not sent: {}", framed.error().description));
            return;
        }
        client.outgoing = std::move(*framed);
        client.sent = 0;
        flush(id);
    }

    // Writes what the socket takes now; the rest waits for room, the whole reply kept meanwhile.
    void flush(ClientID id) {
        auto found = clients.find(id);
        if (found == clients.end() || found->second.outgoing.empty()) return;
        auto& client = found->second;
        bool progressed = false;
        while (client.sent < client.outgoing.size()) {
            const ssize_t n = ::send(client.fd, client.outgoing.data() + client.sent,
                                     client.outgoing.size() - client.sent, MSG_NOSIGNAL);
            if (n > 0) {
                client.sent += static_cast<std::size_t>(n);
                progressed = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!watchFor(id, client, EPOLLRDHUP | EPOLLOUT)) {
                    drop(id);
                    return;
                }
                // Only a client that takes nothing at all runs out of time.
                if (progressed || !client.deadline) arm(id, client, Wait::reply);
                return;
            }
            drop(id);  // the client went away
            return;
        }
        client.outgoing.clear();
        client.outgoing.shrink_to_fit();
        client.sent = 0;
        watchFor(id, client, EPOLLRDHUP);
        disarm(client);
        // The next request waits for the loop's next turn, behind the other clients.
        loop->perform([weak = weak_from_this(), id] {
            if (auto state = weak.lock()) state->resume(id);
        });
    }

    void resume(ClientID id) {
        auto found = clients.find(id);
        if (found == clients.end()) return;
        auto& client = found->second;
        if (client.answering || !client.outgoing.empty()) return;
        if (answerNext(id, client)) return;
        listen(id, client);
    }

    void watched() {
        epoll_event events[64];
        const int n = ::epoll_wait(watch, events, 64, 0);
        for (int i = 0; i < n; ++i) {
            if (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
                drop(events[i].data.u64);  // no one is left to answer
            else
                flush(events[i].data.u64);
        }
    }

    bool watchFor(ClientID id, Client& client, std::uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.u64 = id;
        if (::epoll_ctl(watch, client.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, client.fd, &event) != 0) return false;
        client.watched = true;
        return true;
    }

    void stopWatching(Client& client) {
        if (!client.watched) return;
        ::epoll_ctl(watch, EPOLL_CTL_DEL, client.fd, nullptr);
        client.watched = false;
    }

    // A refusal is counted and told after the client left the count and before its connection
    // ends: whoever hears of either finds the other done.
    void drop(ClientID id, bool tell = true, std::optional<std::string> refusal = std::nullopt) {
        auto found = clients.find(id);
        if (found == clients.end()) return;
        auto& client = found->second;
        const bool admitted = client.admitted;
        const uid_t uid = client.uid;
        const int fd = client.fd;
        client.source.disconnect();
        disarm(client);
        stopWatching(client);
        clients.erase(found);
        updateCount();
        if (clients.empty() && idleSweep) {
            idleSweep->cancel();
            idleSweep.reset();
        }
        if (refusal) refuse(uid, *refusal);
        ::close(fd);
        if (tell && admitted && options.onClientGone) options.onClientGone(id);
    }

    void closeAll() {
        stopped->store(true);
        for (auto& [id, client] : clients) {
            client.source.disconnect();
            disarm(client);
            ::close(client.fd);
        }
        clients.clear();
        updateCount();
        if (idleSweep) idleSweep->cancel();
        idleSweep.reset();
        if (resumeListening) resumeListening->cancel();
        listenSource.disconnect();
        watchSource.disconnect();
        if (watch >= 0) ::close(watch);
        watch = -1;
        if (executableFd >= 0) ::close(executableFd);
        executableFd = -1;
        if (listenFd >= 0) {
            ::close(listenFd);
            listenFd = -1;
            // A handed socket's path stays: the service manager still listens there for the next start.
            if (madeSocket) ::unlink(socketPath.c_str());
        }
    }
};

std::expected<std::unique_ptr<MessageServer>, std::string> MessageServer::start(Options options) {
    // A handed socket is the server's from here on, whether it starts or not.
    const int handed = options.listeningSocket.value_or(-1);
    const auto fail = [handed](std::string why) {
        if (handed >= 0) ::close(handed);
        return std::unexpected(std::move(why));
    };
    if (auto folder = checkFolder(options.folder, options.testingFolderOwner.value_or(0)); !folder)
        return fail(folder.error());
    auto state = std::make_shared<State>();
    state->socketPath = options.folder / options.socketName;
    state->options = std::move(options);
    const auto address = socketAddress(state->socketPath);
    if (!address) return fail(fmt::format("The socket path {} is too long.", state->socketPath.string()));

    if (handed >= 0) {
        if (auto checked = checkHandedSocket(handed, state->socketPath); !checked) return fail(checked.error());
        state->listenFd = handed;
    } else {
        auto made = listenAt(state->socketPath, *address);
        if (!made) return std::unexpected(made.error());
        state->listenFd = *made;
        state->madeSocket = true;
    }
    // From here the state closes the socket, and removes the one it made.
    state->executableFd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (state->executableFd < 0) {
        const int error = errno;
        state->closeAll();
        return std::unexpected(
            fmt::format("The server's own program could not be opened to show it to clients: {}.", errnoText(error)));
    }
    state->watch = ::epoll_create1(EPOLL_CLOEXEC);
    if (state->watch < 0) {
        const int error = errno;
        state->closeAll();
        return std::unexpected(
            fmt::format("The socket {} could not be watched: {}.", state->socketPath.string(), errnoText(error)));
    }
    state->checks = std::make_shared<WorkQueue>(state->options.label + ".checks");
    state->loop = RunLoop::spawn(state->options.label);
    state->watchSource = state->loop->addFileDescriptorSource(state->watch, [weak = std::weak_ptr(state)] {
        if (auto alive = weak.lock()) alive->watched();
    });
    // On the loop thread, which alone touches the listening source from then on.
    state->loop->perform([weak = std::weak_ptr(state)] {
        if (auto alive = weak.lock()) alive->listen();
    });
    return std::unique_ptr<MessageServer>(new MessageServer(std::move(state)));
}

MessageServer::MessageServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

MessageServer::~MessageServer() {
    state_->loop->stop();
    // The loop thread has ended: nothing else touches the clients now.
    state_->closeAll();
}

const std::filesystem::path& MessageServer::socketPath() const { return state_->socketPath; }

std::size_t MessageServer::clientCount() const {
    std::lock_guard lock(state_->countMutex);
    return state_->count;
}

}  // namespace pellory::platform
