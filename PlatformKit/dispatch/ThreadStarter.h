#pragma once
// Starts the queues' detached worker threads. glibc sets up a new thread's thread-local storage
// under the dynamic loader's lock, which a thread loading a library holds until the load ends
// (its libraries' constructors included: a TLS library's load takes a long while on a busy
// machine). So a thread asked for on the main thread is started by a starter thread of its own,
// and the main thread never waits for another thread's load; elsewhere it starts at once.
#include <functional>

namespace pellory::platform {

// Runs `body` on a new detached thread. `failed` runs instead, on whichever thread tried, when
// the system would not make one (out of threads or memory); the caller's work then waits for
// its next start.
void startDetachedThread(std::function<void()> body, std::function<void()> failed);

}  // namespace pellory::platform
