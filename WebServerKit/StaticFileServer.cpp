#include "WebServerKit/StaticFileServer.h"

#include <asio.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <functional>
#include <list>
#include <thread>

#include "CoreKit/foundation/Overloaded.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/Qos.h"
#include "PlatformKit/net/FileSending.h"
#include "WebServerKit/FolderListing.h"
#include "WebServerKit/HTTPAnswer.h"
#include "WebServerKit/HTTPRequestLine.h"
#include "WebServerKit/StaticFiles.h"

namespace pellory {

namespace fs = std::filesystem;
using asio::ip::tcp;

namespace {

constexpr std::size_t requestLimit = 8192;
// Bytes sent straight from a file in one turn of the loop, so one download never starves
// the other connections.
constexpr std::size_t sendTurn = 8 * 1024 * 1024;
constexpr std::string_view loopbackHost = "127.0.0.1";
constexpr std::chrono::milliseconds countInterval{50};

// What the serving thread tells the main thread, tagged with the listener's generation so a
// replaced listener's late news never touches the state of the one that replaced it.
struct ListenerReady {};
struct ListenerFailed {
    std::error_code error;
};
// Requests answered since the main thread last took them: one task carries any number of them,
// so a busy server does not flood the main queue.
struct RequestsCounted {
    std::shared_ptr<std::atomic<std::int64_t>> uncounted;
};
using ListenerEvent = std::variant<ListenerReady, ListenerFailed, RequestsCounted>;

}  // namespace

// ---- The serving thread --------------------------------------------------------------------

namespace {

class Engine;
class Listener;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Engine& engine, std::shared_ptr<Listener> listener, tcp::socket socket);
    ~Connection();

    void begin();
    // Closes at once: an idle connection making room, the time-out, the server going away.
    void close();
    bool isWaitingForRequest() const { return phase_ == Phase::reading; }

private:
    enum class Phase { reading, writing, lingering, closed };

    // Moves the idle deadline on; the one timer a connection has checks it when it fires, so
    // progress costs no timer operation.
    void touch();
    void waitForDeadline();
    void readMore();
    void respond();
    // Writes as much of the answer as the socket takes now, in the same turn of the loop: the
    // head and a small body, then a file; waits for room only when the socket is full.
    void proceed();
    bool sendFile();
    void finish();

    Engine& engine_;
    std::shared_ptr<Listener> listener_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    std::chrono::steady_clock::time_point deadline_{};
    Phase phase_ = Phase::reading;
    std::array<char, requestLimit> buffer_{};
    std::size_t received_ = 0;
    std::string head_;
    std::string body_;
    std::size_t written_ = 0;  // bytes of head_ and body_ sent
    std::size_t turn_ = 0;     // bytes of the file sent in this turn of the loop
    std::optional<platform::ServedFile> file_;
    std::uint64_t offset_ = 0;
    std::uint64_t end_ = 0;
    std::list<Connection*>::iterator slotInEngine_;
    bool lingers_ = true;
};

// True when the client has sent exactly one head and nothing can follow it: no bytes after the
// empty line and no body announced. Only then may the connection close at once.
bool endsCleanly(std::string_view text) {
    const bool ended = text.ends_with("\r\n\r\n") || text.ends_with("\n\n");
    const bool oneHead = text.find("\r\n\r\n") + 4 == text.size() || text.find("\n\n") + 2 == text.size();
    return ended && oneHead && !HTTPHead::header(text, "Content-Length") &&
           !HTTPHead::header(text, "Transfer-Encoding");
}

// The bytes without a multi-byte character that the read limit cut at the end.
std::string_view withoutCutCharacter(std::string_view text) {
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, text.size()); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? text.substr(0, text.size() - back) : text;
    }
    return text;
}

// Errors that say this machine has no IPv6 (or no such address), not that the port is taken.
bool meansNoIPv6(const std::error_code& error) {
    return error == asio::error::address_family_not_supported || error.value() == EADDRNOTAVAIL ||
           error.value() == EAFNOSUPPORT || error.value() == EPROTONOSUPPORT;
}

