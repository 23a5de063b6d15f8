#include "PlatformKit/ipc/MessageServer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "PlatformKit/dispatch/RunLoop.h"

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

}  // namespace

struct MessageServer::State : std::enable_shared_from_this<MessageServer::State> {
    struct Client {
        int fd = -1;
        PeerProcess peer;
        RecordReader reader;
        Connection source;
    };

    Options options;
    std::filesystem::path socketPath;
    int listenFd = -1;
    int executableFd = -1;
    std::shared_ptr<RunLoop> loop;
    Connection listenSource;

    // Touched on the loop thread only, except the count.
    std::map<ClientID, Client> clients;
    ClientID nextID = 1;
    mutable std::mutex countMutex;
    std::size_t count = 0;

    void updateCount() {
        std::lock_guard lock(countMutex);
        count = clients.size();
    }

    void refuse(const std::string& sentence) const {
        if (options.onRefusal) options.onRefusal(sentence);
    }

    void accept() {
        for (;;) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;  // EAGAIN: all taken; anything else: the next readiness retries
            if (clients.size() >= options.maximumClients) {
                ::close(fd);
                refuse("A client was turned away because " + std::to_string(options.maximumClients) +
                       " clients are connected already.");
                continue;
            }
            // Named before anything is read: the kernel's record of who connected.
            const auto peer = peerOfSocket(fd);
            if (!peer) {
                ::close(fd);
                refuse("A client was refused because it could not be identified.");
                continue;
            }
            if (options.checkClient) {
                if (auto checked = options.checkClient(*peer); !checked) {
                    ::close(fd);
                    refuse(checked.error());
                    continue;
                }
            }
            if (!greet(fd)) {
                ::close(fd);
                continue;
            }
            const ClientID id = nextID++;
            auto& client = clients[id];
            client.fd = fd;
            client.peer = *peer;
            client.reader = RecordReader(options.maximumRecordSize);
            client.source = loop->addFileDescriptorSource(fd, [weak = weak_from_this(), id] {
                if (auto state = weak.lock()) state->readable(id);
            });
            updateCount();
        }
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

    void readable(ClientID id) {
        auto found = clients.find(id);
        if (found == clients.end()) return;
        auto& client = found->second;
        char buffer[16 * 1024];
        bool ended = false;
        for (;;) {
            const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                if (auto fed = client.reader.feed(std::string_view(buffer, static_cast<std::size_t>(n))); !fed) {
                    refuse(fmt::format("A client was dropped: {}", fed.error().description));
                    drop(id);
                    return;
                }
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n < 0 && errno == EINTR) continue;
            ended = true;
            break;
        }
        // Requests that arrived whole are answered even when the client hung up after them.
        std::vector<std::string> requests;
        while (auto record = client.reader.next()) requests.push_back(std::move(*record));
        const PeerProcess peer = client.peer;
        if (ended) {
            if (auto finished = client.reader.finish(); !finished)
                refuse(fmt::format("A client was dropped: {}", finished.error().description));
            drop(id);
        }
        for (auto& request : requests) {
            if (!options.onRequest) continue;
            options.onRequest(id, peer, std::move(request), [weak = weak_from_this(), id](std::string reply) {
                auto state = weak.lock();
                if (!state) return;
                state->loop->perform([weak = std::weak_ptr(state), id, reply = std::move(reply)] {
                    if (auto alive = weak.lock()) alive->send(id, reply);
                });
            });
        }
    }

    void send(ClientID id, const std::string& reply) {
        auto found = clients.find(id);
        if (found == clients.end()) return;
        auto framed = frameRecord(reply, options.maximumRecordSize);
        if (!framed) {
            refuse(fmt::format("A reply was not sent: {}", framed.error().description));
            drop(id);
            return;
        }
        std::string_view rest = *framed;
        while (!rest.empty()) {
            const ssize_t n = ::send(found->second.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n > 0) {
                rest.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // A client that leaves its replies unread until the socket is full is not waited for.
            if (n < 0 && errno != EPIPE && errno != ECONNRESET)
                refuse("A client was dropped because it did not take its reply.");
            drop(id);
            return;
        }
    }

    void drop(ClientID id) {
        auto found = clients.find(id);
        if (found == clients.end()) return;
        found->second.source.disconnect();
        ::close(found->second.fd);
        clients.erase(found);
        updateCount();
        if (options.onClientGone) options.onClientGone(id);
    }

    void closeAll() {
        for (auto& [id, client] : clients) {
            client.source.disconnect();
            ::close(client.fd);
        }
        clients.clear();
        updateCount();
        listenSource.disconnect();
        if (executableFd >= 0) ::close(executableFd);
        executableFd = -1;
        if (listenFd >= 0) {
            ::close(listenFd);
            listenFd = -1;
            ::unlink(socketPath.c_str());
        }
    }
};

std::expected<std::unique_ptr<MessageServer>, std::string> MessageServer::start(Options options) {
    if (auto folder = checkFolder(options.folder, options.testingFolderOwner.value_or(0)); !folder)
        return std::unexpected(folder.error());
    auto state = std::make_shared<State>();
    state->socketPath = options.folder / options.socketName;
    state->options = std::move(options);
    const auto address = socketAddress(state->socketPath);
    if (!address) return std::unexpected(fmt::format("The socket path {} is too long.", state->socketPath.string()));
    const auto* generic = reinterpret_cast<const sockaddr*>(&*address);

    struct stat existing {};
    if (::lstat(state->socketPath.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode))
            return std::unexpected(fmt::format("{} is in the way of the socket.", state->socketPath.string()));
        // A socket that still answers belongs to a running server; one that does not is left over.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool answered = probe >= 0 && ::connect(probe, generic, sizeof *address) == 0;
        if (probe >= 0) ::close(probe);
        if (answered)
            return std::unexpected(
                fmt::format("Another server is already listening at {}.", state->socketPath.string()));
        ::unlink(state->socketPath.c_str());
    }

    state->executableFd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (state->executableFd < 0)
        return std::unexpected(
            fmt::format("The server's own program could not be opened to show it to clients: {}.", errnoText(errno)));
    state->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (state->listenFd < 0) return std::unexpected(fmt::format("The socket could not be made: {}.", errnoText(errno)));
    if (::bind(state->listenFd, generic, sizeof *address) != 0) {
        const int error = errno;
        ::close(state->listenFd);
        ::close(state->executableFd);
        return std::unexpected(
            fmt::format("The socket {} could not be bound: {}.", state->socketPath.string(), errnoText(error)));
    }
    // Anyone may connect: each client is checked as it does.
    if (::chmod(state->socketPath.c_str(), 0666) != 0 || ::listen(state->listenFd, 16) != 0) {
        const int error = errno;
        ::close(state->listenFd);
        ::close(state->executableFd);
        ::unlink(state->socketPath.c_str());
        return std::unexpected(
            fmt::format("The socket {} could not listen: {}.", state->socketPath.string(), errnoText(error)));
    }
    state->loop = RunLoop::spawn(state->options.label);
    state->listenSource = state->loop->addFileDescriptorSource(state->listenFd, [weak = std::weak_ptr(state)] {
        if (auto alive = weak.lock()) alive->accept();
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
