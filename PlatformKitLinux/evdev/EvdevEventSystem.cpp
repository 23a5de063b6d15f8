#include "PlatformKitLinux/evdev/EvdevEventSystem.h"

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/evdev/EvdevDevices.h"
#include "PlatformKitLinux/evdev/InputTranslation.h"
#include "PlatformKitLinux/evdev/TapStream.h"

namespace pellory::platform::evdev {

namespace {

const Logger& eventsLog() {
    static const Logger logger("com.veskor.pellory", "events");
    return logger;
}

// The forwarding device: every key and mouse button, relative motion and both wheels.
struct Forwarder {
    int fd = -1;
    libevdev* device = nullptr;
    libevdev_uinput* uinput = nullptr;

    static std::expected<std::unique_ptr<Forwarder>, std::string> create(const std::filesystem::path& path) {
        auto forwarder = std::make_unique<Forwarder>();
        forwarder->fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (forwarder->fd < 0) return std::unexpected(path.string() + " cannot be written");
        forwarder->device = libevdev_new();
        libevdev_set_name(forwarder->device, std::string(ownDeviceName).c_str());
        libevdev_set_id_bustype(forwarder->device, BUS_VIRTUAL);
        libevdev_enable_event_type(forwarder->device, EV_KEY);
        for (unsigned key = 1; key < BTN_MISC; ++key)
            libevdev_enable_event_code(forwarder->device, EV_KEY, key, nullptr);
        for (unsigned key = KEY_OK; key <= KEY_MICMUTE; ++key)
            libevdev_enable_event_code(forwarder->device, EV_KEY, key, nullptr);
        for (unsigned button = BTN_LEFT; button <= BTN_TASK; ++button)
            libevdev_enable_event_code(forwarder->device, EV_KEY, button, nullptr);
        libevdev_enable_event_type(forwarder->device, EV_REL);
        for (unsigned axis : {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES})
            libevdev_enable_event_code(forwarder->device, EV_REL, axis, nullptr);
        if (const int rc = libevdev_uinput_create_from_device(forwarder->device, forwarder->fd, &forwarder->uinput);
            rc < 0)
            return std::unexpected(path.string() + " refused a new device: " + std::strerror(-rc));
        return forwarder;
    }
    ~Forwarder() {
        if (uinput) libevdev_uinput_destroy(uinput);
        if (device) libevdev_free(device);
        if (fd >= 0) ::close(fd);
    }
    void write(const std::vector<input_event>& events) {
        for (const auto& event : events) {
            libevdev_uinput_write_event(uinput, event.type, event.code, event.value);
            if (event.type != EV_KEY) continue;
            if (event.value == 0)
                held.erase(event.code);
            else
                held.insert(event.code);
        }
    }
    // Once the devices are let go their own key-ups reach the applications from them, so nothing
    // may stay pressed on ours.
    void releaseHeld() {
        if (held.empty()) return;
        for (auto code : held) libevdev_uinput_write_event(uinput, EV_KEY, code, 0);
        libevdev_uinput_write_event(uinput, EV_SYN, SYN_REPORT, 0);
        held.clear();
    }
    std::set<std::uint16_t> held;
};

// Whether a key or button is down on the device now, as the kernel knows it (any thread may ask).
bool anyKeyHeld(int fd) {
    std::array<unsigned char, KEY_MAX / 8 + 1> bits{};
    if (::ioctl(fd, EVIOCGKEY(bits.size()), bits.data()) < 0) return false;
    return std::ranges::any_of(bits, [](unsigned char byte) { return byte != 0; });
}

}  // namespace

struct EvdevEventSystem::State {
    std::filesystem::path folder;
    std::filesystem::path uinputPath;
    std::shared_ptr<TapStream> stream;

    std::mutex mutex;  // what follows, but the reader thread's own
    GrabLedger ledger;
    std::map<int, OpenDevice> devices;
    int nextDevice = 1;
    std::unique_ptr<Forwarder> forwarder;
    // Devices the ledger grabbed while a key was down on them: grabbing then would leave that key
    // pressed for the applications, so the grab waits for the device's report with nothing down.
    std::set<int> grabWaiting;
    struct Posted {
        std::optional<Event> event;
        std::shared_ptr<std::promise<void>> done;
    };
    std::deque<Posted> posts;
    bool started = false;