class Listener : public std::enable_shared_from_this<Listener> {
public:
    using Report = std::function<void(ListenerEvent)>;

    Listener(Engine& engine, std::shared_ptr<const ServedSite> site, std::uint16_t port, bool onNetwork, Report report,
             DiagnosticLog* log)
        : engine_(engine),
          retry_(ioOf(engine)),
          site_(std::move(site)),
          port_(port),
          onNetwork_(onNetwork),
          report_(std::move(report)),
          countFlush_(ioOf(engine)),
          log_(log) {}

    void open();
    void close();
    void acceptNext();

    // Absent once the listener is closed: later answers are 400.
    const ServedSite* site() const { return closed_ ? nullptr : site_.get(); }
    void report(ListenerEvent event) const { report_(std::move(event)); }
    // The first request after a quiet spell is told at once; a stream of them at most every
    // countInterval, so a loaded server wakes the main thread a few times a second, not per request.
    void countRequest() {
        uncounted_->fetch_add(1);
        if (flushPending_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastFlush_ >= countInterval) return flushCounts(now);
        flushPending_ = true;
        countFlush_.expires_at(lastFlush_ + countInterval);
        countFlush_.async_wait([self = shared_from_this()](const std::error_code&) {
            self->flushCounts(std::chrono::steady_clock::now());
        });
    }
    DiagnosticLog* log() const { return log_; }

private:
    // One listening socket: IPv4 and IPv6 loopback each have their own; the network one takes both.
    struct Door {
        explicit Door(asio::io_context& io) : acceptor(io) {}
        tcp::acceptor acceptor;
        bool accepting = false;
    };

    static asio::io_context& ioOf(Engine& engine);

    std::error_code listenOn(const tcp::endpoint& endpoint, bool bothFamilies);
    void acceptOn(Door& door);

    void flushCounts(std::chrono::steady_clock::time_point now) {
        flushPending_ = false;
        lastFlush_ = now;
        if (uncounted_->load() > 0) report(RequestsCounted{uncounted_});
    }

    Engine& engine_;
    std::vector<std::unique_ptr<Door>> doors_;
    asio::steady_timer retry_;
    std::shared_ptr<const ServedSite> site_;
    std::uint16_t port_;
    bool onNetwork_;
    Report report_;
    std::shared_ptr<std::atomic<std::int64_t>> uncounted_ = std::make_shared<std::atomic<std::int64_t>>(0);
    asio::steady_timer countFlush_;
    std::chrono::steady_clock::time_point lastFlush_{};
    bool flushPending_ = false;
    DiagnosticLog* log_;
    bool closed_ = false;
};

class Engine {
public:
    explicit Engine(StaticFileServer::Limits limits) : limits_(limits), work_(asio::make_work_guard(io_)) {}

    // The thread starts with the first listener: a server that is never started costs nothing.
    void run() {
        if (thread_.joinable()) return;
        thread_ = std::thread([this] {
            platform::setCurrentThreadName("pellory.serve");
            platform::blockBrokenPipeSignalOnThisThread();
            io_.run();
        });
    }

    ~Engine() {
        if (!thread_.joinable()) return;
        // Whatever is still queued is dropped with the io_context, which releases its objects.
        asio::post(io_, [this] {
            for (Connection* connection : std::vector<Connection*>(connections_.begin(), connections_.end()))
                connection->close();
            io_.stop();
        });
        work_.reset();
        thread_.join();
    }

    asio::io_context& io() { return io_; }
    const StaticFileServer::Limits& limits() const { return limits_; }
    std::size_t openConnections() const { return open_.load(); }

    // Called on the serving thread before an accept: true when a new connection fits, after
    // closing the oldest idle one if need be. A true answer holds a place for the accept until
    // it ends (unreserve), so listeners accepting side by side never pass the bound together.
    bool reserve() {
        if (connections_.size() + reserved_ >= limits_.maxConnections && !closeOldestIdle()) return false;
        if (connections_.size() + reserved_ >= limits_.maxConnections) return false;
        ++reserved_;
        return true;
    }
    void unreserve() { --reserved_; }

