#pragma once
// A model as plain data, for comparing two models or one model before and
// after an edit, field by field.
#include <map>
#include <string>

#include "torvo_model.h"

using model_snapshot = std::map<std::string, std::string>;

// What a case keeps: every item by key with its record, links and inputs,
// the global variables, switches, units and the diagram. Text box keys and
// signal-line positions are left out: a case gives its boxes new keys each
// time it is read, and keeps no position of a line.
model_snapshot snapshot_of(torvo_model& model);

// The same by complete name, each item with its key as an entry and the
// items it refers to by name: for comparing a case with one whose items were
// made anew, such as its upgrade. Diagram lines are listed by owner.
model_snapshot snapshot_by_name(torvo_model& model);

// Everything the model holds in memory, for checking that a refused edit
// changed nothing: the snapshot, and every item's flags and properties with
// their layout and table keys, the name indexes, the line keys, the deleted
// keys, the counters and the owners of diagram lines.
model_snapshot state_of(torvo_model& model);

// The entries that differ, one per line, for failure messages.
std::string snapshot_difference(const model_snapshot& a, const model_snapshot& b);