    Wakeup wake;
    std::unique_ptr<FolderWatch> watch;
    std::jthread reader;

    // Requires the mutex.
    void grab(int id) {
        auto found = devices.find(id);
        if (found == devices.end()) return;
        if (anyKeyHeld(found->second.fd())) {
            grabWaiting.insert(id);
            return;
        }
        grabWaiting.erase(id);
        if (libevdev_grab(found->second.handle(), LIBEVDEV_GRAB) < 0)
            eventsLog().error("{public} could not be grabbed: another program holds it.",
                              found->second.path().string());
    }
    // Requires the mutex.
    void apply(const GrabLedger::Change& change) {
        for (int id : change.grab) grab(id);
        for (int id : change.ungrab) {
            if (grabWaiting.erase(id) > 0) continue;
            if (auto found = devices.find(id); found != devices.end())
                libevdev_grab(found->second.handle(), LIBEVDEV_UNGRAB);
        }
        if (!change.ungrab.empty() && forwarder) forwarder->releaseHeld();
    }
    // Requires the mutex.
    bool isGrabbed(int id) const { return ledger.isGrabbed(id) && !grabWaiting.contains(id); }

    void activeTapsChanged(int count) {
        std::lock_guard lock(mutex);
        apply(ledger.setActiveTaps(count));
    }
    void forward(const std::vector<input_event>& events) {
        std::lock_guard lock(mutex);
        if (forwarder) forwarder->write(events);
    }
    std::optional<std::string> ensureForwarder() {
        std::lock_guard lock(mutex);
        if (forwarder) return std::nullopt;
        auto created = Forwarder::create(uinputPath);
        if (!created) return created.error();
        forwarder = *std::move(created);
        apply(ledger.setForwarderReady(true));
        return std::nullopt;
    }

    // Requires the mutex.
    void addNode(const std::filesystem::path& node) {
        for (const auto& [id, device] : devices)
            if (device.path() == node) return;
        auto opened = OpenDevice::open(node);
        if (!opened) return;
        const auto roles = classify(opened->capabilities());
        if (!roles.keyboard && !roles.pointer) return;
        const int id = nextDevice++;
        devices.emplace(id, *std::move(opened));
        apply(ledger.addDevice(id));
    }
    void removeDevice(int id) {
        {
            std::lock_guard lock(mutex);
            ledger.removeDevice(id);
            grabWaiting.erase(id);
            devices.erase(id);
        }
        stream->forget(id);
    }

    void start() {
        std::lock_guard lock(mutex);
        if (started) return;
        started = true;
        watch = std::make_unique<FolderWatch>(folder);
        for (const auto& node : eventNodes(folder)) addNode(node);
        reader = std::jthread([this](std::stop_token stop) { run(stop); });
    }

    void handle(int id, const input_event& input) {
        bool grabbed = false;
        {
            std::lock_guard lock(mutex);
            grabbed = isGrabbed(id);
            // From the next report on: this one already reached the applications.
            if (input.type == EV_SYN && input.code == SYN_REPORT && grabWaiting.contains(id)) grab(id);
        }
        stream->feed(id, input, grabbed);
    }

    void readDevice(int id, libevdev* device) {
        input_event input{};
        int rc = 0;
        while ((rc = libevdev_next_event(device, LIBEVDEV_READ_FLAG_NORMAL, &input)) >= 0) {
            if (rc == LIBEVDEV_READ_STATUS_SYNC) {
                // What the dropped reports changed, as libevdev replays it.
                while (libevdev_next_event(device, LIBEVDEV_READ_FLAG_SYNC, &input) == LIBEVDEV_READ_STATUS_SYNC)
                    handle(id, input);
                continue;
            }
            handle(id, input);
        }
        if (rc == -ENODEV) removeDevice(id);
    }

    void runPosts() {
        for (;;) {
            Posted posted;
            {
                std::lock_guard lock(mutex);
                if (posts.empty()) return;
                posted = std::move(posts.front());
                posts.pop_front();
            }
            if (posted.event) stream->post(*posted.event);
            if (posted.done) posted.done->set_value();
        }
    }

