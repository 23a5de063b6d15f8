#include "PlatformKit/desktop/SimDesktopConfig.h"

namespace pellory::platform {

namespace {

DesktopConfigError toolMissing(DesktopConfigStore store) {
    return {DesktopConfigError::Kind::toolMissing,
            store == DesktopConfigStore::xfconf
                ? "xfconf-query is not installed, so Xfce's settings cannot be read."
                : "kreadconfig5 is not installed, so KDE Plasma's settings cannot be read."};
}

}  // namespace

void SimDesktopConfig::hold(const DesktopConfigKey& key, std::string value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
}

void SimDesktopConfig::removeTool(DesktopConfigStore store) {
    std::lock_guard lock(mutex_);
    missingTools_.insert(store);
}

void SimDesktopConfig::failNextWrite(const DesktopConfigKey& key, std::string message) {
    std::lock_guard lock(mutex_);
    failNext_[key] = std::move(message);
}

void SimDesktopConfig::dropNextWrite(const DesktopConfigKey& key) {
    std::lock_guard lock(mutex_);
    dropNext_.insert(key);
}

std::optional<std::string> SimDesktopConfig::held(const DesktopConfigKey& key) const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

std::vector<std::string> SimDesktopConfig::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::vector<DesktopConfigKey> SimDesktopConfig::announced() const {
    std::lock_guard lock(mutex_);
    return announced_;
}

std::size_t SimDesktopConfig::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

std::expected<std::optional<std::string>, DesktopConfigError> SimDesktopConfig::read(const DesktopConfigKey& key) {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (missingTools_.contains(key.store)) return std::unexpected(toolMissing(key.store));
    const auto found = values_.find(key);
    if (found == values_.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
}

std::expected<void, DesktopConfigError> SimDesktopConfig::change(const DesktopConfigKey& key,
                                                                 std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    if (missingTools_.contains(key.store)) return std::unexpected(toolMissing(key.store));
    if (auto failing = failNext_.find(key); failing != failNext_.end()) {
        auto message = std::move(failing->second);
        failNext_.erase(failing);
        return std::unexpected(DesktopConfigError{DesktopConfigError::Kind::failed, std::move(message)});
    }
    writes_.push_back(key.name() + (value ? "=" + *value : " removed"));
    if (dropNext_.erase(key)) return {};
    if (value)
        values_[key] = *value;
    else
        values_.erase(key);
    return {};
}

std::expected<void, DesktopConfigError> SimDesktopConfig::write(const DesktopConfigKey& key, bool value) {
    return change(key, value ? "true" : "false");
}

std::expected<void, DesktopConfigError> SimDesktopConfig::remove(const DesktopConfigKey& key) {
    return change(key, std::nullopt);
}

void SimDesktopConfig::announce(const std::vector<DesktopConfigKey>& changed) {
    std::lock_guard lock(mutex_);
    announced_.insert(announced_.end(), changed.begin(), changed.end());
}

}  // namespace pellory::platform
