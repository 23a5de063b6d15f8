#pragma once
// The flow source that needs nothing installed: every `seconds` it scans the socket table of
// the user's own processes (established and connected datagram sockets, never this program's)
// and hands over one batch with every open connection. A connection keeps its first-seen time
// while consecutive samples hold it; a connection that opens and closes between two samples is
// never seen, as its scope says.
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "PlatformKit/dispatch/SerialQueue.h"
#include "netshared/FlowSource.h"
#include "netshared/SocketTable.h"

namespace pellory::net {

class SocketTableFlowSource final : public FlowSource {
public:
    using Scanner =
        std::function<SocketTable::Scan(std::optional<std::int32_t> excluding, const std::set<FlowState>& wanted)>;

    // `seconds` below 1 samples every second. The scanner is the live socket table unless given.
    explicit SocketTableFlowSource(int seconds, Scanner scanner = {});
    ~SocketTableFlowSource() override;
    SocketTableFlowSource(const SocketTableFlowSource&) = delete;
    SocketTableFlowSource& operator=(const SocketTableFlowSource&) = delete;

    int seconds() const;
    FlowScope scope() const override { return FlowScope::ownUserPolled(seconds()); }
    bool canBlock() const override { return false; }
    bool isRunning() const override;
    void setOnFlows(Handler handler) override;
    // Samples at once, then every `seconds`; a running source stays as it is. Never fails.
    std::expected<void, std::string> start() override;
    // Forgets the known flows; a sample under way still delivers its batch.
    void stop() override;

    // Returns once every sample queued so far has run.
    void waitUntilIdle();

private:
    struct State;
    std::shared_ptr<State> state_;
    platform::SerialQueue queue_;
};

}  // namespace pellory::net
