#include "PlatformKit/files/FileWriter.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "PlatformKit/dispatch/WorkQueue.h"

namespace pellory::platform::files {

namespace {

struct PendingWrite {
    std::string bytes;
    std::vector<WriteCompletion> completions;
};

struct FileWriterState {
    // Every job is a write: quit waits for it.
    WorkQueue queue{"com.veskor.pellory.file-writer", Qos::utility};
    std::mutex mutex;
    // Saves waiting for their turn, one per file and epoch: a newer save replaces the bytes. A task
    // queued with onWriter starts a new epoch, so no save moves past it.
    std::map<std::pair<std::filesystem::path, std::uint64_t>, PendingWrite> pending;
    std::uint64_t epoch = 0;
    // Saves queued or being written, per file.
    std::map<std::filesystem::path, int> outstanding;
};

FileWriterState& fileWriterState() {
    // Never destroyed: a save queued while the process exits must not meet a dead queue.
    static auto* state = new FileWriterState;
    return *state;
}

}  // namespace

void writeSoon(std::filesystem::path path, std::string bytes, WriteCompletion done) {
    auto& state = fileWriterState();
    std::lock_guard lock(state.mutex);
    std::pair<std::filesystem::path, std::uint64_t> key{std::move(path), state.epoch};
    auto [slot, isNew] = state.pending.try_emplace(key);
    slot->second.bytes = std::move(bytes);
    if (done) slot->second.completions.push_back(std::move(done));
    if (!isNew) return;
    ++state.outstanding[key.first];
    // Queued under the lock, in epoch order with onWriter's tasks.
    state.queue.write([&state, key = std::move(key)] {
        PendingWrite write;
        {
            std::lock_guard taking(state.mutex);
            auto found = state.pending.find(key);
            if (found == state.pending.end()) return;
            write = std::move(found->second);
            state.pending.erase(found);
        }
        const auto result = writeAtomically(key.first, write.bytes);
        {
            std::lock_guard finished(state.mutex);
            if (auto found = state.outstanding.find(key.first);
                found != state.outstanding.end() && --found->second == 0)
                state.outstanding.erase(found);
        }
        for (const auto& completion : write.completions) completion(result);
    });
}

void onWriter(std::function<void()> task) {
    auto& state = fileWriterState();
    std::lock_guard lock(state.mutex);
    ++state.epoch;
    // Queued under the lock, so no save of the old epoch is queued after it.
    state.queue.write(std::move(task));
}

void flushWrites() {
    auto& queue = fileWriterState().queue;
    // On the writer itself everything before is already done.
    if (!queue.isCurrent()) queue.waitUntilIdle();
}

bool hasWritesFor(const std::filesystem::path& path) {
    auto& state = fileWriterState();
    std::lock_guard lock(state.mutex);
    return state.outstanding.contains(path);
}

}  // namespace pellory::platform::files
