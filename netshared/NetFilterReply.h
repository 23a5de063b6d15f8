#pragma once
// Everything that passes between the program and the filter program: the names by which the
// program finds the filter, the three calls it serves, and the reply records with the one
// encoder and decoder both sides use. Records are JSON objects keyed by field name; an absent
// optional is left out; non-finite numbers travel as "inf", "-inf" and "nan". A text that is not
// UTF-8 (the kernel names files and processes with any bytes) travels readable under its key, each
// stray byte as \xNN, and exactly as hex under the key plus "Hex"; the decoder gives back the exact
// bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellory::net {

namespace NetFilterIdentity {
inline constexpr std::string_view bundleIdentifier = "com.veskor.pellory.netfilter";
inline constexpr std::string_view executableName = "PelloryNetFilter";
inline constexpr std::string_view appIdentifier = "com.veskor.pellory";
inline constexpr std::string_view teamPlaceholder = "__TEAM_ID__";
// The team, a dot and bundleIdentifier: both ends derive it from their own team.
std::string serviceName(std::string_view team);
}  // namespace NetFilterIdentity

// The calls the filter serves, in this order; each answers with one encoded record.
enum class NetFilterCall { hello, flowsSinceToken, status };
std::string_view callName(NetFilterCall call);  // "hello", "flowsSinceToken", "status"

struct NetFilterReply {
    struct Hello {
        // 2: the hello says the reader's reach and the filter's start; tokens, counts and losses
        // are the reader's own.
        static constexpr std::int64_t currentProtocolVersion = 2;
        static constexpr std::string_view ownUser = "ownUser";
        static constexpr std::string_view everyUser = "everyUser";
        std::int64_t protocolVersion = currentProtocolVersion;
        std::string build;
        std::string shortVersion;
        std::optional<std::string> cdHash;  // lower-case hex digest of the filter's own code
        // What the filter reads: "hook" (every connection, as it is made) or "sampler" (the socket
        // table every quarter second); none from a filter that does not say.
        std::optional<std::string> source;
        // Whose flows this client is given: ownUser (its own user's) or everyUser; none from a
        // filter that does not say.
        std::optional<std::string> reach;
        // When this run of the filter began: a token is worth keeping across a reconnect only to
        // the same run.
        std::optional<double> startedAt;
        friend bool operator==(const Hello&, const Hello&) = default;
    };

    struct Flow {
        std::int32_t pid = 0;
        double processStartedAt = 0;  // whole seconds since 1970; 0 when unreadable
        std::string executablePath;
        std::string processName;
        std::optional<std::string> signingIdentifier;
        std::optional<std::string> teamIdentifier;
        bool isVerified = false;
        std::string localAddress;
        std::int64_t localPort = 0;
        std::string remoteAddress;
        std::int64_t remotePort = 0;
        std::optional<std::string> remoteHostname;
        bool isIPv6 = false;
        bool isUDP = false;
        double firstSeen = 0;
        double lastSeen = 0;
        std::uint64_t bytesIn = 0;
        std::uint64_t bytesOut = 0;
        std::int64_t token = 0;
        friend bool operator==(const Flow&, const Flow&) = default;
    };

    struct Flows {
        std::vector<Flow> flows;  // rising token order
        std::int64_t token = 0;   // the last flow's token, or the asked one
        bool droppedOlder = false;  // missed above 0, for readers that know only the flag
        // Records after the asked token discarded before they were read; absent (0) from a filter
        // that does not count them.
        std::int64_t missed = 0;
        friend bool operator==(const Flows&, const Flows&) = default;
    };

    struct Status {
        std::optional<double> secondsSinceLastFlow;
        std::int64_t flowsSeen = 0;
        double startedAt = 0;
        bool canBlock = false;
        friend bool operator==(const Status&, const Status&) = default;
    };

    // Compact JSON. Never fails, and no text makes a record or a reply unreadable.
    static std::string encode(const Hello& record);
    static std::string encode(const Flow& record);
    static std::string encode(const Flows& record);
    static std::string encode(const Status& record);

    // The record, or none when the data is not JSON, not an object of that shape, or breaks a
    // rule (missing key, wrong type, a number that does not fit). Logs nothing.
    template <class Record>
    static std::optional<Record> decode(std::string_view data);
};

template <>
std::optional<NetFilterReply::Hello> NetFilterReply::decode<NetFilterReply::Hello>(std::string_view data);
template <>
std::optional<NetFilterReply::Flow> NetFilterReply::decode<NetFilterReply::Flow>(std::string_view data);
template <>
std::optional<NetFilterReply::Flows> NetFilterReply::decode<NetFilterReply::Flows>(std::string_view data);
template <>
std::optional<NetFilterReply::Status> NetFilterReply::decode<NetFilterReply::Status>(std::string_view data);

}  // namespace pellory::net
