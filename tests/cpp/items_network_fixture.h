/*
 * Test item builders share one definitions database, opened from the test binary directory the
 * first time it is asked for and kept as a function-local static. Every helper that takes the
 * default therefore reads the same instance. Components, nodes and signal lines come back by
 * value, so each test owns its items.
 */
#pragma once
// Components, nodes and signal lines of the sample catalogue, built as the
// model builds them when it adds an item.
#include <string>

#include "torvo_component.h"
#include "torvo_def.h"
#include "torvo_node.h"
#include "torvo_sig_line.h"

inline torvo_def& sample_definitions() {
    static torvo_def defs(TORVO_TEST_BIN_DIR);
    return defs;
}

// The key alone decides the kind: a physical key takes the physical name prefix and the component
// type from the definitions, and any other key takes the control prefix and an empty component
// type.
inline torvo_component make_component(const std::string& key, const std::string& name = "1", int number = 1,
                                      torvo_def& defs = sample_definitions()) {
    const bool physical = defs.is_phys_sort(key);
    return torvo_component(number, "class", key, physical ? defs.get_phys_name_prefix(key) : defs.get_ctrl_name_prefix(key),
                           name, physical ? torvo_type::physical : torvo_type::control,
                           physical ? defs.get_comp_type(key) : "", "type", &defs);
}

inline torvo_node make_node(const std::string& name = "1", int number = 1, const std::string& key = "HNODE") {
    torvo_def& defs = sample_definitions();
    return torvo_node(number, "class", key, defs.get_node_name_prefix(key), name, "type", &defs);
}

inline torvo_node node_at_elevation(float elevation, const std::string& name = "1", int number = 1) {
    torvo_node node = make_node(name, number);
    node.get_property("Elevation").set_scalar(elevation);
    return node;
}

inline torvo_sig_line make_line(int key, const std::string& type) {
    torvo_sig_line line(key, std::to_string(key));
    line.set_signal_line_type(type);
    return line;
}
