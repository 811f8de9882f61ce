// The driver of the engine library.
#include "torvo_engine.h"

#include <dlfcn.h>

#include <H5public.h>

#include <climits>
#include <cmath>
#include <stdexcept>

#include "torvo_component.h"
#include "torvo_library_loader.h"
#include "torvo_type_tag.h"

namespace {

// build opens this file in the requested bin directory, and the open and entry-point failure texts
// below go with it.
const std::string library_name = "TorvoEngine_native64.dll";
const std::string load_failure = "Could not load TorvoEngine_native64.dll or it's dependencies.";
const std::string entry_failure = "could not locate the function.";
const std::string not_loaded = "DLL not loaded properly.";

// Every entry point answers 0 on success. Any other answer becomes this fixed text, and the
// engine's own code is dropped.
void check(int result, const char* failure) {
    if (result != 0)
        throw std::runtime_error(failure);
}

// The texts of a value call's answer; the value calls and the handle lookups
// differ in one letter.
void check_value_answer(int result, const std::string& spec, const std::string& description,
                        const char* does_not_exist) {
    // Gives -1 the spec's name and -2 the description's name. Any other nonzero answer falls
    // through to "Unknown error", so a caller that knows a further code must test it before
    // calling this.
    if (result == 0)
        return;
    if (result == -1)
        throw std::runtime_error(spec + does_not_exist);
    if (result == -2)
        throw std::runtime_error(description + does_not_exist);
    throw std::runtime_error("Unknown error");
}

// The time getters are const and skip require_loaded. After release their pointers are null, so
// this test is what refuses them on an empty instance.
double query_time(trv_time_function entry, const char* failure) {
    if (entry == nullptr)
        throw std::runtime_error(not_loaded);
    double value = 0.0;
    check(entry(&value), failure);
    return value;
}

}  // namespace

// The tag set here is what trv_get_hash returns.
torvo_engine::torvo_engine() : type_tag(torvo_type_tag("TorvoEngine Object")) {}

torvo_engine::~torvo_engine() { release(); }

torvo_engine* torvo_engine::get_instance(const std::string& bin) {
    // The engine works on case files through the data-file library; starting
    // that library first makes its shutdown at exit come after the instance
    // has closed the case.
    static const herr_t data_files_started = H5open();
    (void)data_files_started;
    // Construction follows the H5open call above.
    static torvo_engine instance;
    return torvo_library_loader::serve(instance, bin);
}

std::uint64_t torvo_engine::trv_get_hash() const { return type_tag; }

