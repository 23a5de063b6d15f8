#pragma once
// Work that waits (a child process, a password prompt, the service manager) never runs on the
// main thread. Such work calls expectOffMainThread() first: on the main thread it reports the
// call. The program logs it as a fault; the test programs make it fail the running test.
#include <functional>
#include <string_view>

namespace pellory::platform {

// `what` names the waiting call, e.g. "systemctl show".
void expectOffMainThread(std::string_view what);

using MainThreadWaitHandler = std::function<void(std::string_view what)>;
// Replaces what a report does (none restores logging); returns the previous handler.
MainThreadWaitHandler setMainThreadWaitHandler(MainThreadWaitHandler handler);

}  // namespace pellory::platform
