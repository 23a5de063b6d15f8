#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: it records every request and answers each with
// the next canned reply (or the default one). A reply can be held back until the test releases
// it, to stand for a slow server. A connection that does not speak HTTP is closed at once. One
// connection at a time; every wait has a generous bound.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pellory::platform::testing {

class LoopbackHTTPServer {
public:
    struct Request {
        std::string method;
        std::string target;                          // path and query as sent
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;

        std::optional<std::string> header(const std::string& lowerCaseName) const;
    };

    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        bool held = false;  // sent only after release()
    };

    LoopbackHTTPServer();
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string origin() const;
    void enqueue(Reply reply);
    void setDefaultReply(Reply reply);
    // Sends the held reply (and every later held one at once).
    void release();

    std::vector<Request> requests() const;
    // True once `count` requests have been received.
    bool waitForRequests(std::size_t count, std::chrono::seconds bound = std::chrono::seconds(30));

private:
    void serve();
    void handle(int connection);

    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Reply> replies_;
    Reply defaultReply_;
    std::vector<Request> requests_;
    bool released_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace pellory::platform::testing
