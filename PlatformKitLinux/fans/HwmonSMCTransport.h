#pragma once
// The fan controller's keys over hwmon in sysfs. Devices are found by their `name` file, never by
// their hwmonN number, and ordered by name (then by the device they sit on), fans within a
// device by number; at most ten fans, numbered from 0 across devices.
//
//   key     type  file of fan n                        access
//   FNum    ui8   the number of fans found              read
//   #KEY    ui32  the number of keys                    read
//   F<n>Ac  flt   fanN_input (rpm)                      read
//   F<n>Mn  flt   fanN_min                              read
//   F<n>Mx  flt   fanN_max                              read
//   F<n>Tg  flt   fanN_target, else pwmN (0–255) over   read, write
//                 the minimum…maximum range
//   F<n>md  ui8   pwmN_enable: 1 reads 1 (manual),      read, write
//                 2 and above read 0 (the kernel's
//                 automatic control), 0 reads 3 (full
//                 speed, held by the hardware)
//
// Writing mode 1 sets pwmN_enable to 1; writing 0 or 3 puts back the value it held when this
// transport first saw it (2 when that was manual already). A file that is gone answers as a
// missing key, one that refuses us as a call without the rights, one that holds no number as an
// unreadable key.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/fans/SMCTransport.h"

namespace pellory::platform {

class HwmonSMCTransport final : public SMCTransport {
public:
    // `deviceNames` limits the devices to those names; empty takes every device with fans.
    explicit HwmonSMCTransport(std::filesystem::path root = "/sys/class/hwmon",
                               std::vector<std::string> deviceNames = {});

    std::expected<void, SMCOpenFailure> open() override;
    void close() override;
    std::expected<SMCBlock, std::int32_t> call(std::uint32_t selector, const SMCBlock& input) override;

    // The pwmN_enable files this transport has seen, with the value each held first.
    std::map<std::filesystem::path, int> originalModes() const { return originalModes_; }
    // Writes each remembered value back; false when any could not be written.
    bool restoreModes();
    // Gives each fan of `originalModes()` back to its automatic control, as a write of the
    // automatic mode does. Touches no transport, so any thread may call it while another is
    // stuck inside one. False when any file could not be written.
    static bool handBackModes(const std::map<std::filesystem::path, int>& originalModes);

private:
    struct Fan {
        std::filesystem::path folder;
        int number = 0;
        std::filesystem::path file(const std::string& stem) const;
    };
    enum class Field { count, keyCount, actual, minimum, maximum, target, mode };
    struct KeyEntry {
        Field field;
        int fan = -1;
    };

    std::optional<KeyEntry> entry(std::uint32_t key) const;
    // The file a fan key reads and writes.
    std::filesystem::path backing(const KeyEntry& key) const;
    std::vector<std::uint32_t> keys() const;

    std::filesystem::path root_;
    std::vector<std::string> deviceNames_;
    bool open_ = false;
    std::vector<Fan> fans_;
    std::map<std::filesystem::path, int> originalModes_;
};

std::shared_ptr<SMCTransport> makeHwmonSMCTransport(std::filesystem::path root = "/sys/class/hwmon");

}  // namespace pellory::platform
