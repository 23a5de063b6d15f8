#pragma once
// A fake desktop service on a private bus (PrivateBus in FakeLogind.h): it owns `name`, serves
// the object at `path` on a thread of its own until destroyed, and hands each call to the fake's
// handler with the fake's mutex held, so the fake's records need no lock of their own. A fallback
// fake also serves every object below `path` (a service that hands out objects of its own). Given
// a socket path, it also serves the object to every peer that connects there, without a bus.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellory::platform::testing {

class FakeBusService {
public:
    // Answers one method call: sd-bus's handler result (0: not ours, 1 or a reply's result).
    using Handler = std::function<int(sd_bus_message*)>;

    FakeBusService(const std::string& address, const char* name, const char* path, Handler handler,
                   bool fallback = false, const std::string& peerSocket = {})
        : handler_(std::move(handler)), path_(path) {
        int result = sd_bus_new(&bus_);
        if (result >= 0) result = sd_bus_set_address(bus_, address.c_str());
        if (result >= 0) result = sd_bus_set_bus_client(bus_, 1);
        if (result >= 0) result = sd_bus_start(bus_);
        if (result >= 0) result = sd_bus_request_name(bus_, name, 0);
        if (result >= 0)
            result = fallback ? sd_bus_add_fallback(bus_, nullptr, path, &FakeBusService::onCall, this)
                              : sd_bus_add_object(bus_, nullptr, path, &FakeBusService::onCall, this);
        if (result < 0 || (!peerSocket.empty() && !listen(peerSocket))) return;
        stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] {
            for (;;) {
                std::vector<pollfd> polled;
                {
                    std::lock_guard guard(mutex_);
                    while (sd_bus_process(bus_, nullptr) > 0) {}
                    std::erase_if(peers_, [](sd_bus* peer) {
                        while (sd_bus_process(peer, nullptr) > 0) {}
                        if (sd_bus_is_open(peer) > 0) return false;
                        sd_bus_flush_close_unref(peer);
                        return true;
                    });
                    polled.push_back({sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0});
                    polled.push_back({stopFd_, POLLIN, 0});
                    polled.push_back({listenFd_, POLLIN, 0});
                    for (sd_bus* peer : peers_)
                        polled.push_back({sd_bus_get_fd(peer), static_cast<short>(sd_bus_get_events(peer)), 0});
                }
                ::poll(polled.data(), polled.size(), -1);
                if (polled[1].revents & POLLIN) return;
                if (polled[2].revents & POLLIN) accept();
            }
        });
    }

    ~FakeBusService() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            static_cast<void>(::write(stopFd_, &one, sizeof one));
            thread_.join();
            ::close(stopFd_);
        }
        for (sd_bus* peer : peers_) sd_bus_flush_close_unref(peer);
        if (listenFd_ >= 0) ::close(listenFd_);
        sd_bus_flush_close_unref(bus_);
    }

    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    bool ready() const { return thread_.joinable(); }

    // Reads the fake's records while no call is being answered.
    template <typename Read>
    auto locked(Read read) {
        std::lock_guard guard(mutex_);
        return read();
    }

    // Uses the fake's own connection (to emit a signal, say) while no call is being answered.
    template <typename Use>
    auto onBus(Use use) {
        std::lock_guard guard(mutex_);
        return use(bus_);
    }

    // Uses each peer's connection (to emit a signal to each, say) while no call is being answered.
    template <typename Use>
    void onPeers(Use use) {
        std::lock_guard guard(mutex_);
        for (sd_bus* peer : peers_) use(peer);
    }

private:
    bool listen(const std::string& socketPath) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socketPath.size() >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return listenFd_ >= 0 && ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(listenFd_, 8) == 0;
    }

    void accept() {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        sd_bus* peer = nullptr;
        sd_id128_t id{};
        int result = sd_bus_new(&peer);
        if (result >= 0) result = sd_bus_set_fd(peer, fd, fd);
        if (result >= 0) result = sd_id128_randomize(&id);
        if (result >= 0) result = sd_bus_set_server(peer, 1, id);
        if (result >= 0) result = sd_bus_add_object(peer, nullptr, path_.c_str(), &FakeBusService::onCall, this);
        if (result >= 0) result = sd_bus_start(peer);
        if (result < 0) {
            if (peer)
                sd_bus_flush_close_unref(peer);
            else
                ::close(fd);
            return;
        }
        std::lock_guard guard(mutex_);
        peers_.push_back(peer);
    }

    static int onCall(sd_bus_message* message, void* userdata, sd_bus_error*) {
        return static_cast<FakeBusService*>(userdata)->handler_(message);
    }

    Handler handler_;
    std::string path_;
    sd_bus* bus_ = nullptr;
    int listenFd_ = -1;
    std::vector<sd_bus*> peers_;  // the thread's, read under the mutex
    std::mutex mutex_;  // held while the bus is processed
    int stopFd_ = -1;
    std::thread thread_;
};

}  // namespace pellory::platform::testing
