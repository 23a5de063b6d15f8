#include "PlatformKitLinux/sway/SwayIpc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>

#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/log/Log.h"

namespace pellory::platform::sway {

namespace ipcWire {
namespace {

constexpr std::string_view ipcMagic = "i3-ipc";
constexpr std::size_t headerSize = ipcMagic.size() + 2 * sizeof(std::uint32_t);
constexpr std::uint32_t eventBit = 0x80000000U;
constexpr auto replyBound = std::chrono::seconds(2);

const Logger& ipcLog() {
    static const Logger logger("com.veskor.pellory", "sway");
    return logger;
}

using Deadline = std::chrono::steady_clock::time_point;

std::expected<int, std::string> openSocket(const std::filesystem::path& path) {
    sockaddr_un address{};
    if (path.native().size() >= sizeof address.sun_path)
        return std::unexpected("The compositor's IPC socket path " + path.string() + " is too long to connect to.");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(std::string("Could not make a socket for the compositor's IPC: ") +
                               std::strerror(errno) + ".");
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected("Could not connect to the compositor's IPC socket " + path.string() + ": " +
                               std::strerror(error) + ".");
    }
    return fd;
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The next frame on `fd`, reading into `buffer` until one is whole or `deadline` passes.
std::expected<Frame, std::string> readFrame(int fd, std::string& buffer, std::optional<Deadline> deadline) {
    while (true) {
        auto taken = takeFrame(buffer);
        if (!taken) return std::unexpected(taken.error());
        if (*taken) return std::move(**taken);
        int timeout = -1;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::unexpected(std::string("The compositor did not answer within two seconds."));
            timeout = static_cast<int>(left);
        }
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, timeout);
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) continue;
        if (polled < 0)
            return std::unexpected(std::string("Could not wait for the compositor: ") + std::strerror(errno) + ".");
        char chunk[16384];
        const auto got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::unexpected(std::string("The compositor closed its IPC connection."));
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

std::expected<nlohmann::json, std::string> decodePayload(const Frame& frame) {
    auto decoded = nlohmann::json::parse(frame.payload, nullptr, false);
    if (decoded.is_discarded()) return std::unexpected(std::string("The compositor's reply is not valid JSON."));
    return decoded;
}

// An outcome's "success", which anything but a true boolean denies.
bool succeeded(const nlohmann::json& outcome) {
    if (!outcome.is_object()) return false;
    const auto found = outcome.find("success");
    return found != outcome.end() && found->is_boolean() && found->get<bool>();
}

std::string_view eventName(EventKind kind) {
    switch (kind) {
    case EventKind::workspace: return "workspace";
    case EventKind::output: return "output";
    case EventKind::mode: return "mode";
    case EventKind::window: return "window";
    case EventKind::binding: return "binding";
    case EventKind::shutdown: return "shutdown";
    case EventKind::tick: return "tick";
    case EventKind::input: return "input";
    }
    return "tick";
}

// The commands of one message, split where the compositor splits them (a comma or semicolon
// outside quotes and criteria), so a failure can be named by its text.
std::vector<std::string> splitCommands(std::string_view commands) {
    std::vector<std::string> parts;
    std::string current;
    char quote = 0;
    int brackets = 0;
    auto finish = [&] {
        const auto first = current.find_first_not_of(" \t\n");
        const auto last = current.find_last_not_of(" \t\n");
        if (first != std::string::npos) parts.push_back(current.substr(first, last - first + 1));
        current.clear();
    };
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const char c = commands[i];
        if (quote) {
            if (c == '\\' && i + 1 < commands.size()) {
                current += c;
                current += commands[++i];
                continue;
            }
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']' && brackets > 0) {
            --brackets;
        } else if ((c == ',' || c == ';') && brackets == 0) {
            finish();
            continue;
        }
        current += c;
    }
    finish();
    return parts;
}

class EventSubscription final : public Subscription {
public:
    EventSubscription(int fd, std::string buffered, std::vector<EventKind> kinds,
                      std::function<void(EventKind, const nlohmann::json&)> handler, std::function<void()> lost,
                      Qos qos)
        : reader_(std::make_shared<Reader>(fd)) {
        thread_ = std::thread([reader = reader_, buffered = std::move(buffered), kinds = std::move(kinds),
                               handler = std::move(handler), lost = std::move(lost), qos]() mutable {
            setCurrentThreadName("com.veskor.pellory.sway.events");
            applyQosToCurrentThread(qos);
            reader->run(std::move(buffered), kinds, handler, lost);
        });
    }

