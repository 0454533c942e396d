#include "platform/KeyPositions.h"

#include <array>
#include <utility>

namespace glimra::KeyPositions {

namespace {

// {macOS virtual key code, evdev code}
constexpr std::array<std::pair<quint32, quint32>, 117> kPositions{{
    {0, 30},   {1, 31},   {2, 32},   {3, 33},   {4, 35},   {5, 34},   {6, 44},   {7, 45},   // A S D F H G Z X
    {8, 46},   {9, 47},   {10, 86},  {11, 48},  {12, 16},  {13, 17},  {14, 18},  {15, 19},  // C V § B Q W E R
    {16, 21},  {17, 20},  {18, 2},   {19, 3},   {20, 4},   {21, 5},   {22, 7},   {23, 6},   // Y T 1 2 3 4 6 5
    {24, 13},  {25, 10},  {26, 8},   {27, 12},  {28, 9},   {29, 11},  {30, 27},  {31, 24},  // = 9 7 - 8 0 ] O
    {32, 22},  {33, 26},  {34, 23},  {35, 25},  {36, 28},  {37, 38},  {38, 36},  {39, 40},  // U [ I P Return L J '
    {40, 37},  {41, 39},  {42, 43},  {43, 51},  {44, 53},  {45, 49},  {46, 50},  {47, 52},  // K ; \ , / N M .
    {48, 15},  {49, 57},  {50, 41},  {51, 14},  {53, 1},                                    // Tab Space ` Delete Escape
    {54, 126}, {55, 125}, {56, 42},  {57, 58},  {58, 56},  {59, 29},  {60, 54},  {61, 100}, // modifiers, Caps Lock
    {62, 97},
    {64, 187}, {65, 83},  {67, 55},  {69, 78},  {71, 69},  {72, 115}, {73, 114}, {74, 113}, // F17, keypad . * + Clear, volume
    {75, 98},  {76, 96},  {78, 74},  {79, 188}, {80, 189}, {81, 117}, {82, 82},  {83, 79},  // keypad / Enter -, F18 F19, keypad = 0 1
    {84, 80},  {85, 81},  {86, 75},  {87, 76},  {88, 77},  {89, 71},  {90, 190}, {91, 72},  // keypad 2-7, F20, keypad 8
    {92, 73},  {93, 124}, {94, 89},  {95, 121},                                             // keypad 9, JIS ¥ _ keypad ,
    {96, 63},  {97, 64},  {98, 65},  {99, 61},  {100, 66}, {101, 67}, {103, 87}, {105, 183}, // F5 F6 F7 F3 F8 F9 F11 F13
    {106, 186}, {107, 184}, {109, 68}, {111, 88}, {113, 185}, {114, 110}, {115, 102}, {116, 104}, // F16 F14 F10 F12 F15 Help Home PgUp
    {117, 111}, {118, 62}, {119, 107}, {120, 60}, {121, 109}, {122, 59}, {123, 105}, {124, 106}, // ⌦ F4 End F2 PgDn F1 ← →
    {125, 108}, {126, 103},                                                                  // ↓ ↑
    {printKey, 99},
}};

} // namespace

std::optional<quint32> evdevCode(quint32 macKeyCode)
{
    for (const auto &[mac, evdev] : kPositions) {
        if (mac == macKeyCode)
            return evdev;
    }
    return std::nullopt;
}

std::optional<quint32> macKeyCode(quint32 evdevCode)
{
    for (const auto &[mac, evdev] : kPositions) {
        if (evdev == evdevCode)
            return mac;
    }
    return std::nullopt;
}

} // namespace glimra::KeyPositions
