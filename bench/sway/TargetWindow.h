#pragma once
// The window the sway benchmark moves: a tiny Wayland client of its own, since sway tells nothing
// over IPC when a floating window only moves. Each layout of a new size reaches the client as an
// xdg_toplevel configure; a thread of its own notes each one's size and arrival, acks it and
// commits a buffer of that size at once, so the compositor never waits on it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pellory::bench {

class TargetWindow {
public:
    using Clock = std::chrono::steady_clock;
    struct Configure {
        int width = 0;
        int height = 0;
        Clock::time_point at;
    };

    // Connects to `socket` (the compositor's Wayland socket, a full path) and maps a window with
    // `appId`; nothing, with `why` told, when it could not. `maxWidth` × `maxHeight` bounds its sizes.
    static std::unique_ptr<TargetWindow> open(const std::string& socket, const std::string& appId, int maxWidth,
                                              int maxHeight, std::string* why);
    ~TargetWindow();
    TargetWindow(const TargetWindow&) = delete;
    TargetWindow& operator=(const TargetWindow&) = delete;

    // How many configures came so far.
    std::size_t count();
    // The latest configure's size, as {0, 0} before any.
    std::pair<int, int> size();
    // The first configure after the first `after` ones whose size is not `from`; nothing when
    // none came within `bound`.
    std::optional<Configure> waitForSizeOtherThan(std::size_t after, std::pair<int, int> from,
                                                  std::chrono::milliseconds bound);

    struct Wayland;

private:
    TargetWindow() = default;
    void serve();
    void noteConfigure(int width, int height);
    void surfaceConfigure(unsigned serial);

    std::unique_ptr<Wayland> wayland_;
    std::thread thread_;
    int stop_ = -1;  // an eventfd that ends the thread
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Configure> configures_;
    int pendingWidth_ = 0, pendingHeight_ = 0;
    bool failed_ = false;
};

}  // namespace pellory::bench