    bool closeOldestIdle() {
        const auto idle = std::ranges::find_if(connections_, [](Connection* c) { return c->isWaitingForRequest(); });
        if (idle == connections_.end()) return false;
        (*idle)->close();
        return true;
    }

    std::list<Connection*>::iterator enter(Connection* connection) {
        open_.store(connections_.size() + 1);
        return connections_.insert(connections_.end(), connection);
    }

    void leave(std::list<Connection*>::iterator slot) {
        connections_.erase(slot);
        open_.store(connections_.size());
        // A listener that stopped accepting for want of room goes on now.
        auto waiting = std::exchange(waiting_, {});
        for (const auto& weak : waiting)
            if (auto listener = weak.lock()) asio::post(io_, [listener] { listener->acceptNext(); });
    }

    void waitForRoom(std::weak_ptr<Listener> listener) {
        if (std::ranges::none_of(waiting_,
                                 [&](const auto& w) { return !w.owner_before(listener) && !listener.owner_before(w); }))
            waiting_.push_back(std::move(listener));
    }

private:
    StaticFileServer::Limits limits_;
    // Declared before the io_context: handlers destroyed with it still find the list.
    std::list<Connection*> connections_;
    std::size_t reserved_ = 0;
    std::vector<std::weak_ptr<Listener>> waiting_;
    std::atomic<std::size_t> open_{0};
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

asio::io_context& Listener::ioOf(Engine& engine) { return engine.io(); }

std::error_code Listener::listenOn(const tcp::endpoint& endpoint, bool bothFamilies) {
    auto door = std::make_unique<Door>(engine_.io());
    std::error_code error;
    door->acceptor.open(endpoint.protocol(), error);
    if (!error && endpoint.address().is_v6()) door->acceptor.set_option(asio::ip::v6_only(!bothFamilies), error);
    if (!error) door->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) door->acceptor.bind(endpoint, error);
    if (!error) door->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) doors_.push_back(std::move(door));
    return error;
}

void Listener::open() {
    std::error_code error;
    if (onNetwork_) {
        // One socket for both families; IPv4 alone where the machine has no IPv6.
        error = listenOn(tcp::endpoint(asio::ip::address_v6::any(), port_), true);
        if (error && meansNoIPv6(error)) error = listenOn(tcp::endpoint(asio::ip::address_v4::any(), port_), false);
    } else {
        // Both loopback addresses, as "localhost" may name either; ::1 only where it exists.
        error = listenOn(tcp::endpoint(asio::ip::make_address_v4(loopbackHost), port_), false);
        if (!error) {
            error = listenOn(tcp::endpoint(asio::ip::address_v6::loopback(), port_), false);
            if (error && meansNoIPv6(error)) error.clear();
        }
    }
    if (error) {
        close();
        report(ListenerFailed{error});
        return;
    }
    report(ListenerReady{});
    acceptNext();
}

void Listener::close() {
    closed_ = true;
    std::error_code ignored;
    for (auto& door : doors_) door->acceptor.close(ignored);
    retry_.cancel();
}

void Listener::acceptNext() {
    for (auto& door : doors_) acceptOn(*door);
}

