#include "bench/sway/TargetWindow.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "xdg-shell-client-protocol.h"

namespace pellory::bench {

struct TargetWindow::Wayland {
    TargetWindow* owner = nullptr;
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* shell = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* shellSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_shm_pool* pool = nullptr;
    void* pixels = MAP_FAILED;
    std::size_t poolSize = 0;
    int poolFd = -1;
    int maxWidth = 0, maxHeight = 0;
    std::map<std::pair<int, int>, wl_buffer*> buffers;
    // The syncs sent behind commits, with how many configures each commit answered.
    std::map<wl_callback*, std::size_t> syncs;

    ~Wayland() {
        for (auto& [callback, configures] : syncs) wl_callback_destroy(callback);
        for (auto& [size, buffer] : buffers) wl_buffer_destroy(buffer);
        if (pool) wl_shm_pool_destroy(pool);
        if (pixels != MAP_FAILED) ::munmap(pixels, poolSize);
        if (poolFd >= 0) ::close(poolFd);
        if (toplevel) xdg_toplevel_destroy(toplevel);
        if (shellSurface) xdg_surface_destroy(shellSurface);
        if (surface) wl_surface_destroy(surface);
        if (shell) xdg_wm_base_destroy(shell);
        if (shm) wl_shm_destroy(shm);
        if (compositor) wl_compositor_destroy(compositor);
        if (registry) wl_registry_destroy(registry);
        if (display) wl_display_disconnect(display);
    }

    // One buffer per size, all over the same white pool: the bench never draws.
    wl_buffer* bufferOf(int width, int height) {
        width = std::min(std::max(width, 1), maxWidth);
        height = std::min(std::max(height, 1), maxHeight);
        auto& buffer = buffers[{width, height}];
        if (!buffer) buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
        return buffer;
    }

    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* self = static_cast<Wayland*>(data);
        const std::string_view named(interface);
        if (named == wl_compositor_interface.name)
            self->compositor =
                static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
        else if (named == wl_shm_interface.name)
            self->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        else if (named == xdg_wm_base_interface.name)
            self->shell = static_cast<xdg_wm_base*>(
                wl_registry_bind(registry, name, &xdg_wm_base_interface, std::min(version, 2U)));
    }
    static void globalRemove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registryListener{global, globalRemove};

    static void ping(void*, xdg_wm_base* shell, std::uint32_t serial) { xdg_wm_base_pong(shell, serial); }
    static constexpr xdg_wm_base_listener shellListener{ping};

    static void toplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
        static_cast<Wayland*>(data)->owner->noteConfigure(width, height);
    }
    static void toplevelClose(void*, xdg_toplevel*) {}
    static constexpr xdg_toplevel_listener toplevelListener{toplevelConfigure, toplevelClose};

    static void surfaceConfigure(void* data, xdg_surface*, std::uint32_t serial) {
        static_cast<Wayland*>(data)->owner->surfaceConfigure(serial);
    }
    static constexpr xdg_surface_listener surfaceListener{surfaceConfigure};

    static void syncDone(void* data, wl_callback* callback, std::uint32_t) {
        auto* self = static_cast<Wayland*>(data);
        const auto found = self->syncs.find(callback);
        const auto configures = found != self->syncs.end() ? found->second : 0;
        if (found != self->syncs.end()) self->syncs.erase(found);
        wl_callback_destroy(callback);
        self->owner->noteSettled(configures);
    }
    static constexpr wl_callback_listener syncListener{syncDone};
};