    ~EventSubscription() override {
        reader_->stopping = true;
        // Wakes the reader out of its wait; the socket closes once it has left.
        if (reader_->fd >= 0) ::shutdown(reader_->fd, SHUT_RDWR);
        if (!thread_.joinable()) return;
        // The last owner may be let go by a handler on the reader's own thread, which then leaves
        // the loop on its own; the reader keeps what it reads.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }

    bool send(Message type, std::string_view payload, Answered answered) override {
        if (reader_->fd < 0 || reader_->stopping) return false;
        const auto frame = encodeFrame(static_cast<std::uint32_t>(type), payload);
        // Queued and written under one lock, so the replies come in the order of the queue.
        const std::scoped_lock lock(reader_->sending);
        reader_->awaiting.push_back(std::move(answered));
        // Never waits: a frame this small fits the socket's buffer unless the compositor stopped reading.
        const auto sent = ::send(reader_->fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent == static_cast<ssize_t>(frame.size())) return true;
        reader_->awaiting.pop_back();
        return false;
    }

private:
    struct Reader {
        explicit Reader(int socket) : fd(socket) {}
        ~Reader() {
            if (fd >= 0) ::close(fd);
        }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        void run(std::string buffer, const std::vector<EventKind>& kinds,
                 const std::function<void(EventKind, const nlohmann::json&)>& handler,
                 const std::function<void()>& lost) {
            while (fd >= 0 && !stopping) {
                auto frame = readFrame(fd, buffer, std::nullopt);
                if (!frame) {
                    if (!stopping) ipcLog().info("{public}", frame.error());
                    break;
                }
                if ((frame->type & eventBit) == 0) {
                    answer(std::move(*frame));
                    continue;
                }
                const auto kind = static_cast<EventKind>(frame->type & ~eventBit);
                if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) continue;
                auto event = decodePayload(*frame);
                if (!event) {
                    ipcLog().error("A {public} event was dropped: {public}", eventName(kind), event.error());
                    continue;
                }
                if (handler) handler(kind, *event);
            }
            if (stopping) return;
            // Nothing more will answer what is still awaited.
            std::deque<Answered> unanswered;
            {
                const std::scoped_lock lock(sending);
                unanswered.swap(awaiting);
            }
            for (auto& answered : unanswered)
                if (answered) answered(std::unexpected(std::string("The compositor closed its IPC connection.")));
            if (lost) lost();
        }

        // The reply to the oldest request sent here.
        void answer(Frame frame) {
            Answered answered;
            {
                const std::scoped_lock lock(sending);
                if (awaiting.empty()) return;
                answered = std::move(awaiting.front());
                awaiting.pop_front();
            }
            if (answered) answered(decodePayload(frame));
        }

        const int fd;
        std::atomic<bool> stopping{false};
        std::mutex sending;
        std::deque<Answered> awaiting;  // in the order sent
    };

    std::shared_ptr<Reader> reader_;
    std::thread thread_;
};

}  // namespace
}  // namespace ipcWire

using namespace ipcWire;

std::expected<std::optional<Frame>, std::string> takeFrame(std::string& buffer) {
    const auto seen = std::min(buffer.size(), ipcMagic.size());
    if (std::string_view(buffer).substr(0, seen) != ipcMagic.substr(0, seen))
        return std::unexpected(std::string("The compositor sent bytes that are not an IPC message."));
    if (buffer.size() < headerSize) return std::optional<Frame>();
    std::uint32_t length = 0;
    std::uint32_t type = 0;
    std::memcpy(&length, buffer.data() + ipcMagic.size(), sizeof length);
    std::memcpy(&type, buffer.data() + ipcMagic.size() + sizeof length, sizeof type);
    if (length > maximumPayload)
        return std::unexpected("The compositor sent an IPC message of " + std::to_string(length) +
                               " bytes, more than the 64 MiB a message may hold.");
    if (buffer.size() - headerSize < length) return std::optional<Frame>();
    Frame frame{type, buffer.substr(headerSize, length)};
    buffer.erase(0, headerSize + length);
    return std::optional<Frame>(std::move(frame));
}

std::string encodeFrame(std::uint32_t type, std::string_view payload) {
    std::string bytes(ipcMagic);
    const auto length = static_cast<std::uint32_t>(payload.size());
    bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    bytes.append(reinterpret_cast<const char*>(&type), sizeof type);
    bytes.append(payload);
    return bytes;
}