void torvo_engine::build(const std::string& bin) {
    using torvo_library_loader::resolve;
    void* handle = torvo_library_loader::open_library(bin, library_name, load_failure);
    try {
        // Each entry point is looked up by its exported name. The first missing one throws into
        // the catch below, leaving later fields untouched.
        resolve(handle, TRV_MAIN_INIT, "TRV_MAIN_INIT", entry_failure);
        resolve(handle, TRV_LOAD_DATA, "TRV_LOAD_DATA", entry_failure);
        resolve(handle, TRV_STEADY_DATA_INIT, "TRV_STEADY_DATA_INIT", entry_failure);
        resolve(handle, TRV_STEADY_COMP_INIT, "TRV_STEADY_COMP_INIT", entry_failure);
        resolve(handle, TRV_STEADY_COMPUTE, "TRV_STEADY_COMPUTE", entry_failure);
        resolve(handle, TRV_STEADY_FINAL, "TRV_STEADY_FINAL", entry_failure);
        resolve(handle, TRV_UNSTEADY_INIT, "TRV_UNSTEADY_INIT", entry_failure);
        resolve(handle, TRV_UNSTEADY_COMPUTE, "TRV_UNSTEADY_COMPUTE", entry_failure);
        resolve(handle, TRV_UNSTEADY_FINAL, "TRV_UNSTEADY_FINAL", entry_failure);
        resolve(handle, TRV_MAIN_FINAL, "TRV_MAIN_FINAL", entry_failure);
        resolve(handle, TRV_GET_CURRENT_TIME, "TRV_GET_CURRENT_TIME", entry_failure);
        resolve(handle, TRV_GET_DELTA_T, "TRV_GET_DELTA_T", entry_failure);
        resolve(handle, TRV_GET_START_TIME, "TRV_GET_START_TIME", entry_failure);
        resolve(handle, TRV_GET_END_TIME, "TRV_GET_END_TIME", entry_failure);
        resolve(handle, TRV_GETCOMPONENTHANDLE, "TRV_GETCOMPONENTHANDLE", entry_failure);
        resolve(handle, TRV_GETPROPERTYHANDLE, "TRV_GETPROPERTYHANDLE", entry_failure);
        resolve(handle, TRV_GETVALUES, "TRV_GETVALUES", entry_failure);
        resolve(handle, TRV_SETVALUES, "TRV_SETVALUES", entry_failure);
        resolve(handle, TRV_GETVECTOR, "TRV_GETVECTOR", entry_failure);
        // These five are resolved only so that a library lacking any of them is refused like one
        // lacking an entry point that is called.
        resolve(handle, TRV_GETVALUESBYNAME, "TRV_GETVALUESBYNAME", entry_failure);
        resolve(handle, TRV_SETVALUESBYNAME, "TRV_SETVALUESBYNAME", entry_failure);
        resolve(handle, TRV_GETVECTOR_BY_NAME, "TRV_GETVECTOR_BY_NAME", entry_failure);
        resolve(handle, TRV_GETCOMPOSITION, "TRV_GETCOMPOSITION", entry_failure);
        resolve(handle, TRV_GETCOMPOSITIONVECTOR, "TRV_GETCOMPOSITIONVECTOR", entry_failure);
    } catch (...) {
        // No half-built instance: the next request tries again.
        module = handle;
        // release closes the handle and nulls every pointer already resolved, so no partly filled
        // table survives the failure.
        release();
        throw;
    }
    // module is set only after every lookup succeeded. That is why require_loaded can test module
    // alone.
    module = handle;
    bin_path = bin;
}

// close_engine runs before dlclose because it calls into the library. Catching keeps a failing
// finalisation from escaping this noexcept function.
void torvo_engine::release() noexcept {
    if (module != nullptr) {
        // A case left initialised is finalised while its library is still
        // there; nobody is left to hear of a failure.
        try {
            close_engine();
        } catch (const std::exception&) {
        }
        dlclose(module);
    }
    module = nullptr;
    TRV_MAIN_INIT = nullptr;
    TRV_LOAD_DATA = TRV_STEADY_DATA_INIT = TRV_STEADY_COMP_INIT = TRV_STEADY_COMPUTE = nullptr;
    TRV_STEADY_FINAL = TRV_UNSTEADY_INIT = TRV_UNSTEADY_FINAL = TRV_MAIN_FINAL = nullptr;
    TRV_UNSTEADY_COMPUTE = nullptr;
    TRV_GET_CURRENT_TIME = TRV_GET_DELTA_T = TRV_GET_START_TIME = TRV_GET_END_TIME = nullptr;
    TRV_GETCOMPONENTHANDLE = nullptr;
    TRV_GETPROPERTYHANDLE = nullptr;
    TRV_GETVALUES = TRV_SETVALUES = TRV_GETVECTOR = nullptr;
    TRV_GETVALUESBYNAME = TRV_SETVALUESBYNAME = TRV_GETVECTOR_BY_NAME = nullptr;
    TRV_GETCOMPOSITION = TRV_GETCOMPOSITIONVECTOR = nullptr;
    // The state is reset so that a rebuilt instance starts with no case open and no steps counted.
    initialized = steady_run = steady_finalised = false;
    time_step = 0;
    // Cached handles were given out by the library just closed and mean nothing to its successor.
    handle_cache.clear();
    bin_path.clear();
    case_path.clear();
}

