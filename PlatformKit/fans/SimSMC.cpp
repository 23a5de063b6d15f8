#include "PlatformKit/fans/SimSMC.h"

#include <algorithm>
#include <bit>

namespace pellory::platform {

namespace {

std::uint32_t packed(std::string_view key) { return smcblock::packCode(key); }

std::vector<std::uint8_t> floatBytes(double value) {
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

std::optional<double> floatValue(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != 4) return std::nullopt;
    const std::uint32_t bits = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return std::bit_cast<float>(bits);
}

double clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

}  // namespace

std::expected<void, SMCOpenFailure> SimSMC::open() {
    std::lock_guard lock(mutex_);
    if (openFailure_) return std::unexpected(*openFailure_);
    open_ = true;
    return {};
}

void SimSMC::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
}

bool SimSMC::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::expected<SMCBlock, std::int32_t> SimSMC::call(std::uint32_t selector, const SMCBlock& input) {
    using namespace smcblock;
    std::lock_guard lock(mutex_);
    const std::uint8_t command = input[data8Offset];
    ++calls_[command];
    if (!open_) return std::unexpected(smcReturnNotOpen);
    if (callFailure_) return std::unexpected(*callFailure_);
    if (selector != smcblock::selector) return std::unexpected(smcReturnBadArgument);

    SMCBlock output{};
    const std::uint32_t code = u32(input, keyOffset);
    setU32(output, keyOffset, code);
    const auto answer = [&](std::uint8_t result) {
        output[resultOffset] = result;
        return output;
    };
    if (command == keyAtIndex) {
        const std::uint32_t index = u32(input, data32Offset);
        if (index >= keys_.size()) return answer(keyNotFound);
        setU32(output, keyOffset, std::next(keys_.begin(), index)->first);
        return answer(success);
    }
    if (auto forced = results_.find(code); forced != results_.end()) return answer(forced->second);
    const auto found = keys_.find(code);
    if (found == keys_.end()) return answer(keyNotFound);
    const Key& key = found->second;
    switch (command) {
    case keyInfo:
        setU32(output, keyInfoDataSizeOffset, static_cast<std::uint32_t>(key.bytes.size()));
        setU32(output, keyInfoDataTypeOffset, packed(key.type));
        output[keyInfoAttributesOffset] = key.attributes;
        return answer(success);
    case readKey:
        if (!(key.attributes & attributeReadable)) return answer(keyNotReadable);
        if (u32(input, keyInfoDataSizeOffset) != key.bytes.size() || key.bytes.size() > bytesSize)
            return answer(sizeMismatch);
        setU32(output, keyInfoDataSizeOffset, static_cast<std::uint32_t>(key.bytes.size()));
        std::copy(key.bytes.begin(), key.bytes.end(), output.begin() + bytesOffset);
        return answer(success);
    case writeKey: {
        if (!(key.attributes & attributeWritable)) return answer(keyNotWritable);
        const std::uint32_t size = u32(input, keyInfoDataSizeOffset);
        if (size != key.bytes.size() || size > bytesSize) return answer(sizeMismatch);
        const auto* bytes = input.data() + bytesOffset;
        const auto arr = unpackCode(code);
        return answer(writeLocked(std::string(arr.begin(), arr.end()), {bytes, bytes + size}));
    }
    default: return std::unexpected(smcReturnBadArgument);
    }
}

std::uint8_t SimSMC::writeLocked(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    keys_[packed(name)].bytes = bytes;
    // F<n>Tg and F<n>md / F<n>Md steer the model.
    if (name.size() == 4 && name[0] == 'F' && name[1] >= '0' && name[1] <= '9') {
        const std::size_t index = static_cast<std::size_t>(name[1] - '0');
        const std::string field = name.substr(2);
        if (index < fans_.size()) {
            if (field == "Tg") {
                if (auto value = floatValue(bytes)) fans_[index].target = *value;
            } else if (field == (upperCaseMode_ ? "Md" : "md") && bytes.size() == 1) {
                fans_[index].mode = bytes[0];
            }
            publishFansLocked();
        }
    }
    return smcblock::success;
}

void SimSMC::setKey(std::string_view key, std::string_view type, std::vector<std::uint8_t> bytes,
                    std::uint8_t attributes) {
    std::lock_guard lock(mutex_);
    pinned_.insert(std::string(key));
    keys_[packed(key)] = Key{std::string(type), std::move(bytes), attributes};
}

