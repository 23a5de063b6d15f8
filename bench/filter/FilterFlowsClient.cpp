// PelloryFilterFlowsClient: reads every flow the filter test host holds, for
// bench/filter-connection-cost, built with the identity the host serves.
//
//   PelloryFilterFlowsClient SOCKET
//     prints one line per flow: "LOCALPORT REMOTEPORT PID PATH" (PATH "-" when the flow has none).
#include <cstdio>
#include <string>

#include "PlatformKit/codeidentity/EmbeddedIdentity.h"
#include "PlatformKit/ipc/MessageClient.h"
#include "netshared/NetFilterCall.h"

PELLORY_DECLARE_CODE_IDENTITY_FOR_TEAM("TESTTEAM01", "com.veskor.pellory", "1");

using namespace pellory;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: PelloryFilterFlowsClient SOCKET. Give the filter's socket.\n");
        return 64;
    }
    platform::MessageClient client({argv[1], nullptr, net::NetFilterIdentity::maximumReplySize});
    if (!client.call(net::encode(net::NetFilterRequest{}), std::chrono::seconds(5))) {
        std::fprintf(stderr, "The filter did not answer the hello.\n");
        return 1;
    }
    std::int64_t token = 0;
    for (;;) {
        const auto reply = client.call(net::encode(net::NetFilterRequest{net::NetFilterCall::flowsSinceToken, token}),
                                       std::chrono::seconds(5));
        const auto flows = reply ? net::NetFilterReply::decode<net::NetFilterReply::Flows>(*reply) : std::nullopt;
        if (!flows) {
            std::fprintf(stderr, "The filter did not answer with its flows.\n");
            return 1;
        }
        for (const auto& flow : flows->flows)
            std::printf("%lld %lld %d %s\n", static_cast<long long>(flow.localPort),
                        static_cast<long long>(flow.remotePort), flow.pid,
                        flow.executablePath.empty() ? "-" : flow.executablePath.c_str());
        if (flows->flows.empty() || flows->token <= token) break;
        token = flows->token;
    }
    return 0;
}
