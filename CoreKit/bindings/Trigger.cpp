#include "CoreKit/bindings/Trigger.h"

namespace pellory {

std::string Trigger::displayString() const {
    return std::visit([](const auto& spec) { return spec.displayString(); }, value);
}

}  // namespace pellory

std::size_t std::hash<pellory::Trigger>::operator()(const pellory::Trigger& trigger) const noexcept {
    const std::size_t payload =
        std::visit([](const auto& spec) { return std::hash<std::decay_t<decltype(spec)>>{}(spec); }, trigger.value);
    return payload * 3 + trigger.value.index();
}
