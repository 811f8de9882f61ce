#pragma once
// A model as plain data, for comparing two models field by field: every item
// by key with its record, links and inputs, the global variables, switches,
// units and the diagram. Text box keys are left out: a case gives its boxes
// new keys each time it is read.
#include <map>
#include <string>

#include "torvo_model.h"

using model_snapshot = std::map<std::string, std::string>;

model_snapshot snapshot_of(torvo_model& model);

// The entries that differ, one per line, for failure messages.
std::string snapshot_difference(const model_snapshot& a, const model_snapshot& b);
