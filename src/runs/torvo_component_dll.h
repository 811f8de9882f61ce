#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "torvo_component_calc.h"
#include "torvo_export.h"
#include "torvo_library_loader.h"

class torvo_component;

// The component-calculation library Component64.dll of one bin directory,
// loaded once per process. Asking for another bin directory frees the
// library and loads that directory's one in its place.
class TORVO_API torvo_component_dll {
public:
    // Loads the library on first use; throws when it or one of its entry
    // points cannot be found, and then tries again on the next request.
    static torvo_component_dll* get_instance(const std::string& bin);

    // Recomputes the calculated specifications of one physical component. A
    // calculation the library refuses changes nothing but the component's
    // stored error text; a successful one clears that text.
    void calc_hcs(torvo_component& component, const std::vector<float>& globals);
    // The same with the caller's argument buffers. Components may be
    // calculated at once on several threads, each with buffers of its own:
    // the library keeps its failure text per thread.
    void calc_hcs(torvo_component& component, const std::vector<float>& globals, hcs_arguments& arguments);
    // Whether the library calculates the component with these global values;
    // the component stays as it is, its tables included.
    bool accepts(const torvo_component& component, const std::vector<float>& globals);
    // Whether each calculation leaves on its component what it took, so that
    // the next one with the same inputs is skipped (the default). For the
    // whole process: one that only reads its case and runs it turns it off.
    static void remember_calculations(bool remember);
    // The library's text of its last failure, without trailing blanks.
    std::string get_error_message();
    std::uint64_t trv_get_hash() const;

    torvo_component_dll(const torvo_component_dll&) = delete;
    torvo_component_dll& operator=(const torvo_component_dll&) = delete;
    ~torvo_component_dll();

private:
    friend torvo_component_dll* torvo_library_loader::serve<torvo_component_dll>(torvo_component_dll&,
                                                                                 const std::string&);
    torvo_component_dll();
    void build(const std::string& bin);
    void release();
    void require_loaded() const;
    int call(hcs_arguments& arguments);

    std::uint64_t type_tag;
    std::string bin_path;
    void* module = nullptr;
    std::function<calc_hcs_c_function> calc_hcs_c;
    std::function<void(char*, std::size_t)> ERRORMSG_HCS;
    // The arguments of the calculation under way, whose buffers the next one
    // takes over: a case's read calculates every pipe.
    hcs_arguments args;
};
