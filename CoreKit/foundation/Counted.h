#pragma once
// A count with its noun in the right number: "1 program", "3 programs".
#include <cstddef>
#include <string>
#include <string_view>

namespace pellory {

inline std::string counted(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace pellory