void Listener::acceptOn(Door& door) {
    if (closed_ || door.accepting) return;
    if (!engine_.reserve()) {
        engine_.waitForRoom(weak_from_this());
        return;
    }
    door.accepting = true;
    door.acceptor.async_accept([self = shared_from_this(), &door](const std::error_code& error, tcp::socket socket) {
        door.accepting = false;
        self->engine_.unreserve();
        if (self->closed_) return;
        if (!error) {
            auto connection = std::make_shared<Connection>(self->engine_, self, std::move(socket));
            connection->begin();
            self->acceptOn(door);
            return;
        }
        if (error == asio::error::no_descriptors || error.value() == ENFILE || error.value() == ENOBUFS ||
            error.value() == ENOMEM) {
            // Out of descriptors: give one back if an idle connection holds it, else try again soon.
            if (self->engine_.closeOldestIdle()) {
                self->acceptOn(door);
            } else {
                self->retry_.expires_after(std::chrono::milliseconds(50));
                self->retry_.async_wait([self](const std::error_code& waitError) {
                    if (!waitError) self->acceptNext();
                });
            }
            return;
        }
        if (error == asio::error::connection_aborted || error.value() == EPROTO || error == asio::error::interrupted ||
            error == asio::error::try_again) {
            self->acceptOn(door);
            return;
        }
        self->close();
        self->report(ListenerFailed{error});
    });
}

Connection::Connection(Engine& engine, std::shared_ptr<Listener> listener, tcp::socket socket)
    : engine_(engine), listener_(std::move(listener)), socket_(std::move(socket)), timer_(engine.io()) {}

Connection::~Connection() = default;

void Connection::begin() {
    slotInEngine_ = engine_.enter(this);
    touch();
    waitForDeadline();
    readMore();
}

void Connection::touch() { deadline_ = std::chrono::steady_clock::now() + engine_.limits().idleTimeout; }

void Connection::waitForDeadline() {
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
        if (error || self->phase_ == Phase::closed) return;
        if (std::chrono::steady_clock::now() >= self->deadline_) return self->close();
        self->waitForDeadline();
    });
}

void Connection::close() {
    if (phase_ == Phase::closed) return;
    phase_ = Phase::closed;
    std::error_code ignored;
    socket_.close(ignored);
    timer_.cancel();
    file_.reset();
    engine_.leave(slotInEngine_);
}

void Connection::readMore() {
    socket_.async_read_some(asio::buffer(buffer_.data() + received_, buffer_.size() - received_),
                            [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                                if (self->phase_ != Phase::reading) return;
                                self->received_ += count;
                                const std::string_view text(self->buffer_.data(), self->received_);
                                const bool ended = error == asio::error::eof;
                                if (error && !ended) return self->close();
                                if (ended && self->received_ == 0) return self->close();
                                if (!ended && self->received_ < self->buffer_.size() && !HTTPHead::isComplete(text))
                                    return self->readMore();
                                self->respond();
                            });
}

void Connection::respond() {
    const std::string_view text(buffer_.data(), received_);
    // A head that has not ended where the read limit is: the limit cut it, perhaps mid-character.
    const bool tooLarge = received_ == buffer_.size() && !HTTPHead::isComplete(text);
    // Bytes that are not text are no request: closed without an answer, and not counted.
    if (!StaticFiles::isValidUTF8(tooLarge ? withoutCutCharacter(text) : text)) return close();
    phase_ = Phase::writing;
    lingers_ = !endsCleanly(text);
    listener_->countRequest();
    HTTPAnswer reply = tooLarge ? headTooLarge() : answer(text, listener_->site());
    if (reply.refusedPath && listener_->log()) listener_->log()->note("serve", reply.refusal);
    head_ = reply.head();
    body_ = std::move(reply.body);
    file_ = std::move(reply.file);
    if (file_) end_ = file_->size();
    touch();
    proceed();
}

void Connection::proceed() {
    const int socket = socket_.native_handle();
    while (written_ < head_.size() + body_.size()) {
        const bool inHead = written_ < head_.size();
        const std::string_view first =
            inHead ? std::string_view(head_).substr(written_) : std::string_view(body_).substr(written_ - head_.size());
        const platform::SendStep step = platform::sendBytes(
            socket, first, inHead ? std::string_view(body_) : std::string_view(), file_.has_value());
        if (step.error != 0) return close();
        if (step.wouldBlock) break;
        written_ += step.sent;
    }
    if (written_ == head_.size() + body_.size()) {
        if (!file_) return finish();
        if (sendFile()) return;
    }
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](const std::error_code& error) {
        if (self->phase_ != Phase::writing) return;
        if (error) return self->close();
        self->touch();
        self->turn_ = 0;
        self->proceed();
    });
}

