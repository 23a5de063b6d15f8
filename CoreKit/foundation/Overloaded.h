#pragma once
// One visitor made of several lambdas, for std::visit over a variant.

namespace pellory {

template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};

}  // namespace pellory
