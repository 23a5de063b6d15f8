// The records of the connection hook's ring, as the filter reads them: whatever a record holds
// reads as addresses of its family, a short name of at most the kernel's 16 bytes, and a flow
// that crosses the filter's socket and reads back with the same name and ends.
#include <linux/types.h>

#include <cstdint>
#include <cstring>
#include <span>

#include "PlatformKit/net/AddressText.h"
#include "PlatformKit/net/ConnectionHook.h"
#include "fuzz/FuzzCheck.h"
#include "netfilter/FilterProvider.h"
#include "netshared/NetFilterReply.h"

extern "C" {
#include "PlatformKit/net/bpf/ConnectionEvents.h"
}

using namespace pellory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto event = platform::net::decodeConnectionEvent(std::span(data, size));
    FUZZ_CHECK(event.has_value() == (size >= sizeof(pellory_connection_event)));
    if (!event) return 0;
    pellory_connection_event raw{};
    std::memcpy(&raw, data, sizeof raw);

    const auto remote = platform::net::addressBytes(event->remoteAddress);
    FUZZ_CHECK(remote && (remote->size() == 16) == event->isIPv6);
    if (!event->localAddress.empty()) FUZZ_CHECK(platform::net::addressBytes(event->localAddress).has_value());
    FUZZ_CHECK(event->localPort == raw.local_port && event->remotePort == raw.remote_port);
    FUZZ_CHECK(event->inbound == (raw.direction == PELLORY_EVENT_INBOUND));
    FUZZ_CHECK(event->command.size() <= sizeof raw.comm);
    FUZZ_CHECK(event->command.find('\0') == std::string::npos);

    const auto flow = net::FilterProvider::flowOf(*event);
    FUZZ_CHECK(flow.ownerCommand.value_or("") == event->command);
    FUZZ_CHECK(flow.remote && flow.remote->host == event->remoteAddress);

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
