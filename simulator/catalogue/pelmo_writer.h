#pragma once
// Builds structured data files from scratch: the installation's generators
// (the definitions database, the empty case) define their elements, cells and
// groups here and write whole columns of cells. Header only, so that test
// programs can build small variant files with the same code.
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "pelmo.h"

// A failed library call or a value that does not fit its element.
class pelmo_write_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Element kinds: width is the length of a string value (ignored otherwise),
// count the number of values each cell holds.
struct pelmo_element_def {
    std::string name;
    pelmo_type type;
    int width = 0;
    int count = 1;
};

// The values of one element in one cell; fewer values than the element holds
// are padded with blanks or zeros.
using pelmo_values = std::variant<std::vector<std::string>, std::vector<int>, std::vector<float>>;
// One cell: values by element name. Elements not given stay blank or zero.
using pelmo_cell = std::map<std::string, pelmo_values>;

class pelmo_writer {
public:
    explicit pelmo_writer(const std::string& path) : path_(path) {
        check(pelmo_create_file(&handle_, path.c_str()), "pelmo_create_file", path);
    }
    pelmo_writer(const pelmo_writer&) = delete;
    pelmo_writer& operator=(const pelmo_writer&) = delete;
    ~pelmo_writer() {
        if (handle_ != 0) Clspel(&handle_);
    }

    void close() {
        if (handle_ == 0) return;
        int h = handle_;
        handle_ = 0;
        check(Clspel(&h), "Clspel", path_);
    }

    void define_element(const pelmo_element_def& def) {
        int size = def.type == PELMO_STRING ? def.width : 4;
        int dims[1] = {def.count};
        int ndims = def.count == 1 ? 0 : 1;
        check(pelmo_define_element(&handle_, def.name.c_str(), def.type, size, ndims, dims,
                                   nullptr, nullptr, nullptr),
              "pelmo_define_element", def.name);
        elements_[def.name] = def;
    }

    void define_elements(const std::vector<pelmo_element_def>& defs) {
        for (const auto& d : defs) define_element(d);
    }

    void define_cell(const std::string& name, const std::vector<std::string>& elements) {
        std::vector<const char*> names;
        for (const auto& e : elements) {
            if (!elements_.count(e)) throw pelmo_write_error("cell " + name + ": element " + e + " is not defined");
            names.push_back(e.c_str());
        }
        check(pelmo_define_cell(&handle_, name.c_str(), static_cast<int>(names.size()), names.data()),
              "pelmo_define_cell", name);
        cells_[name] = elements;
    }

    // A group of one variable dimension: its cells come into being as they are written.
    void define_group(const std::string& name, const std::string& cell) {
        if (!cells_.count(cell)) throw pelmo_write_error("group " + name + ": cell " + cell + " is not defined");
        int dims[1] = {0};
        check(pelmo_define_group(&handle_, name.c_str(), cell.c_str(), 1, dims), "pelmo_define_group", name);
        groups_[name] = cell;
    }

    bool has_group(const std::string& name) const { return groups_.count(name) != 0; }

    void create_attribute(const std::string& group, const std::string& attribute, int value) {
        check(pelmo_create_attribute(&handle_, group.c_str(), attribute.c_str(), value),
              "pelmo_create_attribute", group + "/" + attribute);
    }

    // Changes an existing attribute.
    void set_attribute(const std::string& group, const std::string& attribute, int value) {
        check(Putiat(&handle_, group.c_str(), attribute.c_str(), &value), "Putiat", group + "/" + attribute);
    }

    // Writes cells 1..n of a group, one library call per element of its cell.
    void write_cells(const std::string& group, const std::vector<pelmo_cell>& cells) {
        auto g = groups_.find(group);
        if (g == groups_.end()) throw pelmo_write_error("group " + group + " is not defined");
        if (cells.empty()) return;
        for (const auto& cell : cells)
            for (const auto& [name, values] : cell)
                if (!elements_.count(name) || !cell_has(g->second, name))
                    throw pelmo_write_error("group " + group + " has no element " + name);
        for (const auto& name : cells_.at(g->second)) write_column(group, elements_.at(name), cells);
    }

private:
    int handle_ = 0;
    std::string path_;
    std::map<std::string, pelmo_element_def> elements_;
    std::map<std::string, std::vector<std::string>> cells_;
    std::map<std::string, std::string> groups_;

    static void check(int result, const char* call, const std::string& what) {
        if (result == 0) return;
        char text[PELMO_ERROR_TEXT] = {};
        Pelerr(nullptr, text);
        throw pelmo_write_error(std::string(call) + "(" + what + "): " + text);
    }

    bool cell_has(const std::string& cell, const std::string& element) const {
        for (const auto& e : cells_.at(cell))
            if (e == element) return true;
        return false;
    }

    template <typename T>
    static const std::vector<T>* values_of(const pelmo_cell& cell, const pelmo_element_def& def,
                                           const std::string& group) {
        auto it = cell.find(def.name);
        if (it == cell.end()) return nullptr;
        const auto* v = std::get_if<std::vector<T>>(&it->second);
        if (!v) throw pelmo_write_error(group + "/" + def.name + ": value of the wrong type");
        if (static_cast<int>(v->size()) > def.count)
            throw pelmo_write_error(group + "/" + def.name + ": more values than the element holds");
        return v;
    }

    void write_column(const std::string& group, const pelmo_element_def& def,
                      const std::vector<pelmo_cell>& cells) {
        const int n = static_cast<int>(cells.size());
        int ranges[15] = {1, n, 1, 1, def.count, 1};
        int order[5] = {1, 2, 3, 4, 5};
        if (def.type == PELMO_STRING) {
            std::string buffer(static_cast<size_t>(n) * def.count * def.width, ' ');
            for (int c = 0; c < n; ++c) {
                const auto* v = values_of<std::string>(cells[c], def, group);
                for (size_t i = 0; v && i < v->size(); ++i) {
                    const std::string& s = (*v)[i];
                    if (static_cast<int>(s.size()) > def.width)
                        throw pelmo_write_error(group + "/" + def.name + ": \"" + s + "\" is longer than " +
                                                std::to_string(def.width) + " characters");
                    buffer.replace((static_cast<size_t>(c) * def.count + i) * def.width, s.size(), s);
                }
            }
            check(Putelt(&handle_, group.c_str(), def.name.c_str(), ranges, order, buffer.data()), "Putelt",
                  group + "/" + def.name);
        } else if (def.type == PELMO_INT) {
            write_numbers<int>(group, def, cells, ranges, order);
        } else {
            write_numbers<float>(group, def, cells, ranges, order);
        }
    }

    template <typename T>
    void write_numbers(const std::string& group, const pelmo_element_def& def, const std::vector<pelmo_cell>& cells,
                       const int* ranges, const int* order) {
        std::vector<T> buffer(cells.size() * def.count, T{});
        for (size_t c = 0; c < cells.size(); ++c) {
            const auto* v = values_of<T>(cells[c], def, group);
            for (size_t i = 0; v && i < v->size(); ++i) buffer[c * def.count + i] = (*v)[i];
        }
        check(Putelt(&handle_, group.c_str(), def.name.c_str(), ranges, order, buffer.data()), "Putelt",
              group + "/" + def.name);
    }
};