void torvo_engine::require_loaded() const {
    // An instance whose rebuild failed stays empty until the next request.
    if (module == nullptr)
        throw std::runtime_error(not_loaded);
}

void torvo_engine::initialize_engine(const std::string& path) {
    require_loaded();
    case_path = path;
    // Handles belong to the case they were asked for.
    handle_cache.clear();
    std::string text = path;
    // TRV_MAIN_INIT wants the length with the terminating NUL: a path of 10 characters passes 11.
    check(TRV_MAIN_INIT(text.c_str(), text.size() + 1), "Error in initializing Torvo engine");
    check(TRV_LOAD_DATA(), "Error in loading data in Torvo engine");
    check(TRV_STEADY_DATA_INIT(), "Error in initializing steady calculation in Torvo engine");
    // initialized and time_step change only after all three calls succeed. A failing call throws
    // before them.
    initialized = true;
    time_step = 0;
}

// There is no require_loaded here. initialized is true only while a library is loaded, since
// release clears it.
void torvo_engine::run_steady() {
    if (!initialized)
        throw std::runtime_error("Model not initialized");
    check(TRV_STEADY_COMP_INIT(), "Error in initiliazing steady computation in Torvo engine");
    check(TRV_STEADY_COMPUTE(), "Error in steady computation in Torvo engine");
    steady_run = true;
    // Clearing steady_finalised makes close_engine finalise this steady run if no time step does
    // it first.
    steady_finalised = false;
}

void torvo_engine::run_time_step() {
    if (!initialized)
        throw std::runtime_error("Model not initiliased");
    if (!steady_run)
        throw std::runtime_error("Steady not run");
    // On the first step only, the steady part is finalised and the transient one is started.
    if (time_step == 0) {
        check(TRV_STEADY_FINAL(), "Error in finalisation of steady computation in Torvo engine");
        // This is set before TRV_UNSTEADY_INIT. If that call fails, close_engine will not finalise
        // the steady part a second time.
        steady_finalised = true;
        check(TRV_UNSTEADY_INIT(), "Error in finalisation of Torvo engine");
    }
    // The counter is raised before the call, so the first step passes 1 and the second passes 2.
    // If a step fails, time_step is still above 0, so close_engine still calls TRV_UNSTEADY_FINAL.
    ++time_step;
    check(TRV_UNSTEADY_COMPUTE(&time_step), "Error in finalisation of Torvo engine");
}

void torvo_engine::finish_unsteady() {
    require_loaded();
    // time_step is left as it is, so a later close_engine calls TRV_UNSTEADY_FINAL once more.
    check(TRV_UNSTEADY_FINAL(), "Error in finalisation of unsteady");
}

void torvo_engine::close_engine() {
    if (!initialized)
        return;
    const char* failure = "Error in finalisation of case";
    // Finalising follows the engine's order: steady part, transient part, then TRV_MAIN_FINAL.
    if (!steady_finalised)
        check(TRV_STEADY_FINAL(), failure);
    if (time_step > 0)
        check(TRV_UNSTEADY_FINAL(), failure);
    // The flags are cleared before the last call. If TRV_MAIN_FINAL fails, a second close does
    // nothing. If an earlier finalisation fails, initialized stays true and the next close tries
    // again.
    initialized = steady_run = steady_finalised = false;
    check(TRV_MAIN_FINAL(), failure);
}

double torvo_engine::get_current_time() const {
    return query_time(TRV_GET_CURRENT_TIME, "error in trv_get_current_time");
}

double torvo_engine::get_delta_t() const { return query_time(TRV_GET_DELTA_T, "error in trv_get_delta_t"); }

double torvo_engine::get_start_time() const { return query_time(TRV_GET_START_TIME, "error in trv_get_start_time"); }

double torvo_engine::get_end_time() const { return query_time(TRV_GET_END_TIME, "error in trv_get_end_time"); }

