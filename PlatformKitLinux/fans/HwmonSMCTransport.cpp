#include "PlatformKitLinux/fans/HwmonSMCTransport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <string_view>
#include <system_error>

#include "PlatformKitLinux/fans/HwmonValues.h"

namespace pellory::platform {

namespace fs = std::filesystem;
using namespace smcblock;

namespace {

constexpr std::size_t maxFans = 10;

// A file's outcome: its text, or the errno that stopped it.
std::expected<std::string, int> readFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            ::close(fd);
            return std::unexpected(error);
        }
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > 4096) break;
    }
    ::close(fd);
    return text;
}

int writeFile(const fs::path& path, const std::string& text) {
    // Truncating is harmless on sysfs (a shell's redirection does it) and leaves a plain file no stale tail.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    ssize_t written;
    do {
        written = ::write(fd, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) error = errno;
    ::close(fd);
    return error;
}

bool isMissing(int error) { return error == ENOENT || error == ENODEV || error == ENXIO || error == ENOTDIR; }

// How a failed file access answers: a block with a result byte, or a return code.
std::expected<SMCBlock, std::int32_t> failure(SMCBlock& output, int error) {
    if (isMissing(error)) {
        output[resultOffset] = keyNotFound;
        return output;
    }
    if (error == EACCES || error == EPERM) return std::unexpected(smcReturnNotPrivileged);
    return std::unexpected(smcReturnIOError);
}

void putFloat(SMCBlock& block, double value) {
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    setU32(block, bytesOffset, bits);  // little-endian, as the "flt " type is
}

std::optional<double> blockFloat(const SMCBlock& block) { return std::bit_cast<float>(u32(block, bytesOffset)); }

int modeOfEnable(long long enable) { return enable == 1 ? 1 : enable == 0 ? 3 : 0; }

// A file's error when it holds no number; never an errno.
constexpr int holdsNoNumber = -1;

std::expected<double, int> readFanNumber(const fs::path& path) {
    auto text = readFile(path);
    if (!text) return std::unexpected(text.error());
    const auto value = hwmonInteger(*text);
    if (!value) return std::unexpected(holdsNoNumber);
    return static_cast<double>(*value);
}

bool fanFileExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// dell_smm has a read-only fanN_target: the speed the firmware expects, not one we may set.
bool isWritableFanFile(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    if (error || !fs::exists(status)) return false;
    using fs::perms;
    return (status.permissions() & (perms::owner_write | perms::group_write | perms::others_write)) != perms::none;
}

}  // namespace

fs::path HwmonSMCTransport::Fan::file(const std::string& stem) const {
    const auto underscore = stem.find('_');
    const std::string base = underscore == std::string::npos ? stem : stem.substr(0, underscore);
    const std::string rest = underscore == std::string::npos ? "" : stem.substr(underscore);
    return folder / (base + std::to_string(number) + rest);
}

HwmonSMCTransport::HwmonSMCTransport(fs::path root, std::vector<std::string> deviceNames)
    : root_(std::move(root)), deviceNames_(std::move(deviceNames)) {}