void SimSMC::removeKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    pinned_.insert(std::string(key));
    keys_.erase(packed(key));
}

std::optional<SimSMC::Key> SimSMC::key(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto found = keys_.find(packed(key));
    if (found == keys_.end()) return std::nullopt;
    return found->second;
}

void SimSMC::setResult(std::string_view key, std::uint8_t result) {
    std::lock_guard lock(mutex_);
    if (result == 0) {
        results_.erase(packed(key));
    } else {
        results_[packed(key)] = result;
    }
}

void SimSMC::failCalls(std::optional<std::int32_t> code) {
    std::lock_guard lock(mutex_);
    callFailure_ = code;
}

void SimSMC::failOpen(std::optional<SMCOpenFailure> failure) {
    std::lock_guard lock(mutex_);
    openFailure_ = failure;
}

int SimSMC::calls(std::uint8_t command) const {
    std::lock_guard lock(mutex_);
    const auto found = calls_.find(command);
    return found == calls_.end() ? 0 : found->second;
}

void SimSMC::setFans(std::vector<Fan> fans, bool upperCaseMode) {
    std::lock_guard lock(mutex_);
    fans_ = std::move(fans);
    upperCaseMode_ = upperCaseMode;
    publishFansLocked();
}

std::vector<SimSMC::Fan> SimSMC::fans() const {
    std::lock_guard lock(mutex_);
    return fans_;
}

void SimSMC::setLoad(double load) {
    std::lock_guard lock(mutex_);
    load_ = clamp01(load);
}

void SimSMC::setSpinRate(double rpmPerSecond) {
    std::lock_guard lock(mutex_);
    spinRate_ = rpmPerSecond;
}

double SimSMC::temperature() const {
    std::lock_guard lock(mutex_);
    return temperature_;
}

void SimSMC::step(double seconds) {
    std::lock_guard lock(mutex_);
    if (!(seconds > 0)) return;
    double cooling = 0;
    for (auto& fan : fans_) {
        // In the system's hands the fan follows the system's own curve of the die temperature.
        if (fan.mode != 1) fan.target = fan.minimum + (fan.maximum - fan.minimum) * clamp01((temperature_ - 60) / 40);
        const double reach = spinRate_ * seconds;
        fan.actual += std::clamp(fan.target - fan.actual, -reach, reach);
        const double span = fan.maximum - fan.minimum;
        if (span > 0) cooling += clamp01((fan.actual - fan.minimum) / span);
    }
    if (!fans_.empty()) cooling /= static_cast<double>(fans_.size());
    const double settled = ambient + heatRange * load_ - coolingRange * cooling;
    temperature_ += (settled - temperature_) * std::min(1.0, seconds / timeConstant);
    publishFansLocked();
}

void SimSMC::putLocked(const std::string& key, Key value) {
    if (pinned_.contains(key)) return;
    keys_[packed(key)] = std::move(value);
}

void SimSMC::publishFansLocked() {
    using namespace smcblock;
    constexpr std::uint8_t readable = attributeReadable, writable = attributeReadable | attributeWritable;
    putLocked("FNum", {"ui8 ", {static_cast<std::uint8_t>(fans_.size())}, readable});
    for (std::size_t i = 0; i < fans_.size(); ++i) {
        const Fan& fan = fans_[i];
        const std::string prefix = "F" + std::to_string(i);
        putLocked(prefix + "Ac", {"flt ", floatBytes(fan.actual), readable});
        putLocked(prefix + "Mn", {"flt ", floatBytes(fan.minimum), readable});
        putLocked(prefix + "Mx", {"flt ", floatBytes(fan.maximum), readable});
        putLocked(prefix + "Tg", {"flt ", floatBytes(fan.target), writable});
        putLocked(prefix + (upperCaseMode_ ? "Md" : "md"), {"ui8 ", {fan.mode}, writable});
    }
    const auto count = static_cast<std::uint32_t>(keys_.size() + (keys_.contains(packed("#KEY")) ? 0 : 1));
    putLocked("#KEY", {"ui32",
                       {static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
                        static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)},
                       readable});
}

}  // namespace pellory::platform
