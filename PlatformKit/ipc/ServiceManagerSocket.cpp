#include "PlatformKit/ipc/ServiceManagerSocket.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

namespace pellory::platform {
namespace {

std::optional<long> wholeNumber(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view view(*text);
    long value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size() || view.empty()) return std::nullopt;
    return value;
}

// The first descriptor the service manager passes.
constexpr int firstHandedDescriptor = 3;

}  // namespace

std::expected<std::optional<int>, std::string> takeServiceManagerSocket() {
    const auto variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto pid = wholeNumber(variable("LISTEN_PID"));
    const auto countText = variable("LISTEN_FDS");
    const auto count = wholeNumber(countText);
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (!pid || *pid != ::getpid() || !countText) return std::nullopt;
    if (count != 1)
        return std::unexpected(fmt::format(
            "The service manager handed over {} sockets where one was expected; its socket unit should listen "
            "on exactly one.",
            count ? std::to_string(*count) : fmt::format("\"{}\"", *countText)));
    if (::fcntl(firstHandedDescriptor, F_SETFD, FD_CLOEXEC) != 0)
        return std::unexpected("The service manager named a socket it did not hand over.");
    return firstHandedDescriptor;
}

}  // namespace pellory::platform
