#pragma once
// Gives the memory this process freed back to the system. The allocator keeps freed pages for
// reuse, each worker thread's in an arena of its own, so a large reading made and dropped on a
// worker stays resident until someone asks for it back.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pellory::platform {

// Returns the free pages of every allocator arena to the system, and all of the calling thread's
// own arena: the end of a worker's arena goes back only from that worker, so a worker that made a
// large reading calls it too. It walks the whole heap, so it is work that waits: never on the main
// thread.
void giveBackFreeMemory();

// Fixes the allocator's thresholds at its defaults: a block of 128 KB or more is mapped on its
// own, and an arena whose free end passes 128 KB gives it back as it is freed. Left to itself,
// the allocator raises both after such a block is freed, up to 32 and 64 MB, so a worker that
// made a large reading keeps megabytes free at its arena's end, which no trim gives back once
// the worker has gone. Called once, before the first thread starts.
void keepAllocatorThresholds();

// A private file mapping that is only ever read and holds no private copy of a page: code and
// read-only data of the program and its libraries.
struct ReadOnlyFileRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    bool operator==(const ReadOnlyFileRange&) const = default;
};
// Such mappings in the text of /proc/<pid>/smaps. A mapping with any page of its own (the
// relocated tables a loader wrote), locked, or of a device or a deleted file is left out, as is an
// entry the text cuts off.
std::vector<ReadOnlyFileRange> readOnlyFileRanges(std::string_view smaps);

// Unmaps this process's pages of those mappings where they lie in a loaded object's segment that
// the loader never writes (its code and read-only data). Nothing is lost: each is the file's own page,
// which stays in the system's file cache, and the next use maps it again from there. Done once
// the start has settled, what only the start ran stops counting as the program's memory. Returns
// the bytes of the mappings released (0 when /proc cannot be read). Never on the main thread.
std::size_t releaseReadOnlyFilePages();

}  // namespace pellory::platform
