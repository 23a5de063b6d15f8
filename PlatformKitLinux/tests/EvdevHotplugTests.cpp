// Touchpads that come, go or become readable after launch, and a touchpad that is there but may
// not be read, over fixture folders: the nodes are plain files, what opening one finds is the
// test's (these machines have no input devices), and sysfs is a fixture tree.
#include <gtest/gtest.h>
#include <linux/input.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/SystemBackends.h"
#include "PlatformKitLinux/evdev/EvdevMultitouch.h"
#include "PlatformKitLinux/evdev/TouchpadAccess.h"

namespace pellory::platform::evdev {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryHome;
using testing::writeFixtureFile;

constexpr std::uint64_t bitOf(int index) { return std::uint64_t{1} << index; }

DeviceCapabilities touchpadCapabilities(const std::string& name) {
    DeviceCapabilities capabilities;
    capabilities.name = name;
    capabilities.pointerProperty = true;
    capabilities.absoluteAxes = {ABS_X, ABS_Y, ABS_MT_SLOT, ABS_MT_POSITION_X, ABS_MT_POSITION_Y, ABS_MT_TRACKING_ID};
    return capabilities;
}

DeviceCapabilities keyboardCapabilities() {
    DeviceCapabilities capabilities;
    capabilities.name = "Keyboard";
    capabilities.keys = {KEY_A, KEY_Z, KEY_SPACE, KEY_ENTER};
    return capabilities;
}

// What opening each node finds, as the test sets it; a node it does not name is no input device.
class FakeNodes {
public:
    void touchpad(const std::string& node, const std::string& identity) {
        set(node, EvdevMultitouch::ProbedDevice{touchpadCapabilities(identity), identity});
    }
    void keyboard(const std::string& node) { set(node, EvdevMultitouch::ProbedDevice{keyboardCapabilities(), node}); }
    void refuse(const std::string& node) { set(node, std::unexpected(OpenFailure{EACCES, "Permission denied."})); }

    EvdevMultitouch::Probe probe() {
        return [this](const fs::path& node) -> std::expected<EvdevMultitouch::ProbedDevice, OpenFailure> {
            std::lock_guard lock(mutex_);
            std::error_code error;
            if (!fs::exists(node, error)) return std::unexpected(OpenFailure{ENOENT, "No such file."});
            auto found = answers_.find(node.filename().string());
            if (found == answers_.end()) return std::unexpected(OpenFailure{ENOTTY, "Not an input device."});
            return found->second;
        };
    }

private:
    void set(const std::string& node, std::expected<EvdevMultitouch::ProbedDevice, OpenFailure> answer) {
        std::lock_guard lock(mutex_);
        answers_.insert_or_assign(node, std::move(answer));
    }
    std::mutex mutex_;
    std::map<std::string, std::expected<EvdevMultitouch::ProbedDevice, OpenFailure>> answers_;
};

// The service's device changes, counted for the test's thread. The count lives as long as a
// change being told on the service's thread, which a disconnection does not wait for.
class DeviceChanges {
public:
    explicit DeviceChanges(Multitouch& service)
        : counted_(std::make_shared<Counted>()), connection_(service.observeDevices([counted = counted_] {
              {
                  std::lock_guard lock(counted->mutex);
                  ++counted->count;
              }
              counted->changed.notify_all();
          })) {}

    // Whether the service has told of `count` changes in all (inotify answers on its own time).
    bool waitFor(int count) {
        std::unique_lock lock(counted_->mutex);
        return counted_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return counted_->count >= count; });
    }

private:
    struct Counted {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
    };
    std::shared_ptr<Counted> counted_;
    ScopedConnection connection_;
};

void makeNode(const fs::path& node) { std::ofstream(node).put('\n'); }

std::optional<std::string> namedInput(unsigned) { return "input"; }

std::vector<std::int32_t> listed(EvdevMultitouch& service) {
    std::vector<std::int32_t> identifiers;
    const auto list = service.createDeviceList();
    for (const auto& device : list.value()) identifiers.push_back(EvdevMultitouch::identifier(*device));
    return identifiers;
}

// sysfs's view of a node: what anyone may read of it, even when the node is closed to them.
void writeSysfs(const fs::path& classFolder, const std::string& node, const std::string& name,
                const std::string& properties, const std::string& abs, const std::string& rel = "0",
                const std::string& key = "0") {
    const auto device = classFolder / node / "device";
    writeFixtureFile(device / "name", name + "\n");
    writeFixtureFile(device / "id" / "bustype", "0018\n");
    writeFixtureFile(device / "properties", properties + "\n");
    writeFixtureFile(device / "capabilities" / "abs", abs + "\n");
    writeFixtureFile(device / "capabilities" / "rel", rel + "\n");
    writeFixtureFile(device / "capabilities" / "key", key + "\n");
}

