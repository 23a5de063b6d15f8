#include "CoreKit/bindings/HotkeySpec.h"

#include "CoreKit/input/KeyCodes.h"

namespace pellory {

std::string HotkeySpec::displayString() const {
    auto text = modifiers.displayString();
    if (!text.empty()) text += '+';
    return text + KeyCodes::name(keyCode);
}

}  // namespace pellory
