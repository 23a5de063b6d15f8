#pragma once
// The bytes this process's allocator holds for live blocks: what a cache that keeps or drops its
// memory shows in a test, with or without a sanitizer's allocator.
#include <cstddef>

namespace pellory::platform::testing {

std::size_t heapBytesInUse();

}  // namespace pellory::platform::testing
