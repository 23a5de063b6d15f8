#pragma once
// Display names of virtual key codes: a fixed name, as Linux desktops write it, for keys that print nothing, else
// the current layout's legend, else the US-ANSI legend, else "Key " and the code.
#include <cstdint>
#include <string>

namespace pellory::KeyCodes {

inline constexpr std::uint16_t escape = 53;
inline constexpr std::uint16_t tab = 48;
inline constexpr std::uint16_t space = 49;
inline constexpr std::uint16_t delete_ = 51;
inline constexpr std::uint16_t forwardDelete = 117;
inline constexpr std::uint16_t return_ = 36;
inline constexpr std::uint16_t keypadEnter = 76;
inline constexpr std::uint16_t leftArrow = 123;
inline constexpr std::uint16_t rightArrow = 124;
inline constexpr std::uint16_t downArrow = 125;
inline constexpr std::uint16_t upArrow = 126;

// Never empty; callable from any thread.
std::string name(std::uint16_t keyCode);

}  // namespace pellory::KeyCodes
