#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/fans/HwmonTemperatureSensors.h"
#include "PlatformKitLinux/fans/HwmonValues.h"

namespace pellory::platform {
namespace {

namespace fs = std::filesystem;
using testing::writeFixtureFile;

// A sysfs tree as the kernel lays it out: each hwmon device lives under /sys/devices and the class
// folder links to it by number.
struct SysfsTree {
    testing::TemporaryHome home;
    fs::path root = home.path() / "sys";

    // Adds a device at `place` (under devices/) as class/hwmon/hwmon<number>; `inputs` are
    // (number, millidegrees, label) with an empty label for none.
    void addDevice(const std::string& place, int number, const std::string& name,
                   const std::vector<std::tuple<int, std::string, std::string>>& inputs) {
        const fs::path device = root / "devices" / place / "hwmon" / ("hwmon" + std::to_string(number));
        writeFixtureFile(device / "name", name + "\n");
        for (const auto& [input, value, label] : inputs) {
            writeFixtureFile(device / ("temp" + std::to_string(input) + "_input"), value + "\n");
            if (!label.empty()) writeFixtureFile(device / ("temp" + std::to_string(input) + "_label"), label + "\n");
        }
        fs::create_directories(root / "class/hwmon");
        fs::create_directory_symlink(fs::relative(device, root / "class/hwmon"), link(number));
    }
    void removeDevice(const std::string& place, int number) {
        fs::remove(link(number));
        fs::remove_all(root / "devices" / place / "hwmon");
    }
    fs::path link(int number) const { return root / "class/hwmon" / ("hwmon" + std::to_string(number)); }
};

constexpr const char* amd = "pci0000:00/0000:00:18.3";
constexpr const char* intel = "platform/coretemp.0";

TEST(HwmonTemperatureSensorsTest, FindsTheProcessorsSensorsByDeviceNameAndReadsDegrees) {
    SysfsTree tree;
    tree.addDevice(amd, 3, "k10temp", {{1, "61500", "Tctl"}, {3, "58250", "Tccd1"}});
    tree.addDevice(intel, 1, "coretemp", {{1, "45000", "Package id 0"}, {2, "-1000", "Core 0"}});
    tree.addDevice("virtual/thermal/thermal_zone0", 0, "cpu_thermal", {{1, "39000", ""}});
    tree.addDevice("pci0000:00/0000:00:01.2/nvme/nvme0", 2, "nvme", {{1, "35000", "Composite"}});
    tree.addDevice("virtual/thermal/thermal_zone1", 4, "acpitz", {{1, "27800", ""}});

    HwmonTemperatureSensors sensors(tree.root);
    const std::vector<DieSensor> expected = {
        {"devices/pci0000:00/0000:00:18.3#temp1", "k10temp Tctl"},
        {"devices/pci0000:00/0000:00:18.3#temp3", "k10temp Tccd1"},
        {"devices/platform/coretemp.0#temp1", "coretemp Package id 0"},
        {"devices/platform/coretemp.0#temp2", "coretemp Core 0"},
        {"devices/virtual/thermal/thermal_zone0#temp1", "cpu_thermal temp1"},
    };
    ASSERT_EQ(sensors.dieSensors(), expected);
    const double celsius[] = {61.5, 58.25, 45.0, -1.0, 39.0};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(sensors.readCelsius(expected[i]), celsius[i]) << i;
    EXPECT_EQ(sensors.readCelsius({"devices/pci0000:00/0000:00:18.3#temp9", "k10temp"}), std::nullopt);
    EXPECT_EQ(sensors.readCelsius({"nonsense", "x"}), std::nullopt);
}

TEST(HwmonTemperatureSensorsTest, DevicesComeGoAndComeBackUnderAnotherNumber) {
    SysfsTree tree;
    HwmonTemperatureSensors sensors(tree.root);
    // No hardware monitors at all, as on this machine: nothing, and nothing wrong.
    EXPECT_EQ(sensors.dieSensors(), std::vector<DieSensor>{});

    // The driver loads after the first look.
    tree.addDevice(intel, 2, "coretemp", {{1, "50000", "Package id 0"}});
    const DieSensor package{"devices/platform/coretemp.0#temp1", "coretemp Package id 0"};
    EXPECT_EQ(sensors.dieSensors(), std::vector<DieSensor>{package});
    EXPECT_EQ(sensors.readCelsius(package), 50.0);

    // It vanishes between reads.
    tree.removeDevice(intel, 2);
    EXPECT_EQ(sensors.readCelsius(package), std::nullopt);
    EXPECT_EQ(sensors.dieSensors(), std::vector<DieSensor>{});

    // It returns as hwmon7: the same sensor, found without being looked for again.
    tree.addDevice(intel, 7, "coretemp", {{1, "52000", "Package id 0"}});
    EXPECT_EQ(sensors.readCelsius(package), 52.0);
    EXPECT_EQ(sensors.dieSensors(), std::vector<DieSensor>{package});
}

TEST(HwmonTemperatureSensorsTest, UnreadableFolderIsAnErrorAndUnreadableValuesAreNoReading) {
    SysfsTree tree;
    writeFixtureFile(tree.root / "class/hwmon", "not a folder");
    const auto failed = HwmonTemperatureSensors(tree.root).dieSensors();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "The hardware monitors in " + (tree.root / "class/hwmon").string() +
                                  " could not be read: Not a directory.");

    SysfsTree values;
    values.addDevice(amd, 0, "k10temp", {{1, "61.5", "Tctl"}, {2, "", "Tdie"}, {3, "70000x", ""}, {4, "70000", ""}});
    HwmonTemperatureSensors sensors(values.root);
    const auto found = sensors.dieSensors().value();
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(sensors.readCelsius(found[0]), std::nullopt);
    EXPECT_EQ(sensors.readCelsius(found[1]), std::nullopt);
    EXPECT_EQ(sensors.readCelsius(found[2]), std::nullopt);
    EXPECT_EQ(sensors.readCelsius(found[3]), 70.0);
}

TEST(HwmonTemperatureSensorsTest, FileTextAndNamesDecodeOnlyWhatADriverCanMean) {
    EXPECT_EQ(celsiusFromMillidegrees("45500"), 45.5);
    EXPECT_EQ(celsiusFromMillidegrees("-12000"), -12.0);
    EXPECT_EQ(celsiusFromMillidegrees("-300000"), std::nullopt);  // below absolute zero
    EXPECT_EQ(celsiusFromMillidegrees(" 45000"), std::nullopt);
    EXPECT_EQ(hwmonInteger(" 255\n"), 255);
    EXPECT_EQ(hwmonInteger("25 5"), std::nullopt);
    EXPECT_EQ(hwmonInputNumber("fan3_input", "fan"), 3);
    EXPECT_EQ(hwmonInputNumber("temp12_input", "temp"), 12);
    for (const std::string_view file : {"fan-1_input", "fan_input", "fan3_label", "fan99999999999_input"})
        EXPECT_EQ(hwmonInputNumber(file, "fan"), std::nullopt) << file;
    EXPECT_EQ(hwmonLine("k10temp \t\r\nmore"), "k10temp");
}

}  // namespace
}  // namespace pellory::platform
