#include "CoreKit/system/Keychain.h"

#include <utility>

#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/keychain/Keychain.h"

namespace pellory::Keychain {

using platform::KeychainStatus;

bool set(std::string_view value, std::string_view account) {
    if (!text::isValidUTF8(value)) return false;
    auto backend = platform::keychain();
    // Never delete first: a write that fails after a delete would lose the old secret.
    KeychainStatus status = backend->update(service, account, value);
    if (status == KeychainStatus::itemNotFound) {
        status = backend->add(service, account, value);
        // Added by someone else between the two calls: ours is the newer value.
        if (status == KeychainStatus::duplicateItem) status = backend->update(service, account, value);
    }
    return status == KeychainStatus::success;
}

std::optional<std::string> get(std::string_view account) {
    auto data = platform::keychain()->copy(service, account);
    if (!data || !text::isValidUTF8(*data)) return std::nullopt;
    return std::move(*data);
}

std::expected<std::optional<std::string>, KeychainStatus> read(std::string_view account) {
    auto data = platform::keychain()->copy(service, account);
    if (!data) {
        if (data.error() == KeychainStatus::itemNotFound) return std::optional<std::string>();
        return std::unexpected(data.error());
    }
    if (!text::isValidUTF8(*data)) return std::unexpected(KeychainStatus::ioError);
    return std::optional<std::string>(std::move(*data));
}

bool delete_(std::string_view account) {
    return platform::keychain()->remove(service, account) == KeychainStatus::success;
}

const std::shared_ptr<platform::WorkQueue>& queue() {
    // Never destroyed: a call still queued at exit is not cut short by the queue going away.
    static auto* queue =
        new std::shared_ptr<platform::WorkQueue>(std::make_shared<platform::WorkQueue>("com.veskor.pellory.keychain", platform::Qos::userInitiated));
    return *queue;
}

void afterQueued(std::function<void()> done) {
    // A write, so it is neither dropped at quit nor overtaken: it marks the end of those before it.
    queue()->write([done = std::move(done)]() mutable { platform::mainQueue().async(std::move(done)); });
}

}  // namespace pellory::Keychain
