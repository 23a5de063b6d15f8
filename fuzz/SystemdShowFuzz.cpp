// `systemctl show` output read as a service's state. Whatever systemd's properties hold, the
// state reads as a sentence fit to show: one line of printable text, and a unit systemd does not
// have is never running.
#include <cstdint>
#include <string>
#include <string_view>

#include "PlatformKitLinux/services/SystemdServices.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string show(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto state = SystemdService::stateFrom(show, data[0] % 2 == 1);
    if (const auto sentence = state.sentence("The service")) {
        for (const char c : *sentence) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
        FUZZ_CHECK(sentence->size() > std::string_view("The service .").size());
    }
    if (show.find("LoadState=") == std::string::npos) FUZZ_CHECK(!state.notRunning.has_value());
    return 0;
}
