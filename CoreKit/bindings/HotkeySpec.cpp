#include "CoreKit/bindings/HotkeySpec.h"

#include "CoreKit/input/KeyCodes.h"

namespace pellory {

std::string HotkeySpec::displayString() const { return modifiers.symbolString() + KeyCodes::name(keyCode); }

}  // namespace pellory
