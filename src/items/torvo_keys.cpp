#include "torvo_keys.h"

#include <algorithm>
#include <charconv>
#include <cstring>

std::string torvo_key_text(char letter, int number) {
    // Fill and alignment, not sign-aware padding: a negative number keeps the
    // fill in front of its sign, as the case files hold such keys. Made by
    // hand: every item's key is made this way, many times over a run.
    char digits[16];
    const auto written = std::to_chars(digits, digits + sizeof digits, number).ptr;
    const auto length = static_cast<std::size_t>(written - digits);
    std::string text(1 + std::max<std::size_t>(length, 7), '0');
    text[0] = letter;
    std::memcpy(text.data() + text.size() - length, digits, length);
    return text;
}
