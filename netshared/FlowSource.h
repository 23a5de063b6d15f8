#pragma once
// A source of connection records: the socket table polled, or the filter program live. Each
// source hands its whole current set of flows to the handler, on a queue of its own.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "netshared/Connection.h"

namespace pellory::net {

class FlowSource {
public:
    using Handler = std::function<void(std::vector<Flow>)>;
    using FailureHandler = std::function<void(std::string)>;

    virtual ~FlowSource() = default;
    virtual FlowScope scope() const = 0;
    virtual bool canBlock() const = 0;
    virtual bool isRunning() const = 0;
    // Connections the source's supplier discarded before this run could read them.
    virtual std::int64_t missed() const { return 0; }
    // May be set before or after start().
    virtual void setOnFlows(Handler handler) = 0;
    // A running source that lost what it reads for good stops and says why (one complete
    // sentence), on a queue of its own, so its owner can choose another. Sources that cannot
    // lose theirs never call it.
    virtual void setOnFailure(FailureHandler) {}
    // The failure is one complete English sentence.
    virtual std::expected<void, std::string> start() = 0;
    virtual void stop() = 0;
};

}  // namespace pellory::net
