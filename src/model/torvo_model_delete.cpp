// Removing items from the case in memory; the next save frees their cells.
#include <algorithm>

#include "torvo_model.h"

namespace {

bool holds_line(const torvo_component& component, int point, bool input, const torvo_sig_line& line) {
    if (!component.is_sigline_connected(point, input)) return false;
    const auto held = component.get_connected_sigline(point, input);
    return std::find(held.begin(), held.end(), &line) != held.end();
}

}  // namespace

void torvo_model::delete_sig_line(torvo_sig_line& line) {
    const std::string key = line.get_key_as_string();
    auto entry = sig_lines.find(key);
    if (entry == sig_lines.end()) throw line.get_complete_name_spec() + " does not exist in Torvo model";
    // The model's own line is the one the components hold.
    torvo_sig_line& stored = entry->second;
    if (torvo_component* input = stored.get_input_component();
        input != nullptr && holds_line(*input, stored.get_input_connection_point(), true, stored))
        input->disconnect(stored);
    if (torvo_component* output = stored.get_output_component();
        output != nullptr && holds_line(*output, stored.get_output_connection_point(), false, stored))
        output->disconnect(stored);
    deleted_sig_lines.push_back(stored.get_key());
    remove_sig_line_key(key);
    unindex_name(stored);
    // Its diagram lines stay and find their owner by key, which is gone now.
    for (auto& [line_key, drawn] : diagram_lines)
        if (drawn.item == &stored) drawn.item = nullptr;
    sig_lines.erase(entry);
}
