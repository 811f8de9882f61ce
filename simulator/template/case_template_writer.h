#pragma once
// Writes the empty case untitled.tvi from its layout description
// (case_template.json). Header only: make_case_template uses it at build time,
// and test programs may use it to build variant templates.
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "pelmo_writer.h"
#include "torvo_case_layout.h"

namespace case_template {

using json = nlohmann::ordered_json;

// One group of the case file: its cell definition, its integer attributes and,
// for the one-cell groups, the values of cell 1. Groups without values start
// with no cells.
struct group_layout {
    std::string name;
    std::string cell;
    std::vector<std::string> elements;
    std::vector<std::pair<std::string, int>> attributes;
    std::optional<pelmo_cell> values;
};

struct layout {
    std::vector<pelmo_element_def> elements;
    std::vector<group_layout> groups;
};

namespace detail {

[[noreturn]] inline void fail(const std::string& text) { throw pelmo_write_error(text); }

inline std::string checked_name(const json& j, const std::string& what) {
    if (!j.is_string()) fail(what + ": name is not a text");
    std::string name = j.get<std::string>();
    if (name.empty() || name.size() > PELMO_NAME_MAX)
        fail(what + " \"" + name + "\": a name has 1 to " + std::to_string(PELMO_NAME_MAX) + " characters");
    return name;
}

inline int checked_int(const json& j, const std::string& what) {
    if (!j.is_number_integer()) fail(what + ": not an integer");
    const auto v = j.get<long long>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        fail(what + ": out of the int range");
    return static_cast<int>(v);
}

inline float checked_float(const json& j, const std::string& what) {
    if (!j.is_number()) fail(what + ": not a number");
    const double v = j.get<double>();
    if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max())
        fail(what + ": not a finite float");
    return static_cast<float>(v);
}

// Type, width and count come from the case-file layout; a file defines an
// element once, so every group that holds it must agree on them.
inline pelmo_element_def element_of(const json& e) {
    const std::string name = checked_name(e.at("name"), "element");
    std::optional<pelmo_element_def> def;
    for (const case_element_layout& l : case_elements) {
        if (l.name != name) continue;
        const pelmo_element_def here{name, l.kind == 'i' ? PELMO_INT : l.kind == 'f' ? PELMO_FLOAT : PELMO_STRING,
                                     l.kind == 's' ? l.width : 0, l.per_cell};
        if (def && (def->type != here.type || def->width != here.width || def->count != here.count))
            fail("element " + name + ": the groups of the case-file layout disagree on it");
        def = here;
    }
    if (!def) fail("element " + name + " is not in the case-file layout");
    if (def->count < 1) fail("element " + name + ": count below 1");
    if (def->type == PELMO_STRING && def->width < 1) fail("element " + name + ": width below 1");
    return *def;
}

// A scalar fills every entry of the element; a list gives each entry.
template <typename T, typename Convert>
std::vector<T> entries(const json& j, const pelmo_element_def& def, const std::string& what, Convert convert) {
    if (!j.is_array()) return std::vector<T>(def.count, convert(j, what));
    if (static_cast<int>(j.size()) != def.count)
        fail(what + ": " + std::to_string(j.size()) + " values for " + std::to_string(def.count) + " entries");
    std::vector<T> out;
    for (const auto& v : j) out.push_back(convert(v, what));
    return out;
}

inline pelmo_values values_of(const json& j, const pelmo_element_def& def, const std::string& what) {
    switch (def.type) {
    case PELMO_INT:
        return entries<int>(j, def, what, checked_int);
    case PELMO_FLOAT:
        return entries<float>(j, def, what, checked_float);
    default:
        return entries<std::string>(j, def, what, [&](const json& v, const std::string& w) {
            if (!v.is_string()) fail(w + ": not a text");
            std::string s = v.get<std::string>();
            if (static_cast<int>(s.size()) > def.width)
                fail(w + ": \"" + s + "\" is longer than " + std::to_string(def.width) + " characters");
            return s;
        });
    }
}

}  // namespace detail

// Reads and checks the description: names fit the library, every element is
// defined once and used, every value fits its element.
inline layout read_layout(const json& description) {
    using namespace detail;
    layout out;
    std::map<std::string, const pelmo_element_def*> by_name;
    for (const auto& e : description.at("elements")) out.elements.push_back(element_of(e));
    for (const auto& def : out.elements)
        if (!by_name.emplace(def.name, &def).second) fail("element " + def.name + " is defined twice");

    std::set<std::string> used, group_names, cell_names;
    for (const auto& g : description.at("groups")) {
        group_layout group;
        group.name = checked_name(g.at("name"), "group");
        group.cell = checked_name(g.at("cell"), "cell of group " + group.name);
        if (!group_names.insert(group.name).second) fail("group " + group.name + " is described twice");
        if (!cell_names.insert(group.cell).second) fail("cell " + group.cell + " serves two groups");
        std::set<std::string> in_cell;
        for (const auto& e : g.at("elements")) {
            const std::string name = checked_name(e, "element of group " + group.name);
            if (!by_name.count(name)) fail("group " + group.name + ": element " + name + " is not defined");
            if (!in_cell.insert(name).second) fail("group " + group.name + ": element " + name + " twice");
            group.elements.push_back(name);
            used.insert(name);
        }
        if (g.contains("attributes"))
            for (const auto& [attribute, value] : g["attributes"].items())
                group.attributes.emplace_back(checked_name(json(attribute), "attribute of " + group.name),
                                              checked_int(value, group.name + "/" + attribute));
        if (g.contains("values")) {
            pelmo_cell cell;
            for (const auto& [element, value] : g["values"].items()) {
                if (!in_cell.count(element)) fail("group " + group.name + " has no element " + element);
                cell[element] = values_of(value, *by_name.at(element), group.name + "/" + element);
            }
            group.values = std::move(cell);
        }
        out.groups.push_back(std::move(group));
    }
    for (const auto& def : out.elements)
        if (!used.count(def.name)) fail("element " + def.name + " belongs to no group");
    return out;
}

// Writes the case file at path; a failure leaves no file there. The file is
// built beside the target and renamed, so a reader never sees a half file.
inline void write_case_template(const layout& l, const std::string& path) {
    const std::string partial = path + ".partial";
    try {
        pelmo_writer file(partial);
        file.define_elements(l.elements);
        for (const auto& g : l.groups) {
            file.define_cell(g.cell, g.elements);
            file.define_group(g.name, g.cell);
            for (const auto& [attribute, value] : g.attributes) file.create_attribute(g.name, attribute, value);
            if (g.values) file.write_cells(g.name, {*g.values});
        }
        file.close();
        std::filesystem::rename(partial, path);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw;
    }
}

}  // namespace case_template
