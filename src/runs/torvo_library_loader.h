#pragma once
#include <mutex>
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

// Makes the process's one driver of a library serve bin: kept as it is when
// it already does, else released and built again for bin (which throws and
// leaves it empty when the library or an entry point is missing).
template <class Driver>
Driver* serve(Driver& instance, const std::string& bin) {
    static std::mutex building;
    std::lock_guard<std::mutex> lock(building);
    if (instance.module == nullptr || instance.bin_path != bin) {
        instance.release();
        instance.build(bin);
    }
    return &instance;
}

}  // namespace torvo_library_loader
