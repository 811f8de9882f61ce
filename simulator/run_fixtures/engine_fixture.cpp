// A stand-in for TorvoEngine_native64.dll, for the tests of the engine
// driver. It computes nothing: it appends a line per call to the file named
// by TORVO_ENGINE_FIXTURE_LOG (the entry point and its arguments, separated
// by '|'), answers the codes chosen in TORVO_ENGINE_FIXTURE_ANSWERS
// ("TRV_GETVALUES=-2;TRV_MAIN_FINAL=5", read at every call) and otherwise
// succeeds. Handles count up from 101 (components) and 201 (properties) in
// the order first asked; values are stored per handle pair, start as
// component * 1000 + property, and "Pipe element count" reads
// TORVO_ENGINE_FIXTURE_ELEMENTS (10 when unset). Vectors hold 0, 1.5, 3, ...
// FIXTURE_WITHOUT_COMPOSITION_VECTOR leaves out TRV_GETCOMPOSITIONVECTOR.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "torvo_engine_api.h"

namespace {

// Time of one step: TRV_GET_CURRENT_TIME reports last_step * 0.5, so step 6 reads as 3.0.
constexpr double delta_t = 0.5;
// Set to 0 by TRV_MAIN_INIT and to the step handed to TRV_UNSTEADY_COMPUTE.
int last_step = 0;
// Keys "prefix|name" in the order first asked; the key at index i has handle 101 + i.
std::vector<std::string> components;
// Property descriptions in the order first asked; the one at index i has handle 201 + i, and
// TRV_GETVALUES maps a handle back through this index.
std::vector<std::string> descriptions;
// Filled only by TRV_SETVALUES; a pair never set reads its default.
std::map<std::pair<int, int>, double> values;

// An unset variable gives the empty string, so unset and empty behave alike everywhere.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : value;
}

// The log is reopened in append mode at every call, so lines add to what the file already holds;
// with the variable empty or the file not openable the line is dropped silently.
void log(const std::string& line) {
    const std::string file = environment("TORVO_ENGINE_FIXTURE_LOG");
    if (file.empty())
        return;
    if (FILE* out = std::fopen(file.c_str(), "a")) {
        std::fprintf(out, "%s\n", line.c_str());
        std::fclose(out);
    }
}

// The chosen answer of an entry point, or fallback.
int answer(const std::string& entry, int fallback = 0) {
    // The leading ';' lets the first entry match the same ";NAME=" pattern as later ones, and the
    // '=' keeps TRV_GETVECTOR from matching TRV_GETVECTOR_BY_NAME. With "TRV_GETVALUES=-2" the
    // search finds offset 0, and 0 + 13 + 2 = 15 is where "-2" starts.
    const std::string answers = ";" + environment("TORVO_ENGINE_FIXTURE_ANSWERS");
    const std::size_t at = answers.find(";" + entry + "=");
    if (at == std::string::npos)
        return fallback;
    // atoi stops at the ';' of the next entry; a value that is not a number reads as 0.
    return std::atoi(answers.c_str() + at + entry.size() + 2);
}

// Tells a chosen 0 apart from no choice, which answer() alone cannot.
bool is_chosen(const std::string& entry) {
    return (";" + environment("TORVO_ENGINE_FIXTURE_ANSWERS")).find(";" + entry + "=") != std::string::npos;
}

int action(const char* entry) {
    log(entry);
    return answer(entry);
}

int time_query(const char* entry, double* out, double value) {
    log(entry);
    *out = value;
    return answer(entry);
}

// A key seen before gets its old handle; a new key is appended, so the first distinct key gets
// first, the second first + 1.
int handle_of(std::vector<std::string>& known, const std::string& key, int first) {
    for (std::size_t i = 0; i < known.size(); ++i)
        if (known[i] == key)
            return first + static_cast<int>(i);
    known.push_back(key);
    return first + static_cast<int>(known.size()) - 1;
}

// The text of a handed-in string: the length must match its NUL.
std::string text(const char* value, size_t length) {
    // Exactly length bytes are taken, then the byte just past them must be the NUL, so
    // value[length] is read as well.
    std::string seen(value, length);
    return value[length] == '\0' ? seen : seen + "<no NUL>";
}

std::string number(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

}  // namespace