std::expected<void, SMCOpenFailure> HwmonSMCTransport::open() {
    std::error_code error;
    if (!fs::is_directory(root_, error)) return std::unexpected(SMCOpenFailure{true, 0});
    struct Device {
        std::string name;
        std::string place;
        fs::path folder;
    };
    std::vector<Device> devices;
    for (fs::directory_iterator it(root_, error), end; !error && it != end; it.increment(error)) {
        auto name = readFile(it->path() / "name");
        if (!name) continue;
        std::string trimmed = name->substr(0, name->find('\n'));
        if (!deviceNames_.empty() && std::find(deviceNames_.begin(), deviceNames_.end(), trimmed) == deviceNames_.end())
            continue;
        std::error_code linkError;
        const fs::path place = fs::canonical(it->path() / "device", linkError);
        devices.push_back(
            {std::move(trimmed), linkError ? it->path().filename().string() : place.string(), it->path()});
    }
    std::sort(devices.begin(), devices.end(),
              [](const Device& a, const Device& b) { return std::tie(a.name, a.place) < std::tie(b.name, b.place); });
    fans_.clear();
    for (const auto& device : devices) {
        std::vector<int> numbers;
        std::error_code listError;
        for (fs::directory_iterator it(device.folder, listError), end; !listError && it != end;
             it.increment(listError)) {
            if (const auto number = hwmonInputNumber(it->path().filename().string(), "fan")) numbers.push_back(*number);
        }
        std::sort(numbers.begin(), numbers.end());
        for (int number : numbers)
            if (fans_.size() < maxFans) fans_.push_back({device.folder, number});
    }
    for (auto& fan : fans_) {
        if (!fanFileExists(fan.file("fan_min"))) fan.derivedMinimum = 0.0;
        if (fanFileExists(fan.file("fan_max"))) continue;
        const fs::path input = fan.file("fan_input");
        if (auto speed = readFanNumber(input); speed && std::isfinite(*speed))
            highestSeen_[input] = std::max(highestSeen_[input], *speed);
        const double low = fan.derivedMinimum ? *fan.derivedMinimum : readFanNumber(fan.file("fan_min")).value_or(0.0);
        const auto seen = highestSeen_.find(input);
        fan.derivedMaximum = std::max(seen == highestSeen_.end() ? 0.0 : seen->second, low);
    }
    for (const auto& fan : fans_) {
        const fs::path enable = fan.file("pwm_enable");
        if (originalModes_.contains(enable)) continue;
        if (auto text = readFile(enable))
            if (auto value = hwmonInteger(*text)) originalModes_[enable] = static_cast<int>(*value);
    }
    open_ = true;
    return {};
}

void HwmonSMCTransport::close() {
    open_ = false;
    fans_.clear();
}

std::optional<HwmonSMCTransport::KeyEntry> HwmonSMCTransport::entry(std::uint32_t key) const {
    const auto name = unpackCode(key);
    const std::string_view text(name.data(), name.size());
    if (text == "FNum") return KeyEntry{Field::count};
    if (text == "#KEY") return KeyEntry{Field::keyCount};
    if (text[0] != 'F' || text[1] < '0' || text[1] > '9') return std::nullopt;
    const int fan = text[1] - '0';
    if (static_cast<std::size_t>(fan) >= fans_.size()) return std::nullopt;
    const std::string_view field = text.substr(2);
    if (field == "Ac") return KeyEntry{Field::actual, fan};
    if (field == "Mn") return KeyEntry{Field::minimum, fan};
    if (field == "Mx") return KeyEntry{Field::maximum, fan};
    if (field == "Dl") return KeyEntry{Field::derived, fan};
    if (field == "Tg") return KeyEntry{Field::target, fan};
    if (field == "md") return KeyEntry{Field::mode, fan};
    return std::nullopt;
}

fs::path HwmonSMCTransport::backing(const KeyEntry& key) const {
    if (key.fan < 0) return {};
    const Fan& fan = fans_[static_cast<std::size_t>(key.fan)];
    switch (key.field) {
    case Field::actual: return fan.file("fan_input");
    case Field::minimum: return fan.file("fan_min");
    case Field::maximum: return fan.file("fan_max");
    case Field::derived: return fan.file("fan_input");
    case Field::target:
        // Without a target we may set, the target is the pwm duty over the fan's range.
        if (isWritableFanFile(fan.file("fan_target")) || !fanFileExists(fan.file("pwm"))) return fan.file("fan_target");
        return fan.file("pwm");
    case Field::mode: return fan.file("pwm_enable");
    default: return {};
    }
}

std::vector<std::uint32_t> HwmonSMCTransport::keys() const {
    std::vector<std::uint32_t> list{packCode("#KEY"), packCode("FNum")};
    for (std::size_t i = 0; i < fans_.size(); ++i)
        for (const char* field : {"Ac", "Mn", "Mx", "Dl", "Tg", "md"}) {
            const std::uint32_t code = packCode("F" + std::to_string(i) + field);
            if (has(*entry(code))) list.push_back(code);
        }
    std::sort(list.begin(), list.end());
    return list;
}

