#pragma once
#include <string>

// Loading the platform libraries of a bin directory: the file is found there
// without regard to letter case and opened by its absolute path, with every
// symbol bound at once and kept local to the library.
namespace torvo_library_loader {

// The handle of the library, or load_failure as a std::runtime_error.
void* open_library(const std::string& bin, const std::string& file_name, const std::string& load_failure);

// The address of an entry point, or entry_failure as a std::runtime_error.
void* entry_point(void* handle, const char* name, const std::string& entry_failure);

// Resolves an entry point into a function pointer of its own type.
template <typename Function>
void resolve(void* handle, Function& slot, const char* name, const std::string& entry_failure) {
    slot = reinterpret_cast<Function>(entry_point(handle, name, entry_failure));
}

}  // namespace torvo_library_loader
