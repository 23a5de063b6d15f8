#include "PlatformKit/net/AddressText.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace pellory::platform::net {

std::optional<std::vector<std::uint8_t>> addressBytes(std::string_view text) {
    const std::string copy(text);
    if (copy.size() != std::strlen(copy.c_str())) return std::nullopt;
    std::array<std::uint8_t, 16> buffer{};
    if (inet_pton(AF_INET, copy.c_str(), buffer.data()) == 1)
        return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 4);
    if (inet_pton(AF_INET6, copy.c_str(), buffer.data()) == 1)
        return std::vector<std::uint8_t>(buffer.begin(), buffer.end());
    return std::nullopt;
}

std::string addressText(std::span<const std::uint8_t> bytes) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (bytes.size() == 4) {
        // Four decimal bytes, as inet_ntop writes them, without its formatted printing: every
        // connection the filter records names two addresses.
        std::string text;
        text.reserve(15);
        for (std::size_t i = 0; i < 4; ++i) {
            if (i > 0) text += '.';
            const unsigned byte = bytes[i];
            if (byte >= 100) text += static_cast<char>('0' + byte / 100);
            if (byte >= 10) text += static_cast<char>('0' + byte / 10 % 10);
            text += static_cast<char>('0' + byte % 10);
        }
        return text;
    }
    if (bytes.size() == 16) {
        if (inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer) == nullptr) return {};
    } else {
        return {};
    }
    return buffer;
}

std::optional<std::string> reverseLookup(std::string_view address) {
    const std::string copy(address);
    if (copy.size() != std::strlen(copy.c_str())) return std::nullopt;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (copy.find(':') != std::string::npos) {
        auto* six = reinterpret_cast<sockaddr_in6*>(&storage);
        six->sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, copy.c_str(), &six->sin6_addr) != 1) return std::nullopt;
        length = sizeof(sockaddr_in6);
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&storage);
        four->sin_family = AF_INET;
        if (inet_pton(AF_INET, copy.c_str(), &four->sin_addr) != 1) return std::nullopt;
        length = sizeof(sockaddr_in);
    }
    char host[NI_MAXHOST + 1] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&storage), length, host, NI_MAXHOST, nullptr, 0, NI_NAMEREQD) !=
        0)
        return std::nullopt;
    std::string name(host);
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace pellory::platform::net
