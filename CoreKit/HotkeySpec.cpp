#include "CoreKit/HotkeySpec.h"

#include "CoreKit/KeyCodes.h"

namespace pellory {

std::string HotkeySpec::displayString() const { return modifiers.symbolString() + KeyCodes::name(keyCode); }

}  // namespace pellory
