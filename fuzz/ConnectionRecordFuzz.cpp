// The records of the connection hook's ring, as the filter reads them: whatever a record holds
// reads as addresses of its family, a short name of at most the kernel's 16 bytes, and a flow
// that crosses the filter's socket and reads back with the same name and ends.
#include <cstdint>
#include <span>
#include <vector>

#include "PlatformKit/net/AddressText.h"
#include "PlatformKit/net/ConnectionHook.h"
#include "fuzz/FuzzCheck.h"
#include "netfilter/FilterProvider.h"
#include "netshared/NetFilterReply.h"

using namespace pellory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto event = platform::net::decodeConnectionEvent(std::span(data, size));
    if (!event) return 0;
    // Bytes after the fields the filter knows are no part of the record.
    std::vector<std::uint8_t> padded(data, data + size);
    padded.insert(padded.end(), {0xff, 0x00, 0x7f, 0x80, 0x01, 0xfe, 0x55});
    FUZZ_CHECK(platform::net::decodeConnectionEvent(padded) == event);

    const auto remote = platform::net::addressBytes(event->remoteAddress);
    FUZZ_CHECK(remote && (remote->size() == 16) == event->isIPv6);
    if (!event->localAddress.empty()) FUZZ_CHECK(platform::net::addressBytes(event->localAddress).has_value());
    FUZZ_CHECK(event->command.size() <= 16);
    FUZZ_CHECK(event->command.find('\0') == std::string::npos);

    const auto flow = net::FilterProvider::flowOf(*event);
    FUZZ_CHECK(flow.ownerCommand.value_or("") == event->command);
    FUZZ_CHECK(flow.remote && flow.remote->host == event->remoteAddress);
    FUZZ_CHECK(flow.ownerMark == event->process);

    // The name is any bytes a process gave itself; it still reaches the client as it was.
    net::NetFilterReply::Flow record;
    record.pid = event->pid;
    record.processName = event->command;
    record.remoteAddress = event->remoteAddress;
    record.remotePort = event->remotePort;
    record.localAddress = event->localAddress;
    record.localPort = event->localPort;
    record.isIPv6 = event->isIPv6;
    const auto back = net::NetFilterReply::decode<net::NetFilterReply::Flow>(net::NetFilterReply::encode(record));
    FUZZ_CHECK(back && back->processName == event->command && back->remoteAddress == event->remoteAddress);
    return 0;
}
