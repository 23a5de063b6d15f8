#pragma once
// A flow source the shell's tests drive: start() answers as scripted and deliver() hands over a
// batch the way a source's own queue would.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "netshared/FlowSource.h"

namespace pellory::testing {

class ScriptedFlowSource final : public net::FlowSource {
public:
    explicit ScriptedFlowSource(net::FlowScope scope, std::expected<void, std::string> startResult = {})
        : scope_(scope), startResult_(std::move(startResult)) {}
    net::FlowScope scope() const override { return scope_; }
    bool canBlock() const override { return false; }
    bool isRunning() const override { return running_; }
    std::int64_t missed() const override { return missed_; }
    void setMissed(std::int64_t missed) { missed_ = missed; }
    void setOnFlows(Handler handler) override { handler_ = std::move(handler); }
    std::expected<void, std::string> start() override {
        if (startResult_) running_ = true;
        return startResult_;
    }
    void stop() override { running_ = false; }
    void deliver(std::vector<net::Flow> batch) {
        if (handler_) handler_(std::move(batch));
    }

private:
    net::FlowScope scope_;
    std::expected<void, std::string> startResult_;
    bool running_ = false;
    std::int64_t missed_ = 0;
    Handler handler_;
};

// The sources a coordinator made, newest last.
struct ScriptedSources {
    std::vector<std::shared_ptr<ScriptedFlowSource>> made;
    std::shared_ptr<ScriptedFlowSource> last() const { return made.empty() ? nullptr : made.back(); }
};

inline net::Flow scriptedFlow(std::string path, std::string remote, std::uint16_t port = 443, std::int32_t pid = 10,
                              double firstSeen = 0) {
    net::Flow flow;
    flow.pid = pid;
    flow.processStartedAt = 1000;
    flow.name = path.substr(path.rfind('/') + 1);
    flow.executablePath = std::move(path);
    flow.local = {"10.0.0.5", 50000, false};
    flow.remote = {std::move(remote), port, false};
    flow.firstSeen = firstSeen;
    flow.lastSeen = firstSeen;
    return flow;
}

}  // namespace pellory::testing
