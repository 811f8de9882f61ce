#pragma once
// Marks the classes and functions of the library's exported interface; the
// library is built with hidden visibility for everything else.
#if defined(__GNUC__)
#define TORVO_API __attribute__((visibility("default")))
#else
#define TORVO_API
#endif
