#pragma once
// A model as plain data, for checking that a refused edit changed nothing:
// every item by key with its record, links, inputs and flags, the deleted
// keys, the counters, the global variables and switches, and the diagram.
#include <map>
#include <string>

#include "torvo_model.h"

using model_state = std::map<std::string, std::string>;

model_state state_of(torvo_model& model);

// The entries that differ, one per line, for failure messages.
std::string state_difference(const model_state& before, const model_state& after);
