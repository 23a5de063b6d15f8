#include "CoreKit/bindings/GestureSpec.h"

#include <cctype>

namespace pellory {

std::string GestureSpec::displayString() const {
    std::string kindName(displayName(kind));
    for (auto& c : kindName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string text = std::to_string(fingerCount) + "-finger " + kindName;
    if (direction) {
        text += ' ';
        text += name(*direction);
    }
    return text;
}

}  // namespace pellory
