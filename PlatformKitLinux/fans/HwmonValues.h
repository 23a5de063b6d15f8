#pragma once
// The text of the kernel's hardware-monitor files (name, tempN_input, fanN_input, pwmN…) and
// their file names, decoded. A driver may write anything there, so a value that is no number,
// or a temperature below absolute zero, reads as absent.
#include <optional>
#include <string>
#include <string_view>

namespace pellory::platform {

// A file's first line without its trailing blanks (a device's `name`, a sensor's label).
std::string hwmonLine(std::string_view text);
// A whole number, blanks and newlines around it allowed.
std::optional<long long> hwmonInteger(std::string_view text);
// The channel number of a file named `<kind><N>_input` ("temp12_input" with kind "temp" → 12).
std::optional<int> hwmonInputNumber(std::string_view file, std::string_view kind);
// A tempN_input line (millidegrees Celsius) in degrees.
std::optional<double> celsiusFromMillidegrees(std::string_view line);

}  // namespace pellory::platform
