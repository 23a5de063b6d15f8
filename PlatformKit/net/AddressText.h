#pragma once
// Numeric addresses between text and bytes (inet_pton / inet_ntop), and one blocking reverse
// lookup of an address (getnameinfo), for the network monitor.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellory::platform::net {

// 4 bytes when the text is an IPv4 address, else 16 when it is an IPv6 one (no zone suffix),
// else none. IPv4 is tried first.
std::optional<std::vector<std::uint8_t>> addressBytes(std::string_view text);

// The usual text of a 4- or 16-byte address; empty for any other size.
std::string addressText(std::span<const std::uint8_t> bytes);

// The host name the reverse DNS gives for a numeric address (a name is required, never the
// number back), without one trailing dot; none when the text is no address (a text with a ':'
// is read as IPv6), when there is no name or when the resolver fails. Blocks.
std::optional<std::string> reverseLookup(std::string_view address);

}  // namespace pellory::platform::net
