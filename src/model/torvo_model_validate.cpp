// What a case still lacks before it can be computed: inputs without a value
// and connection points or input channels left open.
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "torvo_model.h"

namespace {

// An item's findings; an item already listed under the name keeps its own.
template <typename Findings>
void note(std::unordered_map<std::string, Findings>& found, const torvo_item& item, Findings findings) {
    if (!findings.empty()) found.try_emplace(item.get_complete_name_spec(), std::move(findings));
}

// A sensor measures a node through its input channel without a line: the
// node then stands at the channel's point.
bool channel_connected(const torvo_component& component, int channel) {
    return component.is_sigline_connected(channel, true) || component.is_node_connected(channel);
}

}  // namespace

std::unordered_map<std::string, std::vector<std::string>> torvo_model::validate_model_input() {
    std::unordered_map<std::string, std::vector<std::string>> found;
    const int view_mask = get_view_mask();
    auto visit = [&](auto& items) {
        for (auto& [key, item] : items)
            if (!item.is_disused()) note(found, item, item.validate_input(view_mask));
    };
    visit(phys_comps);
    visit(ctrl_comps);
    visit(nodes);
    return found;
}

std::unordered_map<std::string, std::vector<int>> torvo_model::validate_connectivity() {
    std::unordered_map<std::string, std::vector<int>> found;
    for (const auto& [key, component] : phys_comps) {
        if (component.is_disused()) continue;
        std::vector<int> open;
        for (int point = 1; point <= component.get_number_of_connnect_points(); ++point)
            if (!component.is_node_connected(point)) open.push_back(point);
        note(found, component, std::move(open));
    }
    for (const auto& [key, node] : nodes)
        if (!node.is_disused() && node.get_connected_components().empty()) note(found, node, std::vector<int>{0});
    for (const auto& [key, component] : ctrl_comps) {
        if (component.is_disused()) continue;
        std::vector<int> open;
        for (int channel = 1; channel <= component.get_num_input_channels(); ++channel)
            if (component.get_min_input_channels(channel) > 0 && !channel_connected(component, channel))
                open.push_back(channel);
        note(found, component, std::move(open));
    }
    return found;
}
