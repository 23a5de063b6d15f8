#pragma once
// The flow source that covers every connection on the machine: the client of the network filter's
// socket. Every `seconds` it asks for the flows the filter recorded since the last token, merges
// them into its table keyed by FlowKey, forgets flows last seen 300 seconds ago or earlier, and
// beyond keptLimit flows the ones seen least recently (a busy machine makes more in 300 seconds
// than anyone reads), and hands over the whole table after every reply. A connection that drops is opened again at the
// next poll and asks from the same token, unless the new hello names another run of the filter
// (which numbers its flows from 1 again) or another reach; when that fails too, or the filter is
// not trusted, the source stops and reports the loss, so its owner can fall back to the socket
// table. Records the filter discarded before they were read are counted, and logged once per
// burst of polls that missed some.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "PlatformKit/dispatch/SerialQueue.h"
#include "PlatformKit/ipc/MessageClient.h"
#include "netshared/FlowSource.h"
#include "netshared/NetFilterCall.h"
#include "netshared/NetFilterReply.h"

namespace pellory {
class DiagnosticLog;
}

namespace pellory::net {

class ExtensionFlowSource final : public FlowSource {
public:
    enum class Failure { noTeam, noRequirement, noFilter };
    static std::string_view description(Failure failure);

    // One call to the filter: the request out, the reply back.
    using Transport = std::function<std::expected<std::string, platform::MessageFailure>(const std::string& request)>;

    // Where the filter listens and what it must be.
    struct Link {
        std::filesystem::path socketPath = std::filesystem::path(NetFilterIdentity::socketPath);
        std::optional<std::string> team;          // this copy's signing team
        std::optional<std::string> filterDigest;  // the filter program this copy ships
        uid_t filterUser = 0;                     // root, as systemd runs it
        DiagnosticLog* diagnostics = nullptr;
        // Replaces the socket: tests script the filter's replies with it.
        Transport transport;

        // This copy's team and the PelloryNetFilter of its install, at the filter's socket.
        static Link bundled(DiagnosticLog* diagnostics = nullptr);
    };

    // The failure said when the filter on the socket fails this copy's checks.
    static constexpr std::string_view untrustedText =
        "The network filter on this computer could not be trusted, so Pellory stopped reading from it.";

    static constexpr double forgetAfter = 300;
    // As many as the filter's ring holds for every user together.
    static constexpr std::size_t keptLimit = 16384;
    static constexpr double callDeadline = 5;

    // `seconds` below 1 polls every second.
    explicit ExtensionFlowSource(int seconds, Link link = Link::bundled());
    ~ExtensionFlowSource() override;
    ExtensionFlowSource(const ExtensionFlowSource&) = delete;
    ExtensionFlowSource& operator=(const ExtensionFlowSource&) = delete;

    int seconds() const;
    // Live once the filter's hello says its kernel hook runs; sampled before that and for a
    // filter that reads the socket table; every user's only when the hello says so. The program
    // never claims more than it sees.
    FlowScope scope() const override;
    std::int64_t missed() const override;
    bool canBlock() const override { return false; }
    bool isRunning() const override;
    void setOnFlows(Handler handler) override;
    void setOnFailure(FailureHandler handler) override;
    // Says hello and polls at once, then every `seconds`; a running source stays as it is. Fails,
    // staying stopped, without a team, a requirement, or the filter program to pin.
    std::expected<void, std::string> start() override;
    // Closes the connection and forgets the table and the token.
    void stop() override;

    // Returns once every poll queued so far has run.
    void waitUntilIdle();
    std::int64_t token() const;

    // Says the pinned hello to the filter at the link's socket, with every check start() makes,
    // and tells whether it answered with a hello; blocks up to callDeadline, so never call it on
    // the main thread.
    static bool answersHello(const Link& link);

    // The connection record for one reply record: ports cut to their low 16 bits, both ends with
    // the record's single IPv6 flag, UDP as a datagram.
    static Flow flowOf(const NetFilterReply::Flow& record);

    struct State;

private:
    std::shared_ptr<State> state_;
    platform::SerialQueue queue_;
};

}  // namespace pellory::net
