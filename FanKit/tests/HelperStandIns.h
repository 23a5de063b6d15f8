#pragma once
// The fan helper for tests: the real program as a child over its simulated fans, a stand-in in
// this process that answers as told, and each fan reader's own connection to the test's fans.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/fans/SimSMC.h"
#include "PlatformKit/ipc/MessageServer.h"
#include "PlatformKit/testing/RunningProcess.h"
#include "fanshared/FanHelperReply.h"

namespace pellory::testing {

namespace fs = std::filesystem;

// One reader's connection to the test's fans, as on a real machine: it sees the fans as the test
// sets them, and closing it never cuts another reader's call short.
class FanConnection final : public platform::SMCTransport {
public:
    explicit FanConnection(std::shared_ptr<platform::SimSMC> fans) : fans_(std::move(fans)) {}
    std::expected<void, platform::SMCOpenFailure> open() override {
        auto opened = fans_->open();
        open_ = opened.has_value();
        return opened;
    }
    void close() override { open_ = false; }
    std::expected<platform::SMCBlock, std::int32_t> call(std::uint32_t selector,
                                                         const platform::SMCBlock& input) override {
        if (!open_) return std::unexpected(platform::smcReturnNotOpen);
        return fans_->call(selector, input);
    }

private:
    std::shared_ptr<platform::SimSMC> fans_;
    std::atomic<bool> open_ = false;
};

// The helper program over simulated fans, its socket in `folder`, serving this test program.
// Boosts follow hand-backs at once here; the helper's own tests keep its spacing.
class HelperProcess {
public:
    explicit HelperProcess(const fs::path& folder)
        : process_(PELLORY_FAN_HELPER,
                   {folder.string(), platform::ownExecutablePath().value_or(fs::path{}).string(), "0"}, {}) {}
    // Waits for the helper's lines in order (it prints as it works).
    bool waitFor(const std::string& text) { return process_.waitForNextOutput(text, std::chrono::seconds(30)); }

private:
    platform::testing::RunningProcess process_;
};

// A stand-in for the helper in this process: answers hello with the digest it is given, holds
// the calls it is told to, and otherwise answers as an idle helper that takes every boost.
struct StandInHelper {
    std::unique_ptr<platform::MessageServer> server;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<FanHelperSelector> calls;
    std::vector<platform::MessageServer::Reply> held;
    std::vector<FanHelperSelector> hold;
    std::optional<std::string> cdhash;
    std::string build = "1";
    std::optional<std::string> cdhashAfterExit;  // the digest of the helper started after an exit
    bool exited = false;
    std::optional<FanHelperReply::Status> holding;  // the boost it holds, until handed back
    // Answers in place of the defaults when it gives something.
    std::function<std::optional<std::string>(const FanHelperCall&)> instead;

    explicit StandInHelper(const fs::path& folder) {
        platform::MessageServer::Options options;
        options.folder = folder;
        options.socketName = "fanhelper.sock";
        options.testingFolderOwner = ::geteuid();
        options.onRequest = [this](platform::MessageServer::ClientID, const platform::PeerProcess&, std::string request,
                                   platform::MessageServer::Reply reply) {
            const auto call = FanHelperReply::decode<FanHelperCall>(request).value();
            std::lock_guard lock(mutex);
            calls.push_back(call.selector);
            arrived.notify_all();
            if (std::ranges::find(hold, call.selector) != hold.end()) {
                held.push_back(std::move(reply));
                return;
            }
            reply(answer(call));
        };
        server = platform::MessageServer::start(std::move(options)).value();
    }
    std::string answer(const FanHelperCall& call) {
        if (instead)
            if (auto bytes = instead(call)) return *bytes;
        FanHelperReply::Status idle;
        idle.fans = {{0, 1200, 1200, 6000, 1200, 0}};
        idle.setByPellory = std::vector<std::int64_t>{};
        switch (call.selector) {
        case FanHelperSelector::hello:
            return FanHelperReply::encode(
                FanHelperReply::Hello{FanHelperReply::protocolVersion, exited ? cdhashAfterExit : cdhash, build});
        case FanHelperSelector::apply: {
            auto boosting = idle;
            boosting.state = FanHelperReply::Status::State::boosting;
            boosting.controlling = true;
            boosting.request = FanRequest{call.level, call.max};
            boosting.fans[0].mode = 1;
            boosting.setByPellory = std::vector<std::int64_t>{0};
            holding = boosting;
            return FanHelperReply::encode(FanHelperReply::ApplyResult{true, std::nullopt, boosting});
        }
        case FanHelperSelector::exitForUpdate: exited = true; return FanHelperReply::encode(idle);
        case FanHelperSelector::releaseFans:
        case FanHelperSelector::releaseUnrecordedFans:
            holding.reset();
            return FanHelperReply::encode(FanHelperReply::ReleaseResult{true, {0}, std::nullopt, idle, std::nullopt});
        case FanHelperSelector::status: return FanHelperReply::encode(holding.value_or(idle));
        default: holding.reset(); return FanHelperReply::encode(idle);
        }
    }
    // The readiness signal of a call that the test holds: it has reached the helper.
    void waitForCalls(std::size_t count) {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return calls.size() >= count; });
    }
    std::vector<FanHelperSelector> seen() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

}  // namespace pellory::testing
