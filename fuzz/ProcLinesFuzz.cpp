// The /proc text the socket table reads, each reader chosen by the first byte: a socket row of
// any table, a status file and a stat line. A row that parses names an address of its family.
#include <cstdint>
#include <string_view>

#include "PlatformKit/net/AddressText.h"
#include "PlatformKit/net/KernelSockets.h"
#include "PlatformKit/process/ProcessStartTime.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const unsigned choice = data[0] % 6;
    if (choice < 4) {
        const bool isIPv6 = choice & 1, isUDP = choice & 2;
        auto socket = net::parseProcNetLine(body, isIPv6, isUDP, {true, true, true});
        if (socket) {
            auto bytes = net::addressBytes(socket->localAddress);
            FUZZ_CHECK(bytes && bytes->size() == (isIPv6 ? 16u : 4u));
            FUZZ_CHECK(socket->remoteAddress.empty() || net::addressBytes(socket->remoteAddress));
            if (isUDP) FUZZ_CHECK(socket->kind == net::KernelSocket::Kind::udpConnected && socket->remotePort != 0);
            if (socket->kind == net::KernelSocket::Kind::tcpListening) FUZZ_CHECK(socket->remoteAddress.empty());
        }
    } else if (choice == 4) {
        net::parseProcessStatus(body);
    } else {
        startTicksFromStatLine(body);
    }
    return 0;
}
