#pragma once
// The window the sway benchmark moves: a tiny Wayland client of its own, since sway tells nothing
// over IPC when a floating window only moves. Each layout of a new size reaches the client as an
// xdg_toplevel configure; a thread of its own notes each one's size and arrival, acks it and
// commits a buffer of that size at once, so the compositor never waits on it, and notes when the
// compositor has taken that commit (its answer to a sync sent behind it).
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
    // Waits until the latest configure's size is `wanted`; false when it was not within `bound`.
    bool waitForSize(std::pair<int, int> wanted, std::chrono::milliseconds bound);
    // The sizes of the configures after the first `after` ones, oldest first.
    std::vector<std::pair<int, int>> sizesSince(std::size_t after);
    // Waits until the compositor has taken the window's commit of every configure heard so far;
    // false when it had not within `bound`. sway takes a floating window's commit of a size other
    // than the one it had as the window resizing itself, over any layout asked for meanwhile: a
    // press made before then may be undone by it.
    bool waitUntilSettled(std::chrono::milliseconds bound);

    struct Wayland;

private:
    TargetWindow() = default;
    void serve();
    void noteConfigure(int width, int height);
    void surfaceConfigure(unsigned serial);
    void noteSettled(std::size_t configures);

    std::unique_ptr<Wayland> wayland_;
    std::thread thread_;
    int stop_ = -1;  // an eventfd that ends the thread
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Configure> configures_;
    int pendingWidth_ = 0, pendingHeight_ = 0;
    std::size_t settled_ = 0;  // configures whose commit the compositor has taken
    bool failed_ = false;
};

}  // namespace pellory::bench