int torvo_engine::get_comp_handle(std::string spec) const {
    // The spec splits at its first blank: "PIPE P1 A" gives prefix "PIPE" and name "P1 A". A spec
    // without a blank passes itself as both prefix and name.
    const std::size_t blank = spec.find(' ');
    const std::string prefix = blank == std::string::npos ? spec : spec.substr(0, blank);
    const std::string name = blank == std::string::npos ? spec : spec.substr(blank + 1);
    // Lengths are passed without the NUL.
    const int handle = TRV_GETCOMPONENTHANDLE(prefix.c_str(), name.c_str(), prefix.size(), name.size());
    // Only -1 is refused; any other answer is taken as the handle.
    if (handle == -1)
        throw std::runtime_error(spec + " does not exist");
    return handle;
}

int torvo_engine::get_prop_handle(int component_handle, std::string description) const {
    // The handle is passed by address, so the by-value copy serves as its storage.
    const int handle = TRV_GETPROPERTYHANDLE(&component_handle, description.c_str(), description.size());
    if (handle == -1)
        throw std::runtime_error(description + " does not exist");
    if (handle == -3)
        throw std::runtime_error(description + " cannot be reached in Torvo engine");
    return handle;
}

// Handles are cached by spec, then by description. A lookup that throws caches nothing for that
// name. A component found before a property lookup fails stays cached.
std::pair<int, int> torvo_engine::handles_for(const std::string& spec, const std::string& description) {
    require_loaded();
    auto component = handle_cache.find(spec);
    if (component == handle_cache.end())
        component = handle_cache.emplace(spec, engine_handles{get_comp_handle(spec), {}}).first;
    engine_handles& handles = component->second;
    auto property = handles.properties.find(description);
    if (property == handles.properties.end())
        property = handles.properties.emplace(description, get_prop_handle(handles.component, description)).first;
    return {handles.component, property->second};
}

double torvo_engine::get_value(std::string spec, std::string description) {
    const auto [component, property] = handles_for(spec, description);
    double value = 0.0;
    // One double is read.
    int count = 1;
    check_value_answer(TRV_GETVALUES(&component, &property, &value, &count), spec, description, " does not exists");
    return value;
}

double torvo_engine::get_value(torvo_component& component, std::string description) {
    return get_value(component.get_complete_name_spec(), std::move(description));
}

void torvo_engine::set_value(const std::string& spec, const std::string& description, double value) {
    const auto [component, property] = handles_for(spec, description);
    int count = 1;
    // value is passed by address, one double, as the engine takes it.
    check_value_answer(TRV_SETVALUES(&component, &property, &value, &count), spec, description, " does not exists");
}

void torvo_engine::set_value(torvo_component& component, const std::string& description, double value) {
    set_value(component.get_complete_name_spec(), description, value);
}

std::vector<double> torvo_engine::get_vector(std::string spec, std::string description) {
    // The handles are resolved first, so an unknown component or property fails before the element
    // count is read.
    const auto [component, property] = handles_for(spec, description);
    // A pipe of n elements has n + 1 points.
    const double points = get_value(spec, "Pipe element count") + 1.0;
    // A count no int can hold (or no number at all) fails as a negative one.
    if (!(points > -1.0 && points < static_cast<double>(INT_MAX)))
        throw std::length_error("cannot create std::vector larger than max_size()");
    // Counts truncate: 10 elements give 11.0 and 11 points, and 10.7 elements give 11.
    const int n = static_cast<int>(points);
    std::vector<double> values(static_cast<std::size_t>(n), 0.0);
    int count = n;
    const int result = TRV_GETVECTOR(&component, &property, values.data(), &count);
    // -3 is tested here because check_value_answer would report it as "Unknown error".
    if (result == -3)
        throw std::runtime_error("Storage size to small for returning the vector");
    check_value_answer(result, spec, description, " does not exist");
    return values;
}

// This forwards through the component's complete name specification, so it shares the cache with
// the spec form.
std::vector<double> torvo_engine::get_vector(torvo_component& component, std::string description) {
    return get_vector(component.get_complete_name_spec(), std::move(description));
}
