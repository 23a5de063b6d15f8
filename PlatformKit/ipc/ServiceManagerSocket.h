#pragma once
// The listening socket the service manager hands a server it starts on demand: it names this
// process in LISTEN_PID and the count of sockets in LISTEN_FDS, the first at descriptor 3. Whether
// the socket is the expected one is MessageServer's to check.
#include <expected>
#include <optional>
#include <string>

namespace pellory::platform {

// The descriptor, or none when this process was started some other way (by hand, or the variables
// name another process). The variables are removed either way, so no child takes them for its own;
// call it before any thread starts. The error, a complete sentence, is for a count other than one.
std::expected<std::optional<int>, std::string> takeServiceManagerSocket();

}  // namespace pellory::platform
