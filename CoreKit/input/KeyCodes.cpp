#include "CoreKit/input/KeyCodes.h"

#include <array>
#include <string_view>
#include <utility>

#include "CoreKit/input/KeyboardLayoutCache.h"

namespace pellory::KeyCodes {

namespace {

// Every code in both tables is below 128, so each table is an array indexed by code.
using NameTable = std::array<std::string_view, 128>;

constexpr NameTable makeTable(std::initializer_list<std::pair<std::uint16_t, std::string_view>> entries) {
    NameTable table{};
    for (const auto& [code, name] : entries) table[code] = name;
    return table;
}

// Keys whose legend never comes from the layout.
constexpr NameTable specialNames = makeTable({
    {36, "Return"},     {48, "Tab"},     {49, "Space"},     {51, "Backspace"},   {53, "Escape"}, {71, "Num Lock"},
    {76, "Enter"},      {114, "Insert"}, {117, "Delete"},   {115, "Home"},       {119, "End"},   {116, "Page Up"},
    {121, "Page Down"}, {123, "Left"},   {124, "Right"},    {125, "Down"},       {126, "Up"},    {122, "F1"},
    {120, "F2"},        {99, "F3"},      {118, "F4"},       {96, "F5"},          {97, "F6"},     {98, "F7"},
    {100, "F8"},        {101, "F9"},     {109, "F10"},      {103, "F11"},        {111, "F12"},   {105, "F13"},
    {107, "F14"},       {113, "F15"},    {106, "F16"},      {64, "F17"},         {79, "F18"},    {80, "F19"},
    {90, "F20"},        {110, "Menu"},   {72, "Volume Up"}, {73, "Volume Down"}, {74, "Mute"},
});

// The US-ANSI legends, for when the layout gives nothing.
constexpr NameTable ansiNames = makeTable({
    {0, "A"},   {1, "S"},  {2, "D"},  {3, "F"},  {4, "H"},  {5, "G"},  {6, "Z"},  {7, "X"},  {8, "C"},  {9, "V"},
    {11, "B"},  {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"}, {16, "Y"}, {17, "T"}, {18, "1"}, {19, "2"}, {20, "3"},
    {21, "4"},  {22, "6"}, {23, "5"}, {24, "="}, {25, "9"}, {26, "7"}, {27, "-"}, {28, "8"}, {29, "0"}, {30, "]"},
    {31, "O"},  {32, "U"}, {33, "["}, {34, "I"}, {35, "P"}, {37, "L"}, {38, "J"}, {39, "'"}, {40, "K"}, {41, ";"},
    {42, "\\"}, {43, ","}, {44, "/"}, {45, "N"}, {46, "M"}, {47, "."}, {50, "`"},
});

std::string_view lookup(const NameTable& table, std::uint16_t code) {
    return code < table.size() ? table[code] : std::string_view{};
}

}  // namespace

std::string name(std::uint16_t keyCode) {
    if (auto special = lookup(specialNames, keyCode); !special.empty()) return std::string(special);
    if (auto legend = KeyboardLayoutCache::character(keyCode)) return *std::move(legend);
    if (auto ansi = lookup(ansiNames, keyCode); !ansi.empty()) return std::string(ansi);
    return "Key " + std::to_string(keyCode);
}

}  // namespace pellory::KeyCodes
