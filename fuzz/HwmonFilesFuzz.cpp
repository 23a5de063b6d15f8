// The kernel's hardware-monitor files as the fan and temperature readers decode them: a device's
// name, tempN_input in millidegrees, fanN_input and pwmN numbers, and the channel in a file's
// name. Whatever a driver writes, a number read is the number written (it reads back from its own
// decimal form), a temperature is never below absolute zero, and a channel is the digits of the
// name alone.
#include <cstdint>
#include <string>
#include <string_view>

#include "PlatformKitLinux/fans/HwmonValues.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto line = hwmonLine(text);
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    FUZZ_CHECK(text.starts_with(line));
    FUZZ_CHECK(line.empty() || (line.back() != ' ' && line.back() != '\t' && line.back() != '\r'));
    FUZZ_CHECK(hwmonLine(line) == line);

    if (const auto number = hwmonInteger(text)) {
        FUZZ_CHECK(hwmonInteger(std::to_string(*number)) == number);
        FUZZ_CHECK(hwmonInteger(" " + std::to_string(*number) + "\n") == number);
        FUZZ_CHECK(text.find_first_not_of(" \t\n-0123456789") == std::string_view::npos);
    }

    if (const auto celsius = celsiusFromMillidegrees(line)) {
        FUZZ_CHECK(*celsius >= -273.15);
        FUZZ_CHECK(hwmonInteger(line).has_value());
        FUZZ_CHECK(static_cast<double>(*hwmonInteger(line)) / 1000.0 == *celsius);
    }

    for (const std::string_view kind : {"temp", "fan", "pwm"}) {
        const auto channel = hwmonInputNumber(text, kind);
        if (!channel) continue;
        FUZZ_CHECK(*channel >= 0);
        const auto written = std::string(kind) + std::to_string(*channel) + "_input";
        FUZZ_CHECK(hwmonInputNumber(written, kind) == channel);
        const auto digits = text.substr(kind.size(), text.size() - kind.size() - 6);
        FUZZ_CHECK(!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos);
    }
    return 0;
}
