#include "PlatformKitLinux/evdev/EvdevDevices.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "PlatformKitLinux/evdev/InputTranslation.h"

namespace pellory::platform::evdev {

DeviceRoles classify(const DeviceCapabilities& c) {
    DeviceRoles roles;
    if (isOwnDevice(c.name, c.busType)) return roles;
    const auto abs = [&](int axis) { return c.absoluteAxes.contains(axis); };
    roles.touchpad = (c.pointerProperty || c.buttonpadProperty) && abs(ABS_MT_SLOT) && abs(ABS_MT_TRACKING_ID) &&
                     abs(ABS_MT_POSITION_X) && abs(ABS_MT_POSITION_Y);
    roles.keyboard = std::ranges::all_of(std::array{KEY_A, KEY_Z, KEY_SPACE, KEY_ENTER},
                                         [&](int key) { return c.keys.contains(key); });
    roles.pointer = c.relativeAxes.contains(REL_X) && c.relativeAxes.contains(REL_Y) && c.keys.contains(BTN_LEFT);
    return roles;
}

OpenDevice::OpenDevice(int fd, libevdev* device, std::filesystem::path path)
    : fd_(fd), device_(device), path_(std::move(path)) {}

OpenDevice::OpenDevice(OpenDevice&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(std::exchange(other.device_, nullptr)), path_(other.path_) {}

OpenDevice& OpenDevice::operator=(OpenDevice&& other) noexcept {
    if (this != &other) {
        this->~OpenDevice();
        fd_ = std::exchange(other.fd_, -1);
        device_ = std::exchange(other.device_, nullptr);
        path_ = other.path_;
    }
    return *this;
}

OpenDevice::~OpenDevice() {
    if (device_) libevdev_free(device_);
    if (fd_ >= 0) ::close(fd_);
    device_ = nullptr;
    fd_ = -1;
}

bool OpenFailure::isPermission() const { return code == EACCES || code == EPERM; }

std::expected<OpenDevice, OpenFailure> OpenDevice::open(const std::filesystem::path& path, bool writable) {
    const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        return std::unexpected(OpenFailure{code, "Could not open " + path.string() + ": " + std::strerror(code) + "."});
    }
    libevdev* device = nullptr;
    if (const int rc = libevdev_new_from_fd(fd, &device); rc < 0) {
        ::close(fd);
        return std::unexpected(
            OpenFailure{-rc, path.string() + " is not an input device: " + std::strerror(-rc) + "."});
    }
    // Frame times on the same clock as the rest of the program, not the wall clock.
    libevdev_set_clock_id(device, CLOCK_MONOTONIC);
    return OpenDevice(fd, device, path);
}

DeviceCapabilities OpenDevice::capabilities() const {
    DeviceCapabilities c;
    if (const char* name = libevdev_get_name(device_)) c.name = name;
    c.busType = libevdev_get_id_bustype(device_);
    c.pointerProperty = libevdev_has_property(device_, INPUT_PROP_POINTER) == 1;
    c.buttonpadProperty = libevdev_has_property(device_, INPUT_PROP_BUTTONPAD) == 1;
    for (int axis = 0; axis <= ABS_MAX; ++axis)
        if (libevdev_has_event_code(device_, EV_ABS, static_cast<unsigned>(axis))) c.absoluteAxes.insert(axis);
    for (int axis = 0; axis <= REL_MAX; ++axis)
        if (libevdev_has_event_code(device_, EV_REL, static_cast<unsigned>(axis))) c.relativeAxes.insert(axis);
    for (int key = 0; key <= KEY_MAX; ++key)
        if (libevdev_has_event_code(device_, EV_KEY, static_cast<unsigned>(key))) c.keys.insert(key);
    return c;
}

TouchpadAxes OpenDevice::touchpadAxes() const {
    const auto range = [&](unsigned axis) -> std::optional<AxisRange> {
        const auto* info = libevdev_get_abs_info(device_, axis);
        if (!info) return std::nullopt;
        return AxisRange{info->minimum, info->maximum};
    };
    TouchpadAxes axes;
    axes.x = range(ABS_MT_POSITION_X).value_or(AxisRange{});
    axes.y = range(ABS_MT_POSITION_Y).value_or(AxisRange{});
    axes.slotCount = std::max(libevdev_get_num_slots(device_), 0);
    axes.pressure = range(ABS_MT_PRESSURE);
    axes.touchMajor = range(ABS_MT_TOUCH_MAJOR);
    return axes;
}

std::vector<SlotSnapshot> OpenDevice::slots() const {
    std::vector<SlotSnapshot> slots(static_cast<std::size_t>(std::max(libevdev_get_num_slots(device_), 0)));
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const auto slot = static_cast<unsigned>(i);
        slots[i] = {libevdev_get_slot_value(device_, slot, ABS_MT_TRACKING_ID),
                    libevdev_get_slot_value(device_, slot, ABS_MT_POSITION_X),
                    libevdev_get_slot_value(device_, slot, ABS_MT_POSITION_Y),
                    libevdev_get_slot_value(device_, slot, ABS_MT_PRESSURE),
                    libevdev_get_slot_value(device_, slot, ABS_MT_TOUCH_MAJOR)};
    }
    return slots;
}

int OpenDevice::currentSlot() const { return libevdev_get_current_slot(device_); }

std::string OpenDevice::identity() const {
    const auto text = [](const char* value) { return std::string(value ? value : ""); };
    return text(libevdev_get_name(device_)) + '\n' + text(libevdev_get_phys(device_)) + '\n' +
           text(libevdev_get_uniq(device_)) + '\n' + std::to_string(libevdev_get_id_bustype(device_)) + ':' +
           std::to_string(libevdev_get_id_vendor(device_)) + ':' + std::to_string(libevdev_get_id_product(device_));
}

std::vector<std::filesystem::path> eventNodes(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> nodes;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with("event")) nodes.push_back(it->path());
    std::ranges::sort(nodes);
    return nodes;
}

FolderWatch::FolderWatch(const std::filesystem::path& folder) : folder_(folder) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || watchFolder()) return;
    // No input device yet, so no folder: the first one to come makes it.
    if (errno == ENOENT && folder_.has_parent_path())
        parentWatch_ = inotify_add_watch(fd_, folder_.parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
    if (parentWatch_ < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool FolderWatch::watchFolder() {
    folderWatch_ = inotify_add_watch(fd_, folder_.c_str(), IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO);
    return folderWatch_ >= 0;
}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<std::filesystem::path> FolderWatch::drain() {
    std::vector<std::filesystem::path> named;
    if (fd_ < 0) return named;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const auto length = ::read(fd_, buffer, sizeof buffer);
        if (length <= 0) break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->wd == parentWatch_ && event->len > 0 && folder_.filename() == event->name && folderWatch_ < 0 &&
                watchFolder()) {
                inotify_rm_watch(fd_, std::exchange(parentWatch_, -1));
                // Nodes made before the watch began sent nothing.
                for (auto& node : eventNodes(folder_))
                    if (std::ranges::find(named, node) == named.end()) named.push_back(std::move(node));
            } else if (event->wd == folderWatch_ && event->len > 0 &&
                       std::string_view(event->name).starts_with("event")) {
                auto path = folder_ / event->name;
                if (std::ranges::find(named, path) == named.end()) named.push_back(std::move(path));
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return named;
}

Wakeup::Wakeup() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Wakeup::~Wakeup() {
    if (fd_ >= 0) ::close(fd_);
}

void Wakeup::signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
}

}  // namespace pellory::platform::evdev
