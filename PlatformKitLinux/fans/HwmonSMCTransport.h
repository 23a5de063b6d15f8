#pragma once
// The fan controller's keys over hwmon in sysfs. Devices are found by their `name` file, never by
// their hwmonN number, and ordered by name (then by the device they sit on), fans within a
// device by number; at most ten fans, numbered from 0 across devices.
//
//   key     type  file of fan n                        access
//   FNum    ui8   the number of fans found              read
//   #KEY    ui32  the number of keys                    read
//   F<n>Ac  flt   fanN_input (rpm); not-a-number when   read
//                 the driver fails the read
//   F<n>Mn  flt   fanN_min, else derived: 0             read
//   F<n>Mx  flt   fanN_max, else derived: the highest   read
//                 speed seen (below)
//   F<n>Dl  ui8   which limits are derived: 1 the       read
//                 minimum, 2 the maximum; only when
//                 one is
//   F<n>Tg  flt   fanN_target where the driver lets it  read, write
//                 be written, else pwmN (0–255) over
//                 the minimum…maximum range; without
//                 either, not-a-number and read only
//   F<n>md  ui8   pwmN_enable: 1 reads 1 (manual),      read, write
//                 2 and above read 0 (the kernel's
//                 automatic control), 0 reads 3 (full
//                 speed, held by the hardware)
//
// Many drivers have no fanN_min or fanN_max (thinkpad_acpi has neither, nct6775 no maximum). A
// missing minimum is 0: pwm 0 is the bottom of the duty range and such drivers let the fan stop
// there; anything higher would be a guess the helper could lean on. A missing maximum is the
// highest fanN_input this transport has read, taken when a session opens and fixed for it, so a
// target written and read back maps to the same duty. It is a lower bound: a target over it asks
// for at least the duty meant, and a fan never falls short of a speed it has already shown. A
// fan never seen above its minimum has an empty range, which no boost accepts; such a fan (an
// idle laptop fan reads 0) is read again at each call on its keys until it is seen turning, and
// that speed becomes its maximum for the rest of the session.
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
        std::optional<double> derivedMinimum;
        std::optional<double> derivedMaximum;
        std::filesystem::path file(const std::string& stem) const;
    };
    enum class Field { count, keyCount, actual, minimum, maximum, derived, target, mode };
    struct KeyEntry {
        Field field;
        int fan = -1;
    };

    std::optional<KeyEntry> entry(std::uint32_t key) const;
    // The file a fan key reads and writes.
    std::filesystem::path backing(const KeyEntry& key) const;
    std::vector<std::uint32_t> keys() const;
    bool has(const KeyEntry& key) const;
    // A limit in rpm: the driver's file, else the derived figure; an errno, or holdsNoNumber.
    std::expected<double, int> limit(const Fan& fan, bool maximum) const;
    // Gives a derived range that is still empty the fan's speed, once it is above the minimum.
    void widenEmptyRange(Fan& fan);

    std::filesystem::path root_;
    std::vector<std::string> deviceNames_;
    bool open_ = false;
    std::vector<Fan> fans_;
    std::map<std::filesystem::path, int> originalModes_;
    std::map<std::filesystem::path, double> highestSeen_;  // by fanN_input
};

std::shared_ptr<SMCTransport> makeHwmonSMCTransport(std::filesystem::path root = "/sys/class/hwmon");

}  // namespace pellory::platform
