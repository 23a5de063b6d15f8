#pragma once
// The kernel's input devices as libevdev opens them: what each one can do (read by ioctl, never
// guessed from its name), the roles that makes it play, and the folder's hot-plug notifications.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "PlatformKitLinux/evdev/TouchpadFrames.h"

struct libevdev;

namespace pellory::platform::evdev {

struct DeviceCapabilities {
    std::string name;
    int busType = 0;
    bool pointerProperty = false;    // INPUT_PROP_POINTER
    bool buttonpadProperty = false;  // INPUT_PROP_BUTTONPAD
    std::set<int> absoluteAxes;
    std::set<int> relativeAxes;
    std::set<int> keys;  // keys and buttons
};

struct DeviceRoles {
    bool touchpad = false;  // the multitouch protocol B axes on an indirect pointing pad
    bool keyboard = false;  // types letters
    bool pointer = false;   // moves relatively and clicks
    bool any() const { return touchpad || keyboard || pointer; }
    friend bool operator==(const DeviceRoles&, const DeviceRoles&) = default;
};

// Our own virtual devices play no role.
DeviceRoles classify(const DeviceCapabilities& capabilities);

// Why a node could not be opened: the error number, and a complete sentence.
struct OpenFailure {
    int code = 0;
    std::string description;
    // The node is there, but this process may not open it.
    bool isPermission() const;
};

// One open device node: its descriptor and libevdev's view of it. Closes both when destroyed.
class OpenDevice {
public:
    // Non-blocking, read-only or read-write.
    static std::expected<OpenDevice, OpenFailure> open(const std::filesystem::path& path, bool writable = false);
    OpenDevice(OpenDevice&& other) noexcept;
    OpenDevice& operator=(OpenDevice&& other) noexcept;
    ~OpenDevice();

    int fd() const { return fd_; }
    libevdev* handle() const { return device_; }
    const std::filesystem::path& path() const { return path_; }

    DeviceCapabilities capabilities() const;
    TouchpadAxes touchpadAxes() const;
    // The slots as the device holds them now (after libevdev resynchronised), and the current slot.
    std::vector<SlotSnapshot> slots() const;
    int currentSlot() const;
    // The same physical device across unplugging and waking: name, place, serial and ids.
    std::string identity() const;

private:
    OpenDevice(int fd, libevdev* device, std::filesystem::path path);
    int fd_ = -1;
    libevdev* device_ = nullptr;
    std::filesystem::path path_;
};

// The event* nodes of `folder`, in name order.
std::vector<std::filesystem::path> eventNodes(const std::filesystem::path& folder);

// inotify on the input folder: a node appearing, getting its permissions, or going away. A folder
// that does not exist yet is waited for in its parent; once it appears, its nodes are named.
class FolderWatch {
public:
    explicit FolderWatch(const std::filesystem::path& folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    int fd() const { return fd_; }
    // The event* nodes named since the last call (created, changed or removed), without blocking.
    std::vector<std::filesystem::path> drain();

private:
    bool watchFolder();

    std::filesystem::path folder_;
    int fd_ = -1;
    int folderWatch_ = -1;
    int parentWatch_ = -1;
};

// An eventfd that wakes a poll loop.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    int fd() const { return fd_; }
    void signal();

private:
    int fd_ = -1;
};

}  // namespace pellory::platform::evdev
