#pragma once
#include <string>

#include "torvo_export.h"

// The number that marks "none" for keys, component numbers and defaults.
inline constexpr int torvo_no_key = -999;
// Key text that stands for no key.
inline constexpr const char* torvo_no_key_text = "Unrefrnc";

// Key text: the kind letter followed by the number, zero-filled to seven
// characters ("N0000042"); a longer number is written in full.
TORVO_API std::string torvo_key_text(char letter, int number);