// Sends the file until the socket is full (false: wait for room) or the answer is done (true).
// A turn sends at most sendTurn bytes, then lets the other connections go first.
bool Connection::sendFile() {
    while (offset_ < end_ && turn_ < sendTurn) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(end_ - offset_, sendTurn - turn_));
        const platform::SendStep step = platform::sendFileStep(socket_.native_handle(), *file_, offset_, want);
        if (step.error != 0) return close(), true;
        if (step.wouldBlock) return false;
        // The file ended early (it shrank while being sent): the answer cannot be completed.
        if (step.sent == 0) return close(), true;
        turn_ += step.sent;
    }
    if (offset_ < end_) {
        touch();
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            if (self->phase_ != Phase::writing) return;
            self->turn_ = 0;
            self->proceed();
        });
        return true;
    }
    finish();
    return true;
}

void Connection::finish() {
    file_.reset();
    if (!lingers_) return close();
    // Half-close, then read until the client closes: closing with its bytes unread would reset
    // the connection and could throw away the answer before the client has read it.
    phase_ = Phase::lingering;
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    touch();
    socket_.async_read_some(asio::buffer(buffer_),
                            [self = shared_from_this()](const std::error_code& error, std::size_t) {
                                if (self->phase_ != Phase::lingering) return;
                                if (error) return self->close();
                                self->finish();
                            });
}

}  // namespace

// ---- The main thread's side ----------------------------------------------------------------

struct StaticFileServer::Core : std::enable_shared_from_this<StaticFileServer::Core> {
    Core(StaticFileServer& owner, DiagnosticLog* log, Limits limits) : owner(owner), log(log), engine(limits) {}

    StaticFileServer& owner;
    DiagnosticLog* log;
    State state = Stopped{};
    std::int64_t requestCount = 0;
    bool isOnNetwork = false;
    std::optional<fs::path> root;
    std::shared_ptr<Listener> listener;
    std::uint64_t generation = 0;
    std::uint16_t port = 0;
    Engine engine;

    ~Core() {
        if (listener) asio::post(engine.io(), [closing = std::move(listener)] { closing->close(); });
    }

    void setState(State next) {
        if (state == next) return;
        state = std::move(next);
        owner.changed.emit();
    }

    void setCount(std::int64_t next) {
        if (requestCount == next) return;
        requestCount = next;
        owner.changed.emit();
    }

    void stop() {
        ++generation;
        if (listener) {
            asio::post(engine.io(), [closing = std::move(listener)] { closing->close(); });
            listener.reset();
        }
        root.reset();
        setCount(0);
        if (std::holds_alternative<Running>(state)) setState(Stopped{});
    }

    void handle(std::uint64_t from, const ListenerEvent& event) {
        if (from != generation) return;
        std::visit(Overloaded{
                       [&](const ListenerReady&) {
                           setState(Running{port});
                           if (log && root)
                               log->note("serve",
                                         "serving " + root->filename().string() + " on " + std::to_string(port));
                       },
                       [&](const ListenerFailed& failed) {
                           setState(Failed{describe(failed.error, port)});
                           if (log)
                               log->note("serve",
                                         "could not serve on " + std::to_string(port) + ": " + failed.error.message());
                           stop();
                       },
                       [&](const RequestsCounted& counted) { setCount(requestCount + counted.uncounted->exchange(0)); },
                   },
                   event);
    }
};

StaticFileServer::StaticFileServer(DiagnosticLog* log) : StaticFileServer(log, Limits{}) {}

StaticFileServer::StaticFileServer(DiagnosticLog* log, Limits limits)
    : core_(std::make_shared<Core>(*this, log, limits)) {}

StaticFileServer::~StaticFileServer() = default;

