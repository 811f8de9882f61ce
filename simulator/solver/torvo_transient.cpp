// Transients by the method of characteristics.
#include "torvo_transient.h"

#include <stdexcept>

bool run_transient_case(const std::string&, const std::string&) {
    throw std::runtime_error("The transient solver is not built yet");
}
