#include "PlatformKit/net/HTTPSession.h"

#include "PlatformKit/net/CurlLibrary.h"

#include <algorithm>
#include <mutex>

namespace pellory::platform {

namespace {

// Wakes a transfer's poll from another thread (cancellation, or the clock's deadline).
struct Waker {
    std::mutex mutex;
    CURLM* multi = nullptr;
    std::atomic<bool> timedOut{false};

    void wake() {
        std::lock_guard lock(mutex);
        if (multi) curl::library()->multi_wakeup(multi);
    }
};

struct Sink {
    std::string body;
    bool tooLarge = false;
};

std::size_t write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    if (sink->body.size() + bytes > HTTPSession::maximumReplySize) {
        sink->tooLarge = true;
        return 0;
    }
    sink->body.append(data, bytes);
    return bytes;
}

HTTPFailure failure(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return {HTTPFailure::Kind::timedOut, "The request timed out."};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return {HTTPFailure::Kind::other, "A server with the specified hostname could not be found."};
    case CURLE_COULDNT_CONNECT: return {HTTPFailure::Kind::other, "Could not connect to the server."};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
        return {HTTPFailure::Kind::other,
                "An SSL error has occurred and a secure connection to the server cannot be made."};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return {HTTPFailure::Kind::other, "The address cannot be used for a web request."};
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return {HTTPFailure::Kind::other, "The network connection was lost."};
    default:
        return {HTTPFailure::Kind::other,
                std::string("The request failed: ") + curl::library()->easy_strerror(code) + "."};
    }
}

}  // namespace

void HTTPCancellation::cancel() {
    cancelled_ = true;
    std::lock_guard lock(mutex_);
    if (multi_) curl::library()->multi_wakeup(static_cast<CURLM*>(multi_));
}

void HTTPCancellation::attach(void* multi) {
    std::lock_guard lock(mutex_);
    multi_ = multi;
}

void HTTPCancellation::detach() {
    std::lock_guard lock(mutex_);
    multi_ = nullptr;
}

std::shared_ptr<HTTPSession> HTTPSession::shared() {
    static auto session = std::make_shared<HTTPSession>();
    return session;
}

std::string HTTPSession::resolve(const std::string& url) const {
    for (const auto& [from, to] : origins_) {
        if (url.starts_with(from) && (url.size() == from.size() || url[from.size()] == '/')) {
            return to + url.substr(from.size());
        }
    }
    return url;
}

std::expected<HTTPResponse, HTTPFailure> HTTPSession::perform(const HTTPRequest& request,
                                                              HTTPCancellation* cancellation) const {
    const curl::Library* lib = curl::library();
    if (!lib) return std::unexpected(HTTPFailure{HTTPFailure::Kind::other, curl::loadError()});
    const auto cancelled = [&] { return HTTPFailure{HTTPFailure::Kind::cancelled, "The request was cancelled."}; };
    if (cancellation && cancellation->isCancelled()) return std::unexpected(cancelled());

    const std::string url = resolve(request.url);
    std::unique_ptr<CURL, decltype(lib->easy_cleanup)> easy(lib->easy_init(), lib->easy_cleanup);
    std::unique_ptr<CURLM, decltype(lib->multi_cleanup)> multi(lib->multi_init(), lib->multi_cleanup);
    if (!easy || !multi)
        return std::unexpected(HTTPFailure{HTTPFailure::Kind::other, "The request could not be started."});

    Sink sink;
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = lib->slist_append(headers, (name + ": " + value).c_str());
    headers = lib->slist_append(headers, "Expect:");
    std::unique_ptr<curl_slist, decltype(lib->slist_free_all)> headerList(headers, lib->slist_free_all);

    CURL* e = easy.get();
    lib->easy_setopt(e, CURLOPT_URL, url.c_str());
    lib->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    lib->easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    lib->easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    lib->easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    lib->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    const long timeoutMs =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout).count());
    lib->easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeoutMs, 15'000L));
    // The clock's deadline below is the real limit; this one only bounds a transfer whose clock stands still.
    lib->easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs + 30'000L);
    lib->easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    lib->easy_setopt(e, CURLOPT_WRITEFUNCTION, write);
    lib->easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    if (request.method == "POST") {
        lib->easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        lib->easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    } else if (request.method != "GET") {
        lib->easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    lib->multi_add_handle(multi.get(), e);

    auto waker = std::make_shared<Waker>();
    waker->multi = multi.get();
    if (cancellation) cancellation->attach(multi.get());
    auto theClock = clock();
    auto deadline = theClock->schedule(theClock->uptime() + request.timeout, [waker] {
        waker->timedOut = true;
        waker->wake();
    });

    int running = 1;
    CURLMcode multiCode = CURLM_OK;
    while (running && multiCode == CURLM_OK) {
        if (waker->timedOut || (cancellation && cancellation->isCancelled())) break;
        multiCode = lib->multi_perform(multi.get(), &running);
        if (running && multiCode == CURLM_OK) multiCode = lib->multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    deadline->cancel();
    {
        std::lock_guard lock(waker->mutex);
        waker->multi = nullptr;
    }
    if (cancellation) cancellation->detach();

    CURLcode code = CURLE_OK;
    bool finished = false;
    int queued = 0;
    while (CURLMsg* message = lib->multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) {
            code = message->data.result;
            finished = true;
        }
    }
    lib->multi_remove_handle(multi.get(), e);

    if (!finished) {
        if (cancellation && cancellation->isCancelled()) return std::unexpected(cancelled());
        if (waker->timedOut) return std::unexpected(failure(CURLE_OPERATION_TIMEDOUT));
        return std::unexpected(HTTPFailure{HTTPFailure::Kind::other, "The request failed."});
    }
    if (sink.tooLarge) return std::unexpected(HTTPFailure{HTTPFailure::Kind::other, "The response was too large."});
    if (code != CURLE_OK) return std::unexpected(failure(code));
    HTTPResponse response;
    lib->easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(sink.body);
    return response;
}

}  // namespace pellory::platform