std::unique_ptr<TargetWindow> TargetWindow::open(const std::string& socket, const std::string& appId, int maxWidth,
                                                 int maxHeight, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return nullptr;
    };
    std::unique_ptr<TargetWindow> window(new TargetWindow);
    window->wayland_ = std::make_unique<Wayland>();
    auto& w = *window->wayland_;
    w.owner = window.get();
    w.maxWidth = maxWidth;
    w.maxHeight = maxHeight;
    w.display = wl_display_connect(socket.c_str());
    if (!w.display) return fail("The bench's window could not reach the compositor at " + socket + ".");
    w.registry = wl_display_get_registry(w.display);
    wl_registry_add_listener(w.registry, &Wayland::registryListener, &w);
    wl_display_roundtrip(w.display);
    if (!w.compositor || !w.shm || !w.shell) return fail("The compositor offers no xdg-shell windows.");
    xdg_wm_base_add_listener(w.shell, &Wayland::shellListener, &w);

    w.poolSize = static_cast<std::size_t>(maxWidth) * static_cast<std::size_t>(maxHeight) * 4;
    w.poolFd = ::memfd_create("pellory-bench-window", MFD_CLOEXEC);
    if (w.poolFd < 0 || ::ftruncate(w.poolFd, static_cast<off_t>(w.poolSize)) != 0)
        return fail("The bench's window could not make its pixel memory.");
    w.pixels = ::mmap(nullptr, w.poolSize, PROT_READ | PROT_WRITE, MAP_SHARED, w.poolFd, 0);
    if (w.pixels == MAP_FAILED) return fail("The bench's window could not map its pixel memory.");
    std::memset(w.pixels, 0xff, w.poolSize);
    w.pool = wl_shm_create_pool(w.shm, w.poolFd, static_cast<std::int32_t>(w.poolSize));

    w.surface = wl_compositor_create_surface(w.compositor);
    w.shellSurface = xdg_wm_base_get_xdg_surface(w.shell, w.surface);
    xdg_surface_add_listener(w.shellSurface, &Wayland::surfaceListener, &w);
    w.toplevel = xdg_surface_get_toplevel(w.shellSurface);
    xdg_toplevel_add_listener(w.toplevel, &Wayland::toplevelListener, &w);
    xdg_toplevel_set_app_id(w.toplevel, appId.c_str());
    xdg_toplevel_set_title(w.toplevel, "Bench");
    wl_surface_commit(w.surface);
    wl_display_flush(w.display);

    window->stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (window->stop_ < 0) return fail("The bench's window could not make its stop signal.");
    window->thread_ = std::thread([raw = window.get()] { raw->serve(); });
    return window;
}

TargetWindow::~TargetWindow() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
        thread_.join();
    }
    if (stop_ >= 0) ::close(stop_);
}

void TargetWindow::serve() {
    auto* display = wayland_->display;
    while (true) {
        while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
        wl_display_flush(display);
        pollfd waits[2] = {{wl_display_get_fd(display), POLLIN, 0}, {stop_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 || waits[1].revents != 0) {
            wl_display_cancel_read(display);
            return;
        }
        if (wl_display_read_events(display) != 0 || wl_display_dispatch_pending(display) < 0) {
            std::lock_guard lock(mutex_);
            failed_ = true;
            changed_.notify_all();
            return;
        }
    }
}

void TargetWindow::noteConfigure(int width, int height) {
    const auto at = Clock::now();
    pendingWidth_ = width;
    pendingHeight_ = height;
    std::lock_guard lock(mutex_);
    configures_.push_back({width, height, at});
    changed_.notify_all();
}

void TargetWindow::surfaceConfigure(unsigned serial) {
    auto& w = *wayland_;
    xdg_surface_ack_configure(w.shellSurface, serial);
    // The first configure leaves the size to us.
    const int width = pendingWidth_ > 0 ? pendingWidth_ : 400;
    const int height = pendingHeight_ > 0 ? pendingHeight_ : 300;
    wl_surface_attach(w.surface, w.bufferOf(width, height), 0, 0);
    wl_surface_damage(w.surface, 0, 0, width, height);
    wl_surface_commit(w.surface);
    auto* sync = wl_display_sync(w.display);
    wl_callback_add_listener(sync, &Wayland::syncListener, &w);
    {
        std::lock_guard lock(mutex_);
        w.syncs.emplace(sync, configures_.size());
    }
    wl_display_flush(w.display);
}

void TargetWindow::noteSettled(std::size_t configures) {
    std::lock_guard lock(mutex_);
    settled_ = std::max(settled_, configures);
    changed_.notify_all();
}

bool TargetWindow::waitUntilSettled(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return failed_ || settled_ >= configures_.size(); }) && !failed_;
}

std::size_t TargetWindow::count() {
    std::lock_guard lock(mutex_);
    return configures_.size();
}

std::pair<int, int> TargetWindow::size() {
    std::lock_guard lock(mutex_);
    if (configures_.empty()) return {0, 0};
    return {configures_.back().width, configures_.back().height};
}

std::optional<TargetWindow::Configure> TargetWindow::waitForSizeOtherThan(std::size_t after, std::pair<int, int> from,
                                                                          std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    std::optional<Configure> found;
    changed_.wait_for(lock, bound, [&] {
        for (std::size_t i = after; i < configures_.size(); ++i)
            if (std::pair{configures_[i].width, configures_[i].height} != from) {
                found = configures_[i];
                return true;
            }
        return failed_;
    });
    return found;
}

bool TargetWindow::waitForSize(std::pair<int, int> wanted, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
        return failed_ ||
               (!configures_.empty() && std::pair{configures_.back().width, configures_.back().height} == wanted);
    }) && !failed_;
}

std::vector<std::pair<int, int>> TargetWindow::sizesSince(std::size_t after) {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<int, int>> sizes;
    for (std::size_t i = after; i < configures_.size(); ++i)
        sizes.emplace_back(configures_[i].width, configures_[i].height);
    return sizes;
}

}  // namespace pellory::bench
