#pragma once
// Output items made by hand, for tests of the writer's placement.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "torvo_output_writer.h"

inline output_quantity quantity_of(const char* postfix, int first, int elements, const char* description,
                                   int species = 0) {
    return output_quantity{.postfix = postfix, .first = first, .elements = elements, .species = species,
                           .description = description};
}

// Physical components "H0000001", "H0000002", ... of the quantities given.
inline std::vector<output_item> physical_items(const std::vector<std::vector<output_quantity>>& quantities) {
    std::vector<output_item> items;
    for (const auto& own : quantities)
        items.push_back({torvo_type::physical, fmt::format("H{:07}", items.size() + 1), own});
    return items;
}
