// Both directions of the filter's socket, chosen by the first byte: a call as the filter decodes
// it (whatever decodes encodes again to the same call, and the filter answers it with one record),
// and a flows reply as the program reads it (every record becomes a flow whose ports are the low
// 16 bits of the record's).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "NetKit/ExtensionFlowSource.h"
#include "fuzz/FuzzCheck.h"
#include "netfilter/FilterService.h"
#include "netshared/NetFilterCall.h"

using namespace pellory::net;

namespace {

void call(std::string_view body) {
    static FilterService* service = [] {
        auto* s = new FilterService(FilterService::Options{});
        s->setFlows(std::make_shared<FlowRing>([](std::int32_t) { return Identity::Result{}; }));
        return s;
    }();
    const auto request = decodeRequest(body);
    const std::string reply = service->reply(body, FlowReader::user(1000));
    if (!request) {
        FUZZ_CHECK(reply == "{}");
        return;
    }
    FUZZ_CHECK(decodeRequest(encode(*request)) == request);
    FUZZ_CHECK(reply != "{}");
}

void flows(std::string_view body) {
    const auto reply = NetFilterReply::decode<NetFilterReply::Flows>(body);
    if (!reply) return;
    for (const auto& record : reply->flows) {
        const Flow flow = ExtensionFlowSource::flowOf(record);
        FUZZ_CHECK(flow.local.port == static_cast<std::uint16_t>(record.localPort & 0xFFFF));
        FUZZ_CHECK(flow.remote.port == static_cast<std::uint16_t>(record.remotePort & 0xFFFF));
        FUZZ_CHECK(flow.local.isIPv6 == record.isIPv6 && flow.remote.isIPv6 == record.isIPv6);
        FUZZ_CHECK((flow.state == FlowState::datagram) == record.isUDP);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        call(body);
    else
        flows(body);
    return 0;
}
