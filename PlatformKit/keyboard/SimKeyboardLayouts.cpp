#include "PlatformKit/keyboard/SimKeyboardLayouts.h"

#include <utility>

namespace pellory::platform {

SimKeyboardLayout::SimKeyboardLayout(std::unordered_map<std::uint16_t, std::string> table) : table_(std::move(table)) {}

std::shared_ptr<const SimKeyboardLayout> SimKeyboardLayout::usANSI() {
    static const auto layout = std::make_shared<const SimKeyboardLayout>(std::unordered_map<std::uint16_t, std::string>{
        {0, "a"},  {1, "s"},   {2, "d"},  {3, "f"},  {4, "h"},  {5, "g"},   {6, "z"},  {7, "x"},   {8, "c"},  {9, "v"},
        {11, "b"}, {12, "q"},  {13, "w"}, {14, "e"}, {15, "r"}, {16, "y"},  {17, "t"}, {18, "1"},  {19, "2"}, {20, "3"},
        {21, "4"}, {22, "6"},  {23, "5"}, {24, "="}, {25, "9"}, {26, "7"},  {27, "-"}, {28, "8"},  {29, "0"}, {30, "]"},
        {31, "o"}, {32, "u"},  {33, "["}, {34, "i"}, {35, "p"}, {36, "\r"}, {37, "l"}, {38, "j"},  {39, "'"}, {40, "k"},
        {41, ";"}, {42, "\\"}, {43, ","}, {44, "/"}, {45, "n"}, {46, "m"},  {47, "."}, {48, "\t"}, {49, " "}, {50, "`"},
        {65, "."}, {67, "*"},  {69, "+"}, {75, "/"}, {78, "-"}, {81, "="},  {82, "0"}, {83, "1"},  {84, "2"}, {85, "3"},
        {86, "4"}, {87, "5"},  {88, "6"}, {89, "7"}, {91, "8"}, {92, "9"},
    });
    return layout;
}

std::optional<std::string> SimKeyboardLayout::displayText(std::uint16_t virtualKeyCode) const {
    auto it = table_.find(virtualKeyCode);
    if (it == table_.end()) return std::nullopt;
    return it->second;
}

SimKeyboardLayouts::SimKeyboardLayouts() : current_(SimKeyboardLayout::usANSI()) {}

std::shared_ptr<const KeyboardLayout> SimKeyboardLayouts::currentLayout() {
    std::lock_guard lock(mutex_);
    return current_;
}

Connection SimKeyboardLayouts::observeChanges(std::function<void()> handler) {
    return changed_.connect(std::move(handler));
}

void SimKeyboardLayouts::select(std::shared_ptr<const KeyboardLayout> layout) {
    {
        std::lock_guard lock(mutex_);
        current_ = std::move(layout);
    }
    changed_.emit();
}

}  // namespace pellory::platform
