#include "PlatformKit/process/FreeMemory.h"

#include <malloc.h>

#include <cstdlib>

#include "PlatformKit/dispatch/MainThreadGuard.h"

namespace pellory::platform {

void giveBackFreeMemory() {
    expectOffMainThread("giving free memory back");
    ::malloc_trim(0);
    // malloc_trim leaves the top of a worker thread's arena alone; a large enough free in the
    // calling thread's arena makes the allocator trim that top too.
    // (Volatile, so the compiler keeps the pair.)
    void* volatile block = std::malloc(96 * 1024);
    std::free(block);
}

}  // namespace pellory::platform