    void run(std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::vector<pollfd> fds{{wake.fd(), POLLIN, 0}, {watch->fd(), POLLIN, 0}};
            std::vector<std::pair<int, libevdev*>> ids;
            {
                std::lock_guard lock(mutex);
                for (const auto& [id, device] : devices) {
                    fds.push_back({device.fd(), POLLIN, 0});
                    ids.emplace_back(id, device.handle());
                }
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
            if (fds[0].revents) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto drained = ::read(wake.fd(), &count, sizeof count);
            }
            if (stop.stop_requested()) break;
            for (std::size_t i = 0; i < ids.size(); ++i)
                if (fds[i + 2].revents) readDevice(ids[i].first, ids[i].second);
            if (fds[1].revents)
                for (const auto& node : watch->drain()) {
                    std::lock_guard lock(mutex);
                    addNode(node);
                }
            runPosts();
        }
        runPosts();
    }

    ~State() {
        if (reader.joinable()) {
            reader.request_stop();
            wake.signal();
            reader.join();
        }
        std::lock_guard lock(mutex);
        apply(ledger.releaseAll());
    }
};

EvdevEventSystem::EvdevEventSystem(std::filesystem::path folder, std::filesystem::path uinput)
    : state_(std::make_shared<State>()) {
    state_->folder = std::move(folder);
    state_->uinputPath = std::move(uinput);
    // The stream lives inside the state and goes before it: its calls back never outlive it.
    State* state = state_.get();
    state_->stream =
        std::make_shared<TapStream>([state](const std::vector<input_event>& events) { state->forward(events); },
                                    [state](int count) { state->activeTapsChanged(count); }, answerTimeout);
}

EvdevEventSystem::~EvdevEventSystem() = default;

void EvdevEventSystem::setPointerArea(std::function<std::vector<Rect>()> area) {
    state_->stream->setPointerArea(std::move(area));
}

std::optional<std::string> EvdevEventSystem::whyNoInput(const std::filesystem::path& folder) {
    const auto nodes = eventNodes(folder);
    if (nodes.empty()) return "there are no input devices in " + folder.string();
    bool readable = false;
    for (const auto& node : nodes) {
        auto opened = OpenDevice::open(node);
        if (!opened) continue;
        readable = true;
        const auto roles = classify(opened->capabilities());
        if (roles.keyboard || roles.pointer) return std::nullopt;
    }
    if (!readable) return "the input devices in " + folder.string() + " cannot be read";
    return "no keyboard or mouse was found in " + folder.string();
}

std::expected<std::shared_ptr<TapPort>, TapCreationError> EvdevEventSystem::createTap(TapOptions options,
                                                                                      std::uint64_t eventMask,
                                                                                      TapCallback callback,
                                                                                      RunLoop& deliverOn) {
    if (auto why = whyNoInput(state_->folder)) {
        // Devices that cannot be read can be made readable; no devices at all cannot.
        const auto kind = eventNodes(state_->folder).empty() ? TapCreationError::Kind::unavailable
                                                             : TapCreationError::Kind::permissionMissing;
        return std::unexpected(TapCreationError{*why, kind});
    }
    if (options == TapOptions::defaultTap)
        if (auto why = state_->ensureForwarder()) return std::unexpected(TapCreationError{*why});
    state_->start();
    return state_->stream->addTap(options, eventMask, std::move(callback), deliverOn);
}

void EvdevEventSystem::post(const Event& event) {
    if (state_->ensureForwarder()) return;
    state_->start();
    {
        std::lock_guard lock(state_->mutex);
        state_->posts.push_back({event, nullptr});
    }
    state_->wake.signal();
}

bool EvdevEventSystem::canPostEvents() const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->forwarder) return true;
    }
    return ::access(state_->uinputPath.c_str(), W_OK) == 0;
}

void EvdevEventSystem::sync() {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->started) return;
        state_->posts.push_back({std::nullopt, done});
    }
    state_->wake.signal();
    future.wait();
}

}  // namespace pellory::platform::evdev