std::string hexWord(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

void writeTouchpadSysfs(const fs::path& classFolder, const std::string& node) {
    const auto abs = bitOf(ABS_X) | bitOf(ABS_Y) | bitOf(ABS_MT_SLOT) | bitOf(ABS_MT_POSITION_X) |
                     bitOf(ABS_MT_POSITION_Y) | bitOf(ABS_MT_TRACKING_ID);
    writeSysfs(classFolder, node, "SYNA2B46:00 06CB:CD5F Touchpad",
               hexWord(bitOf(INPUT_PROP_POINTER) | bitOf(INPUT_PROP_BUTTONPAD)), hexWord(abs));
}

class EvdevHotplugTest : public ::testing::Test {
protected:
    EvdevHotplugTest() { fs::create_directories(folder_); }

    EvdevMultitouch make(const fs::path& folder) {
        return EvdevMultitouch(folder, classFolder_, nodes_.probe(), namedInput);
    }

    TemporaryHome home_;
    const fs::path folder_ = home_.path() / "dev-input";
    const fs::path classFolder_ = home_.path() / "sys-class-input";
    FakeNodes nodes_;
};

TEST_F(EvdevHotplugTest, ATouchpadPluggedInAfterLaunchIsListedAndOneUnpluggedIsLetGo) {
    auto service = make(folder_);
    ASSERT_TRUE(service.load().has_value());
    DeviceChanges changes(service);
    EXPECT_EQ(listed(service), std::vector<std::int32_t>{});
    EXPECT_EQ(service.accessProblem(), std::nullopt);

    nodes_.touchpad("event4", "pad-1");
    makeNode(folder_ / "event4");
    ASSERT_TRUE(changes.waitFor(1));
    EXPECT_EQ(listed(service), std::vector<std::int32_t>{1});

    fs::remove(folder_ / "event4");
    ASSERT_TRUE(changes.waitFor(2));
    EXPECT_EQ(listed(service), std::vector<std::int32_t>{});

    // The same pad back at another node is the same device; a second pad is a new one.
    nodes_.touchpad("event7", "pad-1");
    makeNode(folder_ / "event7");
    ASSERT_TRUE(changes.waitFor(3));
    EXPECT_EQ(listed(service), std::vector<std::int32_t>{1});
    nodes_.touchpad("event8", "pad-2");
    makeNode(folder_ / "event8");
    ASSERT_TRUE(changes.waitFor(4));
    EXPECT_EQ(listed(service), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(EvdevHotplugTest, AnInputFolderMadeAfterLaunchIsFollowedOnceItExists) {
    const auto later = home_.path() / "input-later";
    auto service = make(later);
    ASSERT_TRUE(service.load().has_value());
    DeviceChanges changes(service);
    EXPECT_EQ(listed(service), std::vector<std::int32_t>{});

    nodes_.touchpad("event0", "pad-1");
    fs::create_directories(later);
    makeNode(later / "event0");
    ASSERT_TRUE(changes.waitFor(1));
    EXPECT_EQ(listed(service), std::vector<std::int32_t>{1});
}

// A touchpad that is there but closed to this session is the access problem, with its fix; one
// that is not there at all is no problem, only no device; once it may be read (the permissions
// change, as udev does it) it is listed and the problem is gone.
TEST_F(EvdevHotplugTest, ATouchpadThatMayNotBeReadSaysWhyUntilItCanBe) {
    writeTouchpadSysfs(classFolder_, "event2");
    writeSysfs(classFolder_, "event3", "AT Translated Set 2 keyboard", "0", "0", "0",
               hexWord(bitOf(KEY_A) | bitOf(KEY_Z) | bitOf(KEY_SPACE) | bitOf(KEY_ENTER)));
    nodes_.refuse("event2");
    nodes_.refuse("event3");
    makeNode(folder_ / "event2");
    makeNode(folder_ / "event3");

    auto service = make(folder_);
    ASSERT_TRUE(service.load().has_value());
    DeviceChanges changes(service);
    EXPECT_EQ(listed(service), std::vector<std::int32_t>{});
    const auto problem = service.accessProblem();
    ASSERT_TRUE(problem);
    EXPECT_EQ(*problem, unreadableTouchpadReason(nodeOwner(folder_ / "event2"), namedInput));
    EXPECT_TRUE(problem->starts_with("Pellory cannot read the touchpad: only ")) << *problem;

    nodes_.touchpad("event2", "pad-1");
    fs::permissions(folder_ / "event2", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(changes.waitFor(1));
    EXPECT_EQ(listed(service), std::vector<std::int32_t>{1});
    EXPECT_EQ(service.accessProblem(), std::nullopt);

    // Only a keyboard refuses: no touchpad is there, which is not a permission to grant.
    const auto keyboards = home_.path() / "keyboards";
    fs::create_directories(keyboards);
    fs::copy_file(folder_ / "event3", keyboards / "event3");
    auto other = make(keyboards);
    ASSERT_TRUE(other.load().has_value());
    EXPECT_EQ(listed(other), std::vector<std::int32_t>{});
    EXPECT_EQ(other.accessProblem(), std::nullopt);
}

TEST(TouchpadAccess, TheReasonNamesTheGroupThatMayReadElseTheUdevRule) {
    const auto lookup = [](unsigned id) -> std::optional<std::string> {
        if (id == 105) return "input";
        return std::nullopt;
    };
    const std::string rule =
        "Pellory cannot read the touchpad: only root may; add the udev rule SUBSYSTEM==\"input\", KERNEL==\"event*\", "
        "ENV{ID_INPUT_TOUCHPAD}==\"1\", TAG+=\"uaccess\" as /etc/udev/rules.d/70-pellory-touchpad.rules, then run "
        "“sudo udevadm control --reload-rules && sudo udevadm trigger”.";
    const struct {
        const char* name;
        std::optional<NodeOwner> owner;
        std::string reason;
    } cases[] = {
        {"a named group may read", NodeOwner{105, true},
         "Pellory cannot read the touchpad: only the group “input” may, and this session is not in it; run “sudo "
         "usermod -aG input $USER”, then log out and log in again."},
        {"a group without a name", NodeOwner{4242, true},
         "Pellory cannot read the touchpad: only the group with ID 4242 may, and this session is not in it; run "
         "“sudo usermod -aG 4242 $USER”, then log out and log in again."},
        {"root's group", NodeOwner{0, true}, rule},
        {"a group that may not read", NodeOwner{105, false}, rule},
        {"an owner unknown", std::nullopt, rule},
    };
    for (const auto& c : cases) EXPECT_EQ(unreadableTouchpadReason(c.owner, lookup), c.reason) << c.name;
}

TEST(TouchpadAccess, SysfsTellsATouchpadFromOtherDevicesWithoutOpeningThem) {
    TemporaryHome home;
    const auto classFolder = home.path() / "class-input";
    writeTouchpadSysfs(classFolder, "event5");
    // A mouse's buttons sit in the fifth word of its key bitmap.
    writeSysfs(classFolder, "event6", "Logitech USB Optical Mouse", "0", "0", hexWord(bitOf(REL_X) | bitOf(REL_Y)),
               hexWord(bitOf(BTN_LEFT - 256)) + " 0 0 0 0");
    // The same axes without a pointing pad's property: a touchscreen.
    writeSysfs(
        classFolder, "event7", "Touchscreen", "0",
        hexWord(bitOf(ABS_MT_SLOT) | bitOf(ABS_MT_POSITION_X) | bitOf(ABS_MT_POSITION_Y) | bitOf(ABS_MT_TRACKING_ID)));

    const auto pad = sysfsCapabilities(classFolder, "/dev/input/event5");
    ASSERT_TRUE(pad);
    EXPECT_EQ(pad->name, "SYNA2B46:00 06CB:CD5F Touchpad");
    EXPECT_EQ(pad->busType, 0x18);
    EXPECT_TRUE(pad->pointerProperty);
    EXPECT_TRUE(pad->buttonpadProperty);
    EXPECT_TRUE(isTouchpadNode(classFolder, "/dev/input/event5"));

    const auto mouse = sysfsCapabilities(classFolder, "/dev/input/event6");
    ASSERT_TRUE(mouse);
    EXPECT_TRUE(mouse->keys.contains(BTN_LEFT));
    EXPECT_EQ(classify(*mouse), (DeviceRoles{.pointer = true}));
    EXPECT_FALSE(isTouchpadNode(classFolder, "/dev/input/event6"));
    EXPECT_FALSE(isTouchpadNode(classFolder, "/dev/input/event7"));
    EXPECT_EQ(sysfsCapabilities(classFolder, "/dev/input/event9"), std::nullopt);
    EXPECT_FALSE(isTouchpadNode(classFolder, "/dev/input/event9"));
}

// The program's choice: the touchpads' service whatever is there at launch, which lists what it
// finds and has nothing to grant when nothing is there.
TEST(TouchpadAccess, TheSystemBackendFollowsTheFolderWhateverIsThereAtLaunch) {
    TemporaryHome home;
    const auto empty = home.path() / "input-empty";
    const auto files = home.path() / "input-files";
    std::filesystem::create_directories(empty);
    // A file where a device node should be opens, but answers no input ioctl.
    writeFixtureFile(files / "event0", "not a device");
    for (const auto& folder : {home.path() / "missing", empty, files}) {
        SCOPED_TRACE(folder.string());
        const auto multitouch = platform::deviceMultitouch(folder, home.path() / "no-sysfs");
        ASSERT_NE(dynamic_cast<EvdevMultitouch*>(multitouch.get()), nullptr);
        ASSERT_TRUE(multitouch->load().has_value());
        EXPECT_EQ(multitouch->createDeviceList(), std::vector<std::shared_ptr<MultitouchDevice>>{});
        EXPECT_EQ(multitouch->accessProblem(), std::nullopt);
    }
}

}  // namespace
}  // namespace pellory::platform::evdev
