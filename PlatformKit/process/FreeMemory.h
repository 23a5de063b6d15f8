#pragma once
// Gives the memory this process freed back to the system. The allocator keeps freed pages for
// reuse, each worker thread's in an arena of its own, so a large reading made and dropped on a
// worker stays resident until someone asks for it back.
namespace pellory::platform {

// Returns the free pages of every allocator arena to the system, and all of the calling thread's
// own arena: the end of a worker's arena goes back only from that worker, so a worker that made a
// large reading calls it too. It walks the whole heap, so it is work that waits: never on the main
// thread.
void giveBackFreeMemory();

}  // namespace pellory::platform
