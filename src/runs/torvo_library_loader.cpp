/*
 * Finds a library in a bin directory regardless of letter case, opens it by absolute path with
 * immediate, local binding, and looks up entry points; each failure throws the caller's text.
 */
#include "torvo_library_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

#include "torvo_helper_functions.h"

namespace torvo_library_loader {

void* open_library(const std::string& bin, const std::string& file_name, const std::string& load_failure) {
    const std::string path = torvo_helper_functions::find_file_nocase(bin, file_name);
    if (path.empty())
        throw std::runtime_error(load_failure);
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // When the absolute path cannot be formed, dlopen is skipped and the same load failure is
    // thrown.
    void* handle = ec ? nullptr : dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw std::runtime_error(load_failure);
    return handle;
}

void* entry_point(void* handle, const char* name, const std::string& entry_failure) {
    void* address = dlsym(handle, name);
    if (address == nullptr)
        throw std::runtime_error(entry_failure);
    return address;
}

}  // namespace torvo_library_loader
