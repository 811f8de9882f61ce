#include "torvo_keys.h"

#include <fmt/format.h>

std::string torvo_key_text(char letter, int number) {
    // Fill and alignment, not sign-aware padding: a negative number keeps the
    // fill in front of its sign, as the case files hold such keys.
    return fmt::format("{}{:0>7}", letter, number);
}