void StaticFileServer::start(const fs::path& folder, std::uint16_t port, bool onNetwork) {
    Core& core = *core_;
    core.stop();
    std::error_code error;
    if (!fs::exists(fs::status(folder, error))) {
        core.setState(Failed{"That folder is not there any more."});
        return;
    }
    // Linux would take 0 as "any free port", and the address shown would then be wrong.
    if (port == 0) {
        core.setState(Failed{std::to_string(port) + " is not a usable port."});
        return;
    }
    if (core.isOnNetwork != onNetwork) {
        core.isOnNetwork = onNetwork;
        changed.emit();
    }

    auto site = std::make_shared<ServedSite>();
    site->folder = folder;
    site->root = StaticFiles::resolvedRoot(folder);
    site->hostNames = {"localhost", std::string(loopbackHost), "::1"};
    if (const std::string name = platform::hostName(); !name.empty()) {
        std::string lower = name;
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) {
            return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        });
        site->hostNames.push_back(lower);
        site->hostNames.push_back(lower + ".local");
    }
    if (onNetwork) {
        for (const auto& address : platform::interfaceAddresses()) {
            std::string host = address.numericHost.substr(0, address.numericHost.find('%'));
            std::ranges::transform(host, host.begin(), [](unsigned char c) {
                return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            });
            site->hostNames.push_back(std::move(host));
        }
    }

    const std::uint64_t generation = core.generation;
    auto report = [weak = std::weak_ptr<Core>(core_), generation](ListenerEvent event) {
        platform::mainQueue().async([weak, generation, event = std::move(event)] {
            if (auto alive = weak.lock()) alive->handle(generation, event);
        });
    };
    core.root = folder;
    core.port = port;
    core.listener =
        std::make_shared<Listener>(core.engine, std::move(site), port, onNetwork, std::move(report), core.log);
    core.engine.run();
    asio::post(core.engine.io(), [listener = core.listener] { listener->open(); });
}

void StaticFileServer::stop() { core_->stop(); }

const StaticFileServer::State& StaticFileServer::state() const { return core_->state; }
std::int64_t StaticFileServer::requestCount() const { return core_->requestCount; }
bool StaticFileServer::isOnNetwork() const { return core_->isOnNetwork; }
bool StaticFileServer::isRunning() const { return std::holds_alternative<Running>(core_->state); }
std::size_t StaticFileServer::openConnections() const { return core_->engine.openConnections(); }

std::optional<std::string> StaticFileServer::url() const {
    const auto* running = std::get_if<Running>(&core_->state);
    if (!running) return std::nullopt;
    return "http://" + std::string(loopbackHost) + ":" + std::to_string(running->port) + "/";
}

std::optional<std::string> StaticFileServer::networkURL() const {
    const auto* running = std::get_if<Running>(&core_->state);
    if (!running || !core_->isOnNetwork) return std::nullopt;
    const auto address = localNetworkAddress();
    if (!address) return std::nullopt;
    return "http://" + *address + ":" + std::to_string(running->port) + "/";
}

std::string StaticFileServer::describe(const std::error_code& error, std::uint16_t port) {
    if (error == std::errc::address_in_use || error == asio::error::address_in_use)
        return "Port " + std::to_string(port) + " is already in use.";
    std::string reason = error.message();
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return "The server could not listen on port " + std::to_string(port) + ": " + reason + ".";
}

std::optional<std::string> StaticFileServer::localNetworkAddress() {
    return localNetworkAddress(platform::interfaceAddresses());
}

std::optional<std::string> StaticFileServer::localNetworkAddress(const std::vector<platform::InterfaceAddress>& list) {
    std::optional<std::string> found;
    for (const auto& entry : list) {
        const bool wiredOrWireless =
            entry.name.starts_with("en") || entry.name.starts_with("eth") || entry.name.starts_with("wl");
        if (entry.up && !entry.loopback && entry.ipv4 && wiredOrWireless) found = entry.numericHost;
    }
    return found;
}

std::string StaticFileServer::listing(const fs::path& folder, const fs::path& root) {
    return FolderListing::page(folder, root);
}

}  // namespace pellory