bool HwmonSMCTransport::has(const KeyEntry& key) const {
    if (key.fan < 0) return true;
    const Fan& fan = fans_[static_cast<std::size_t>(key.fan)];
    // Derived figures stand only while the fan is there to describe.
    const bool present = fanFileExists(fan.file("fan_input"));
    switch (key.field) {
    case Field::minimum: return fan.derivedMinimum ? present : fanFileExists(backing(key));
    case Field::maximum: return fan.derivedMaximum ? present : fanFileExists(backing(key));
    case Field::derived: return (fan.derivedMinimum || fan.derivedMaximum) && present;
    case Field::target: return present || fanFileExists(backing(key));
    default: return fanFileExists(backing(key));
    }
}

std::expected<double, int> HwmonSMCTransport::limit(const Fan& fan, bool maximum) const {
    if (const auto derived = maximum ? fan.derivedMaximum : fan.derivedMinimum) return *derived;
    return readFanNumber(fan.file(maximum ? "fan_max" : "fan_min"));
}

void HwmonSMCTransport::widenEmptyRange(Fan& fan) {
    if (!fan.derivedMaximum) return;
    const double low = fan.derivedMinimum ? *fan.derivedMinimum : readFanNumber(fan.file("fan_min")).value_or(0.0);
    if (*fan.derivedMaximum > low) return;
    const fs::path input = fan.file("fan_input");
    const auto speed = readFanNumber(input);
    if (!speed || !std::isfinite(*speed) || *speed <= low) return;
    highestSeen_[input] = std::max(highestSeen_[input], *speed);
    fan.derivedMaximum = highestSeen_[input];
}

bool HwmonSMCTransport::restoreModes() {
    bool restored = true;
    for (const auto& [file, value] : originalModes_)
        if (writeFile(file, std::to_string(value)) != 0) restored = false;
    return restored;
}

bool HwmonSMCTransport::handBackModes(const std::map<fs::path, int>& originalModes) {
    bool handedBack = true;
    for (const auto& [file, value] : originalModes)
        if (writeFile(file, value != 1 ? std::to_string(value) : "2") != 0) handedBack = false;
    return handedBack;
}

