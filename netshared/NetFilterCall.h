#pragma once
// The program's side of a call to the filter program: which of the three calls, and the token for
// the flows. One JSON object per call: {"call":"flowsSinceToken","token":42}. The filter accepts a
// call under either of its two spellings ("flowsSinceToken:reply:" or "flows(sinceToken:reply:)",
// and the bare "flowsSinceToken"), so both name the same call of one protocol.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "netshared/NetFilterReply.h"

namespace pellory::net {

namespace NetFilterIdentity {
// The filter's socket, in a folder only root can write.
inline constexpr std::string_view socketPath = "/run/pellory/netfilter.sock";
// The systemd system service that runs the filter.
inline constexpr std::string_view unitName = "com.veskor.pellory.netfilter.service";
// A full ring of flows is a few megabytes; both ends bound a reply at this.
inline constexpr std::size_t maximumReplySize = 8 * 1024 * 1024;
// The oldest build of the program the filter serves.
inline constexpr std::string_view minimumClientBuild = "1";
}  // namespace NetFilterIdentity

struct NetFilterRequest {
    NetFilterCall call = NetFilterCall::hello;
    std::int64_t token = 0;  // only for flowsSinceToken

    friend bool operator==(const NetFilterRequest&, const NetFilterRequest&) = default;
};

// Any spelling of a call's name; none for a name the filter does not serve.
std::optional<NetFilterCall> netFilterCall(std::string_view name);

std::string encode(const NetFilterRequest& request);
// None when the data is not such an object, names no call, or a flows call lacks an integer token.
std::optional<NetFilterRequest> decodeRequest(std::string_view data);

}  // namespace pellory::net
