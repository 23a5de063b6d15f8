#pragma once
// SIGTERM, SIGINT and SIGHUP as a quit request: the handler runs on the main queue, so the
// program quits exactly as its Quit command does instead of dying half-way.
#include <functional>

namespace pellory::platform {

// Installs once per process; a later call replaces the handler. The handler runs on the main
// queue once per signal received.
void onQuitSignal(std::function<void()> handler);

}  // namespace pellory::platform
