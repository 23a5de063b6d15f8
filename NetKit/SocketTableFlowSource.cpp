#include "NetKit/SocketTableFlowSource.h"

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "PlatformKit/process/FreeMemory.h"
#include "PlatformKit/process/ProcessTable.h"

namespace pellory::net {

struct SocketTableFlowSource::State {
    const int seconds;
    const Scanner scanner;
    platform::SerialQueue* queue = nullptr;

    std::mutex mutex;
    bool running = false;
    std::uint64_t generation = 0;  // a tick of an earlier run does nothing
    std::shared_ptr<platform::Cancellable> next;
    std::unordered_map<FlowKey, Flow> known;
    Handler handler;

    State(int s, Scanner scan) : seconds(s), scanner(std::move(scan)) {}

    static void tick(const std::weak_ptr<State>& weak, std::uint64_t generation) {
        auto state = weak.lock();
        if (!state) return;
        {
            std::lock_guard lock(state->mutex);
            if (!state->running || state->generation != generation) return;
            state->next = state->queue->asyncAfter(std::chrono::seconds(state->seconds),
                                                   [weak, generation] { tick(weak, generation); });
        }
        state->sample(generation);
    }

    void sample(std::uint64_t run) {
        const double now = std::chrono::duration<double>(platform::clock()->now().time_since_epoch()).count();
        const auto scan = scanner(platform::currentProcessId(), {FlowState::established, FlowState::datagram});
        std::unordered_map<FlowKey, Flow> previous;
        {
            std::lock_guard lock(mutex);
            previous = known;
        }
        std::unordered_map<FlowKey, Flow> fresh;
        for (const auto& [process, entries] : scan) {
            for (const auto& entry : entries) {
                Flow flow{process.pid, process.startedAt, process.preferredName, process.executablePath,
                          entry.local, entry.remote,      entry.state,           now,
                          now};
                const FlowKey key = flow.key();
                if (auto it = previous.find(key); it != previous.end()) flow.firstSeen = it->second.firstSeen;
                fresh.insert_or_assign(key, std::move(flow));
            }
        }
        Handler call;
        {
            std::lock_guard lock(mutex);
            if (generation == run) known = fresh;  // a stop meanwhile forgets everything
            call = handler;
        }
        if (!call) return;
        std::vector<Flow> batch;
        batch.reserve(fresh.size());
        for (auto& [key, flow] : fresh) batch.push_back(std::move(flow));
        call(std::move(batch));
    }
};

SocketTableFlowSource::SocketTableFlowSource(int seconds, Scanner scanner)
    : state_(std::make_shared<State>(
          seconds < 1 ? 1 : seconds,
          scanner ? std::move(scanner)
                  : Scanner([](std::optional<std::int32_t> excluding, const std::set<FlowState>& wanted) {
                        return SocketTable::scan(excluding, wanted);
                    }))),
      queue_("com.veskor.pellory.netflows", platform::Qos::utility) {
    state_->queue = &queue_;
}

SocketTableFlowSource::~SocketTableFlowSource() { stop(); }

int SocketTableFlowSource::seconds() const { return state_->seconds; }

bool SocketTableFlowSource::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

void SocketTableFlowSource::setOnFlows(Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

std::expected<void, std::string> SocketTableFlowSource::start() {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->running) return {};
        state_->running = true;
        generation = ++state_->generation;
    }
    queue_.async([weak = std::weak_ptr(state_), generation] { State::tick(weak, generation); });
    return {};
}

void SocketTableFlowSource::stop() {
    std::shared_ptr<platform::Cancellable> next;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->running) return;
        state_->running = false;
        ++state_->generation;
        std::unordered_map<FlowKey, Flow>().swap(state_->known);
        next = std::move(state_->next);
    }
    if (next) next->cancel();
    // The samples were made in this queue's worker arena, which only its own thread gives back.
    queue_.async([] { platform::giveBackFreeMemory(); });
}

void SocketTableFlowSource::waitUntilIdle() {
    queue_.sync([] {});
}

}  // namespace pellory::net