extern "C" {

int TRV_MAIN_INIT(const char* case_path, size_t length) {
    // Here length counts the terminating NUL, so the text is checked at length - 1, unlike the
    // handle calls whose lengths leave it out.
    log("TRV_MAIN_INIT|" + text(case_path, length - 1) + "|" + std::to_string(length));
    last_step = 0;
    return answer("TRV_MAIN_INIT");
}
int TRV_LOAD_DATA(void) { return action("TRV_LOAD_DATA"); }
int TRV_STEADY_DATA_INIT(void) { return action("TRV_STEADY_DATA_INIT"); }
int TRV_STEADY_COMP_INIT(void) { return action("TRV_STEADY_COMP_INIT"); }
int TRV_STEADY_COMPUTE(void) { return action("TRV_STEADY_COMPUTE"); }
int TRV_STEADY_FINAL(void) { return action("TRV_STEADY_FINAL"); }
int TRV_UNSTEADY_INIT(void) { return action("TRV_UNSTEADY_INIT"); }
int TRV_UNSTEADY_COMPUTE(int* step) {
    log("TRV_UNSTEADY_COMPUTE|" + std::to_string(*step));
    last_step = *step;
    return answer("TRV_UNSTEADY_COMPUTE");
}
int TRV_UNSTEADY_FINAL(void) { return action("TRV_UNSTEADY_FINAL"); }
int TRV_MAIN_FINAL(void) { return action("TRV_MAIN_FINAL"); }
int TRV_GET_CURRENT_TIME(double* out) { return time_query("TRV_GET_CURRENT_TIME", out, last_step * delta_t); }
int TRV_GET_DELTA_T(double* out) { return time_query("TRV_GET_DELTA_T", out, delta_t); }
int TRV_GET_START_TIME(double* out) { return time_query("TRV_GET_START_TIME", out, 0.0); }
int TRV_GET_END_TIME(double* out) { return time_query("TRV_GET_END_TIME", out, 10.0); }

int TRV_GETCOMPONENTHANDLE(const char* prefix, const char* name, size_t prefix_length, size_t name_length) {
    const std::string seen_prefix = text(prefix, prefix_length), seen_name = text(name, name_length);
    log("TRV_GETCOMPONENTHANDLE|" + seen_prefix + "|" + seen_name);
    // A chosen answer is returned instead of a handle, and the key is then not recorded.
    if (is_chosen("TRV_GETCOMPONENTHANDLE"))
        return answer("TRV_GETCOMPONENTHANDLE");
    return handle_of(components, seen_prefix + "|" + seen_name, 101);
}

int TRV_GETPROPERTYHANDLE(const int* component_handle, const char* description, size_t length) {
    const std::string seen = text(description, length);
    log("TRV_GETPROPERTYHANDLE|" + std::to_string(*component_handle) + "|" + seen);
    if (is_chosen("TRV_GETPROPERTYHANDLE"))
        return answer("TRV_GETPROPERTYHANDLE");
    return handle_of(descriptions, seen, 201);
}

int TRV_GETVALUES(const int* component_handle, const int* property_handle, double* out, int* count) {
    log("TRV_GETVALUES|" + std::to_string(*component_handle) + "|" + std::to_string(*property_handle) + "|" +
        std::to_string(*count));
    if (int code = answer("TRV_GETVALUES"); code != 0)
        return code;
    // A handle below 201 wraps to a huge index and fails the bound check below, falling through to
    // the stored or default value.
    const std::size_t index = static_cast<std::size_t>(*property_handle - 201);
    if (index < descriptions.size() && descriptions[index] == "Pipe element count") {
        const std::string elements = environment("TORVO_ENGINE_FIXTURE_ELEMENTS");
        *out = elements.empty() ? 10.0 : std::atof(elements.c_str());
        return 0;
    }
    const auto stored = values.find({*component_handle, *property_handle});
    *out = stored != values.end() ? stored->second : *component_handle * 1000.0 + *property_handle;
    return 0;
}

int TRV_SETVALUES(const int* component_handle, const int* property_handle, double* in, int* count) {
    log("TRV_SETVALUES|" + std::to_string(*component_handle) + "|" + std::to_string(*property_handle) + "|" +
        number(*in) + "|" + std::to_string(*count));
    if (int code = answer("TRV_SETVALUES"); code != 0)
        return code;
    // Only the first value is stored; count is logged but not used. A later TRV_GETVALUES returns
    // it, unless the property is "Pipe element count", which always reads the environment.
    values[{*component_handle, *property_handle}] = *in;
    return 0;
}

int TRV_GETVECTOR(const int* component_handle, const int* property_handle, double* out, int* count) {
    log("TRV_GETVECTOR|" + std::to_string(*component_handle) + "|" + std::to_string(*property_handle) + "|" +
        std::to_string(*count));
    if (int code = answer("TRV_GETVECTOR"); code != 0)
        return code;
    // Fills count entries with i * 1.5: 0, 1.5, 3, and so on.
    for (int i = 0; i < *count; ++i)
        out[i] = i * 1.5;
    return 0;
}

// Defines a by-name entry point that ignores all eight arguments, logs only its own name and
// returns its chosen answer.
#define TORVO_FIXTURE_BY_NAME(entry)                                                                               \
    int entry(const char*, const char*, const char*, double*, int*, size_t, size_t, size_t) { return action(#entry); }
TORVO_FIXTURE_BY_NAME(TRV_GETVALUESBYNAME)
TORVO_FIXTURE_BY_NAME(TRV_SETVALUESBYNAME)
TORVO_FIXTURE_BY_NAME(TRV_GETVECTOR_BY_NAME)
TORVO_FIXTURE_BY_NAME(TRV_GETCOMPOSITION)
#ifndef FIXTURE_WITHOUT_COMPOSITION_VECTOR
TORVO_FIXTURE_BY_NAME(TRV_GETCOMPOSITIONVECTOR)
#endif

}  // extern "C"