std::optional<std::string> commandFailure(std::string_view commands, const nlohmann::json& reply) {
    if (!reply.is_array())
        return "The compositor's reply to “" + std::string(commands) + "” is not a list of outcomes.";
    const auto parts = splitCommands(commands);
    for (std::size_t i = 0; i < reply.size(); ++i) {
        const auto& outcome = reply[i];
        if (succeeded(outcome)) continue;
        const std::string which = i < parts.size() ? parts[i] : std::string(commands);
        std::string error = outcome.is_object() && outcome.contains("error") && outcome["error"].is_string()
                                ? outcome["error"].get<std::string>()
                                : std::string("no reason given");
        while (!error.empty() && (error.back() == '.' || error.back() == '\n')) error.pop_back();
        return "The compositor refused the command “" + which + "”: " + error + ".";
    }
    return std::nullopt;
}

std::expected<std::shared_ptr<SwayIpc>, std::string> SwayIpc::connect(const std::filesystem::path& socket) {
    if (socket.empty()) return std::unexpected(std::string("No compositor IPC socket is named: SWAYSOCK is not set."));
    auto fd = openSocket(socket);
    if (!fd) return std::unexpected(fd.error());
    return std::shared_ptr<SwayIpc>(new SwayIpc(socket, *fd));
}

SwayIpc::~SwayIpc() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<nlohmann::json, std::string> SwayIpc::request(Message type, std::string_view payload) {
    expectOffMainThread("A request to the compositor");
    const std::scoped_lock lock(mutex_);
    ++requests_;
    if (fd_ < 0) {
        auto fd = openSocket(socket_);
        if (!fd) return std::unexpected(fd.error());
        fd_ = *fd;
        buffer_.clear();
    }
    // After a failure the stream's place is unknown (a late reply would answer the next request):
    // the connection goes, and the next request makes a new one.
    auto fail = [this](std::string why) {
        ::close(fd_);
        fd_ = -1;
        buffer_.clear();
        return std::unexpected(std::move(why));
    };
    if (!sendAll(fd_, encodeFrame(static_cast<std::uint32_t>(type), payload)))
        return fail("Could not send a request to the compositor: " + std::string(std::strerror(errno)) + ".");
    const auto deadline = std::chrono::steady_clock::now() + replyBound;
    while (true) {
        auto frame = readFrame(fd_, buffer_, deadline);
        if (!frame) return fail(frame.error());
        if (frame->type & eventBit) continue;
        if (frame->type != static_cast<std::uint32_t>(type))
            return fail("The compositor answered a different request than the one asked.");
        auto decoded = decodePayload(*frame);
        if (!decoded) return fail(decoded.error());
        return decoded;
    }
}

std::expected<void, std::string> SwayIpc::command(std::string_view commands) {
    auto reply = request(Message::runCommand, commands);
    if (!reply) return std::unexpected(reply.error());
    if (auto failure = commandFailure(commands, *reply)) return std::unexpected(*failure);
    return {};
}

std::unique_ptr<Subscription> SwayIpc::subscribe(std::vector<EventKind> kinds,
                                                 std::function<void(EventKind, const nlohmann::json&)> handler,
                                                 std::function<void()> lost, Qos qos) {
    auto names = nlohmann::json::array();
    for (const auto kind : kinds) names.push_back(eventName(kind));
    std::string buffer;
    int fd = -1;
    std::string why;
    if (auto opened = openSocket(socket_)) {
        fd = *opened;
        const auto deadline = std::chrono::steady_clock::now() + replyBound;
        std::expected<Frame, std::string> reply =
            std::unexpected(std::string("Could not send the subscription to the compositor."));
        if (sendAll(fd, encodeFrame(static_cast<std::uint32_t>(Message::subscribe), names.dump())))
            reply = readFrame(fd, buffer, deadline);
        while (reply && (reply->type & eventBit)) reply = readFrame(fd, buffer, deadline);
        std::expected<nlohmann::json, std::string> accepted = std::unexpected(reply ? std::string() : reply.error());
        if (reply) accepted = decodePayload(*reply);
        if (!accepted || !succeeded(*accepted)) {
            why = accepted ? "The compositor refused a subscription to " + names.dump() + "." : accepted.error();
            ::close(fd);
            fd = -1;
        }
    } else {
        why = opened.error();
    }
    if (fd < 0) ipcLog().info("{public}", why);
    return std::make_unique<EventSubscription>(fd, std::move(buffer), std::move(kinds), std::move(handler),
                                               std::move(lost), qos);
}

}  // namespace pellory::platform::sway
