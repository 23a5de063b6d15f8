#include "PlatformKit/desktop/SimDesktopSettings.h"

namespace pellory::platform {

void SimDesktopSettings::installKey(const std::string& schema, const std::string& key,
                                    const std::string& defaultValue) {
    std::lock_guard lock(mutex_);
    keys_[{schema, key}] = Key{defaultValue, std::nullopt, false};
}

void SimDesktopSettings::lock(const std::string& schema, const std::string& key) {
    std::lock_guard lock(mutex_);
    if (auto found = keys_.find({schema, key}); found != keys_.end()) found->second.locked = true;
}

void SimDesktopSettings::refuseNextWrite(const std::string& schema, const std::string& key) {
    std::lock_guard lock(mutex_);
    if (auto found = keys_.find({schema, key}); found != keys_.end()) found->second.refuseNext = true;
}

void SimDesktopSettings::removeStore(std::string reason) {
    std::lock_guard lock(mutex_);
    storeMissing_ = std::move(reason);
}

std::vector<std::string> SimDesktopSettings::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

bool SimDesktopSettings::hasKey(const std::string& schema, const std::string& key) {
    std::lock_guard lock(mutex_);
    return keys_.contains({schema, key});
}

std::optional<std::string> SimDesktopSettings::value(const std::string& schema, const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto found = keys_.find({schema, key});
    if (found == keys_.end()) return std::nullopt;
    return found->second.value.value_or(found->second.defaultValue);
}

std::expected<SimDesktopSettings::Key*, DesktopSettingsError> SimDesktopSettings::writable(const std::string& schema,
                                                                                           const std::string& key) {
    const auto found = keys_.find({schema, key});
    if (found == keys_.end())
        return std::unexpected(DesktopSettingsError{DesktopSettingsError::Kind::notInstalled, schema, key});
    if (found->second.locked)
        return std::unexpected(DesktopSettingsError{DesktopSettingsError::Kind::notWritable, schema, key});
    return &found->second;
}

std::expected<void, DesktopSettingsError> SimDesktopSettings::set(const std::string& schema, const std::string& key,
                                                                  const std::string& value) {
    std::lock_guard lock(mutex_);
    auto entry = writable(schema, key);
    if (!entry) return std::unexpected(entry.error());
    record(**entry, value);
    writes_.push_back(schema + " " + key + "=" + value);
    return {};
}

std::expected<void, DesktopSettingsError> SimDesktopSettings::reset(const std::string& schema, const std::string& key) {
    std::lock_guard lock(mutex_);
    auto entry = writable(schema, key);
    if (!entry) return std::unexpected(entry.error());
    record(**entry, std::nullopt);
    writes_.push_back(schema + " " + key + " reset");
    return {};
}

void SimDesktopSettings::record(Key& entry, std::optional<std::string> value) {
    if (entry.refuseNext && !entry.kept) entry.kept = entry.value;
    entry.refuseNext = false;
    entry.value = std::move(value);
}

std::optional<std::string> SimDesktopSettings::defaultValue(const std::string& schema, const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto found = keys_.find({schema, key});
    if (found == keys_.end()) return std::nullopt;
    return found->second.defaultValue;
}

bool SimDesktopSettings::isSet(const std::string& schema, const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto found = keys_.find({schema, key});
    return found != keys_.end() && found->second.value.has_value();
}

std::optional<std::string> SimDesktopSettings::storeUnavailableReason() {
    std::lock_guard lock(mutex_);
    return storeMissing_;
}

std::optional<std::string> SimDesktopSettings::storedValue(const std::string& schema, const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto found = keys_.find({schema, key});
    if (found == keys_.end()) return std::nullopt;
    auto& entry = found->second;
    // The store has answered: a refused write is undone.
    if (entry.kept) {
        entry.value = *entry.kept;
        entry.kept.reset();
    }
    return entry.value.value_or(entry.defaultValue);
}

}  // namespace pellory::platform
