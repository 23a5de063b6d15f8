#pragma once
// HTTP(S) requests through libcurl: certificate verification on, no redirects followed, a bounded
// time-out measured on the installed clock (so tests drive it), and a cap on the reply's size.
// A transfer blocks its calling thread; run it off the main thread and cancel it from any thread.
#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "PlatformKit/dispatch/Clock.h"

namespace pellory::platform {

struct HTTPRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Duration timeout = std::chrono::seconds(60);
};

struct HTTPResponse {
    long status = 0;
    std::string body;
};

struct HTTPFailure {
    enum class Kind { timedOut, cancelled, other };
    Kind kind = Kind::other;
    std::string description;  // a complete English sentence
};

// Cancels a transfer in flight, from any thread; a cancelled transfer ends as Kind::cancelled.
class HTTPCancellation {
public:
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }

private:
    friend class HTTPSession;
    void attach(void* multi);
    void detach();

    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    void* multi_ = nullptr;
};

class HTTPSession {
public:
    static constexpr std::size_t maximumReplySize = 8 * 1024 * 1024;

    // Maps a vendor's origin ("https://host") to another ("http://127.0.0.1:port"): tests make a
    // session of their own that sends a vendor's requests to a loopback server. The shared
    // session has none, and no session's map changes after it is made.
    using OriginMap = std::map<std::string, std::string>;
    explicit HTTPSession(OriginMap origins = {}) : origins_(std::move(origins)) {}

    static std::shared_ptr<HTTPSession> shared();

    std::expected<HTTPResponse, HTTPFailure> perform(const HTTPRequest& request,
                                                     HTTPCancellation* cancellation = nullptr) const;

private:
    std::string resolve(const std::string& url) const;

    const OriginMap origins_;
};

}  // namespace pellory::platform