std::expected<SMCBlock, std::int32_t> HwmonSMCTransport::call(std::uint32_t selector, const SMCBlock& input) {
    if (!open_) return std::unexpected(smcReturnNotOpen);
    if (selector != smcblock::selector) return std::unexpected(smcReturnBadArgument);
    SMCBlock output{};
    const std::uint32_t code = u32(input, keyOffset);
    setU32(output, keyOffset, code);
    const std::uint8_t command = input[data8Offset];
    const auto answer = [&](std::uint8_t result) -> std::expected<SMCBlock, std::int32_t> {
        output[resultOffset] = result;
        return output;
    };

    if (command == keyAtIndex) {
        const auto list = keys();
        const std::uint32_t index = u32(input, data32Offset);
        if (index >= list.size()) return answer(keyNotFound);
        setU32(output, keyOffset, list[index]);
        return answer(success);
    }
    const auto found = entry(code);
    if (!found) return answer(keyNotFound);
    Fan* fan = found->fan >= 0 ? &fans_[static_cast<std::size_t>(found->fan)] : nullptr;

    const auto backingFile = [&] { return backing(*found); };
    const bool isTarget = found->field == Field::target;
    const bool usesPwm = isTarget && backingFile().filename().string().starts_with("pwm");
    const bool hasNoTarget = isTarget && !fanFileExists(backingFile());
    const bool isWritable = (isTarget && !hasNoTarget) || found->field == Field::mode;
    const bool isByte = found->field == Field::count || found->field == Field::mode || found->field == Field::derived;
    const auto refuse = [&](int error) {
        return error == holdsNoNumber ? answer(keyNotReadable) : failure(output, error);
    };
    const std::uint32_t size = isByte ? 1 : 4;
    const char* type = found->field == Field::keyCount ? "ui32" : isByte ? "ui8 " : "flt ";

    if (!has(*found)) return answer(keyNotFound);
    if (fan) widenEmptyRange(*fan);

    switch (command) {
    case keyInfo:
        setU32(output, keyInfoDataSizeOffset, size);
        setU32(output, keyInfoDataTypeOffset, packCode(type));
        output[keyInfoAttributesOffset] = isWritable ? attributeReadable | attributeWritable : attributeReadable;
        return answer(success);
    case readKey: {
        if (u32(input, keyInfoDataSizeOffset) != size) return answer(sizeMismatch);
        setU32(output, keyInfoDataSizeOffset, size);
        if (found->field == Field::count) {
            output[bytesOffset] = static_cast<std::uint8_t>(fans_.size());
            return answer(success);
        }
        if (found->field == Field::keyCount) {
            const auto count = static_cast<std::uint32_t>(keys().size());
            for (int i = 0; i < 4; ++i)
                output[bytesOffset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
            return answer(success);
        }
        if (found->field == Field::derived) {
            output[bytesOffset] =
                static_cast<std::uint8_t>((fan->derivedMinimum ? 1 : 0) | (fan->derivedMaximum ? 2 : 0));
            return answer(success);
        }
        if ((found->field == Field::minimum && fan->derivedMinimum) ||
            (found->field == Field::maximum && fan->derivedMaximum)) {
            putFloat(output, *limit(*fan, found->field == Field::maximum));
            return answer(success);
        }
        if (hasNoTarget) {
            putFloat(output, std::nan(""));
            return answer(success);
        }
        auto value = readFanNumber(backingFile());
        if (!value) {
            // One fan the driver cannot read now (an embedded controller that is busy, a sensor
            // that answers with an error) must not hide the others: its speed is unknown.
            const bool silent = value.error() == holdsNoNumber ||
                                (!isMissing(value.error()) && value.error() != EACCES && value.error() != EPERM);
            if (found->field == Field::actual && silent) {
                putFloat(output, std::nan(""));
                return answer(success);
            }
            return refuse(value.error());
        }
        if (found->field == Field::mode) {
            output[bytesOffset] = static_cast<std::uint8_t>(modeOfEnable(static_cast<long long>(*value)));
        } else if (usesPwm) {
            const auto low = limit(*fan, false), high = limit(*fan, true);
            if (!low) return refuse(low.error());
            if (!high) return refuse(high.error());
            putFloat(output, *low + (*high - *low) * *value / 255.0);
        } else {
            putFloat(output, *value);
        }
        return answer(success);
    }
    case writeKey: {
        if (!isWritable) return answer(keyNotWritable);
        if (u32(input, keyInfoDataSizeOffset) != size) return answer(sizeMismatch);
        std::string text;
        if (found->field == Field::mode) {
            const std::uint8_t mode = input[bytesOffset];
            const fs::path file = backingFile();
            if (mode == 1) {
                if (!originalModes_.contains(file))
                    if (auto current = readFile(file))
                        if (auto value = hwmonInteger(*current)) originalModes_[file] = static_cast<int>(*value);
                text = "1";
            } else if (mode == 0 || mode == 3) {
                const auto original = originalModes_.find(file);
                text =
                    original != originalModes_.end() && original->second != 1 ? std::to_string(original->second) : "2";
            } else {
                return std::unexpected(smcReturnBadArgument);
            }
        } else {
            const double target = *blockFloat(input);
            if (!std::isfinite(target) || target < 0) return std::unexpected(smcReturnBadArgument);
            if (!usesPwm) {
                text = std::to_string(std::lround(target));
            } else {
                const auto low = limit(*fan, false), high = limit(*fan, true);
                if (!low) return refuse(low.error());
                if (!high) return refuse(high.error());
                if (*high <= *low) return answer(keyNotWritable);
                // The driver takes 0…255 whatever the range, derived or not.
                const double duty = (target - *low) / (*high - *low) * 255.0;
                text = std::to_string(std::lround(std::clamp(duty, 0.0, 255.0)));
            }
        }
        if (const int error = writeFile(backingFile(), text); error != 0) return failure(output, error);
        return answer(success);
    }
    default: return std::unexpected(smcReturnBadArgument);
    }
}

std::shared_ptr<SMCTransport> makeHwmonSMCTransport(std::filesystem::path root) {
    return std::make_shared<HwmonSMCTransport>(std::move(root));
}

}  // namespace pellory::platform
