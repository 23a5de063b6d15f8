#include "PlatformKit/testing/HeapInUse.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; its header does not come with every compiler's installation.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace pellory::platform::testing {

std::size_t heapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator replaces the system's, whose counts then stay at zero.
    return __sanitizer_get_current_allocated_bytes();
#else
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace pellory::platform::testing
