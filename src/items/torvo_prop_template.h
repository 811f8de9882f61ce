#pragma once
#include <string>
#include <unordered_map>
#include <vector>

// One entry of a property-template file: a value text, or the rows of a table
// whose first row names the columns.
struct torvo_prop_template {
    std::string value;
    std::vector<std::vector<std::string>> table;
};

using torvo_prop_template_map = std::unordered_map<std::string, torvo_prop_template>;
