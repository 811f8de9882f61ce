// Readers of the items, the diagram and the output file. Until they are
// built, opening a case reads none of these and the output operations refuse.
#include <stdexcept>

#include "torvo_model.h"

void torvo_model::read_physical_comp() {}
void torvo_model::read_nodes() {}
void torvo_model::read_control_comp() {}
void torvo_model::read_signal_lines() {}
void torvo_model::read_phys_node_input() {}
void torvo_model::read_phys_component_input() {}
void torvo_model::read_ctrl_component_input() {}
void torvo_model::load_lines_diagram_information() {}
void torvo_model::load_diagram_text_boxes() {}
void torvo_model::reload_component_indices() {}
void torvo_model::load_message(std::string) {}

void torvo_model::read_prop_output(torvo_property&) { throw std::logic_error("not built"); }
void torvo_model::read_component_output(torvo_component&) { throw std::logic_error("not built"); }
void torvo_model::read_node_output(torvo_node&) { throw std::logic_error("not built"); }
void torvo_model::reload_output() { throw std::logic_error("not built"); }
