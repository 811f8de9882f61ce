// The driver of the component-calculation library.
#include "torvo_component_dll.h"

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "torvo_component.h"
#include "torvo_helper_functions.h"
#include "torvo_library_loader.h"
#include "torvo_type_tag.h"

namespace {

const std::string library_name = "Component64.dll";
const std::string load_failure = "Could not load Component64.dll or it's dependencies.";
const std::string entry_failure = "could not locate the function.";
const std::string not_loaded = "DLL not loaded properly.";
constexpr std::size_t message_length = 150;

} // namespace

torvo_component_dll::torvo_component_dll() : type_tag(torvo_type_tag("TorvoComponentDll Object")) {}

torvo_component_dll::~torvo_component_dll() { release(); }

torvo_component_dll* torvo_component_dll::get_instance(const std::string& bin) {
    // Lives until the process ends, which frees the library.
    static torvo_component_dll instance;
    return torvo_library_loader::serve(instance, bin);
}

std::uint64_t torvo_component_dll::trv_get_hash() const { return type_tag; }

void torvo_component_dll::build(const std::string& bin) {
    using namespace torvo_library_loader;
    void* handle = open_library(bin, library_name, load_failure);
    try {
        calc_hcs_c = reinterpret_cast<calc_hcs_c_function*>(entry_point(handle, "calc_hcs_c", entry_failure));
        ERRORMSG_HCS =
            reinterpret_cast<void (*)(char*, std::size_t)>(entry_point(handle, "ERRORMSG_HCS", entry_failure));
    } catch (...) {
        // No half-built instance: the next request tries again.
        calc_hcs_c = nullptr;
        ERRORMSG_HCS = nullptr;
        dlclose(handle);
        throw;
    }
    module = handle;
    bin_path = bin;
}

void torvo_component_dll::release() {
    if (module != nullptr)
        dlclose(module);
    module = nullptr;
    ERRORMSG_HCS = nullptr;
    calc_hcs_c = nullptr;
    bin_path.clear();
}

void torvo_component_dll::require_loaded() const {
    if (module == nullptr || !calc_hcs_c || !ERRORMSG_HCS)
        throw std::runtime_error(not_loaded);
}

namespace {
// Whether a component keeps what its last calculation took; a process that
// never edits nor saves its case has no use for it.
bool calculations_remembered = true;
}  // namespace

void torvo_component_dll::remember_calculations(bool remember) { calculations_remembered = remember; }

void torvo_component_dll::calc_hcs(torvo_component& component, const std::vector<float>& globals) {
    calc_hcs(component, globals, args);
}

void torvo_component_dll::calc_hcs(torvo_component& component, const std::vector<float>& globals,
                                   hcs_arguments& arguments) {
    require_loaded();
    const bool remember = calculations_remembered;
    arguments.regather(component, globals);
    // Nothing it reads or writes changed since its last calculation: this
    // one would give what the component holds.
    const std::uint64_t before = remember ? arguments.fingerprint(component, bin_path) : 0;
    if (const auto last = component.get_calculated_state(); remember && last && *last == before) return;
    component.set_calculated_state(std::nullopt);
    if (call(arguments) != 0) {
        // A refused calculation leaves the results and the length alone: what
        // the library left in its buffers is no result. The same inputs are
        // refused again with the same text, which the component now holds.
        component.set_hcs_error(get_error_message());
        if (remember) component.set_calculated_state(before);
        return;
    }
    const int elements = component.get_num_elements();
    component.set_hsc_results(arguments.results);
    component.set_length_from_hsc(arguments.values, component.get_num_elements() != elements);
    component.set_hcs_error("");
    if (remember) {
        arguments.retake(component, globals);
        component.set_calculated_state(arguments.fingerprint(component, bin_path));
    }
}

bool torvo_component_dll::accepts(const torvo_component& component, const std::vector<float>& globals) {
    require_loaded();
    // Asked of a copy: the calculation evens out the tables it reads and
    // writes a profile's calculated columns, which are the copy's own.
    torvo_component probe = component;
    hcs_arguments arguments;
    arguments.regather(probe, globals);
    return call(arguments) == 0;
}

int torvo_component_dll::call(hcs_arguments& arguments) {
    calc_hcs_c_function* const* entry = calc_hcs_c.target<calc_hcs_c_function*>();
    return arguments.call(entry != nullptr ? *entry : nullptr);
}

std::string torvo_component_dll::get_error_message() {
    require_loaded();
    std::array<char, message_length> buffer{};
    ERRORMSG_HCS(buffer.data(), buffer.size());
    // The text runs to the first NUL, or fills the buffer.
    std::string text(buffer.data(), strnlen(buffer.data(), buffer.size()));
    torvo_helper_functions::rtrim(text);
    return text;
}
