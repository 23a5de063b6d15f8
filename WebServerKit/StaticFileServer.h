#pragma once
// Serves one folder over HTTP/1.1: GET and HEAD, one request per connection. The listener and
// the connections run on a thread of their own; what views watch (state, request count, reach)
// lives on the main thread and changes there, with `changed` emitted after each change.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/net/NetworkInterfaces.h"

namespace pellory {

class DiagnosticLog;

class StaticFileServer {
public:
    struct Running {
        std::uint16_t port = 0;
        friend bool operator==(const Running&, const Running&) = default;
    };
    struct Failed {
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Stopped {
        friend bool operator==(const Stopped&, const Stopped&) = default;
    };
    using State = std::variant<Stopped, Running, Failed>;

    struct Limits {
        // Open connections at most; a new one beyond it closes the oldest still waiting for
        // its request, or waits for one to finish when every one is being answered.
        std::size_t maxConnections = 256;
        // A connection that sends no complete request, or takes no data, for this long is closed.
        std::chrono::milliseconds idleTimeout{10'000};
    };

    // A stopped server. `log` (optional) receives the "serve" notes and must outlive the server.
    explicit StaticFileServer(DiagnosticLog* log = nullptr);
    StaticFileServer(DiagnosticLog* log, Limits limits);
    ~StaticFileServer();
    StaticFileServer(const StaticFileServer&) = delete;
    StaticFileServer& operator=(const StaticFileServer&) = delete;

    // Stops first, then starts listening on 127.0.0.1 (or every interface when `onNetwork`).
    // The outcome shows later in state(); never throws.
    void start(const std::filesystem::path& folder, std::uint16_t port, bool onNetwork);
    // Safe in any state; a failure's message stays.
    void stop();

    const State& state() const;
    std::int64_t requestCount() const;
    bool isOnNetwork() const;
    bool isRunning() const;
    // "http://127.0.0.1:<port>/" while running.
    std::optional<std::string> url() const;
    // "http://<this machine's network address>:<port>/" while running on the network.
    std::optional<std::string> networkURL() const;

    platform::Signal<> changed;

    // The text for a listener that could not listen on `port`.
    static std::string describe(const std::error_code& error, std::uint16_t port);
    // The address for networkURL: the last IPv4 address of an up, non-loopback wired or
    // wireless interface (names beginning "en", "eth" or "wl") in the list.
    static std::optional<std::string> localNetworkAddress();
    static std::optional<std::string> localNetworkAddress(const std::vector<platform::InterfaceAddress>& list);
    // The page listing `folder`, which lies inside the served `root` (both resolved).
    static std::string listing(const std::filesystem::path& folder, const std::filesystem::path& root);

    // Connections open now, on any listener of this server.
    std::size_t openConnections() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace pellory
