#pragma once
// JSON carries only UTF-8, but the kernel names processes and files with any bytes. A text that is
// not UTF-8 is written twice: readable, each stray byte shown as \xNN, and exactly as lower-case
// hex, which a reader takes over the readable form.
#include <optional>
#include <string>
#include <string_view>

namespace pellory::net {

std::string readableText(std::string_view bytes);
std::string hexOf(std::string_view bytes);
// Nothing when the text is not lower-case hex of whole bytes.
std::optional<std::string> bytesOfHex(std::string_view hex);

}  // namespace pellory::net
