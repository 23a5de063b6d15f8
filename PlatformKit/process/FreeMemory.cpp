#include "PlatformKit/process/FreeMemory.h"

#include <malloc.h>

#include "PlatformKit/dispatch/MainThreadGuard.h"

namespace pellory::platform {

void giveBackFreeMemory() {
    expectOffMainThread("giving free memory back");
    ::malloc_trim(0);
}

}  // namespace pellory::platform
