#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "torvo_engine_api.h"
#include "torvo_export.h"
#include "torvo_library_loader.h"

class torvo_component;

// The engine handles of one component: its own and those of its properties
// by description.
struct engine_handles {
    int component = 0;
    std::unordered_map<std::string, int> properties;
};

// The engine library TorvoEngine_native64.dll of one bin directory, which
// computes one case at a time inside the process. There is one instance per
// process; asking for another bin directory closes the case in hand, frees
// the library and loads that directory's one in its place.
class TORVO_API torvo_engine {
public:
    // Loads the library on first use; throws when it or one of its entry
    // points cannot be found, and then tries again on the next request.
    static torvo_engine* get_instance(const std::string& bin);

    void initialize_engine(const std::string& path);
    void run_steady();
    // The first step finalises the steady part and starts the transient one.
    void run_time_step();
    void finish_unsteady();
    // Finalises what is still open of the case; nothing when none is.
    void close_engine();

    double get_current_time() const;
    double get_delta_t() const;
    double get_start_time() const;
    double get_end_time() const;

    // Values by complete name specification ("prefix name") or component.
    double get_value(std::string spec, std::string description);
    double get_value(torvo_component& component, std::string description);
    void set_value(const std::string& spec, const std::string& description, double value);
    void set_value(torvo_component& component, const std::string& description, double value);
    // The values at the points of a pipe: one more than its element count.
    std::vector<double> get_vector(std::string spec, std::string description);
    std::vector<double> get_vector(torvo_component& component, std::string description);

    std::uint64_t trv_get_hash() const;

    torvo_engine(const torvo_engine&) = delete;
    torvo_engine& operator=(const torvo_engine&) = delete;
    ~torvo_engine();

private:
    friend torvo_engine* torvo_library_loader::serve<torvo_engine>(torvo_engine&, const std::string&);
    torvo_engine();
    void build(const std::string& bin);
    void release() noexcept;
    void require_loaded() const;
    int get_comp_handle(std::string spec) const;
    int get_prop_handle(int component_handle, std::string description) const;
    // The two handles, from the cache or asked once and kept.
    std::pair<int, int> handles_for(const std::string& spec, const std::string& description);

    std::uint64_t type_tag;
    bool initialized = false;
    bool steady_run = false;
    int time_step = 0;
    std::string case_path;
    std::string bin_path;
    bool steady_finalised = false;
    std::unordered_map<std::string, engine_handles> handle_cache;
    void* module = nullptr;

    trv_path_function TRV_MAIN_INIT = nullptr;
    trv_action_function TRV_LOAD_DATA = nullptr;
    trv_action_function TRV_STEADY_DATA_INIT = nullptr;
    trv_action_function TRV_STEADY_COMP_INIT = nullptr;
    trv_action_function TRV_STEADY_COMPUTE = nullptr;
    trv_action_function TRV_STEADY_FINAL = nullptr;
    trv_action_function TRV_UNSTEADY_INIT = nullptr;
    trv_step_function TRV_UNSTEADY_COMPUTE = nullptr;
    trv_action_function TRV_UNSTEADY_FINAL = nullptr;
    trv_action_function TRV_MAIN_FINAL = nullptr;
    trv_time_function TRV_GET_CURRENT_TIME = nullptr;
    trv_time_function TRV_GET_DELTA_T = nullptr;
    trv_time_function TRV_GET_START_TIME = nullptr;
    trv_time_function TRV_GET_END_TIME = nullptr;
    trv_component_handle_function TRV_GETCOMPONENTHANDLE = nullptr;
    trv_property_handle_function TRV_GETPROPERTYHANDLE = nullptr;
    trv_values_function TRV_GETVALUES = nullptr;
    trv_values_function TRV_SETVALUES = nullptr;
    trv_values_function TRV_GETVECTOR = nullptr;
    trv_by_name_function TRV_GETVALUESBYNAME = nullptr;
    trv_by_name_function TRV_SETVALUESBYNAME = nullptr;
    trv_by_name_function TRV_GETVECTOR_BY_NAME = nullptr;
    trv_by_name_function TRV_GETCOMPOSITION = nullptr;
    trv_by_name_function TRV_GETCOMPOSITIONVECTOR = nullptr;
};
