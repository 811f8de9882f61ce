#pragma once
// The key element of an item group while a save writes it: the cell of each
// key, the free cells, and new cells taken lowest free first, else appended.
#include <set>
#include <string>
#include <unordered_map>

#include "torvo_case_columns.h"

class torvo_case_keys {
public:
    torvo_case_keys(std::string_view group, std::string_view element) : column(group, element) {}

    void read(const pelmo_file& file, int n) {
        column.load(file, n);
        cell_of.clear();
        free.clear();
        indexed = false;
    }

    // The 1-based cell of the key; 0 for none.
    int find(const std::string& key) {
        index();
        auto it = cell_of.find(key);
        return it == cell_of.end() ? 0 : it->second;
    }

    int cells() const { return column.cells(); }

    void mark_free(int c) {
        index();
        cell_of.erase(column.at(c));
        column.change(c) = "Free";
        free.insert(c);
    }

    // The cell the key gets: the lowest free cell, else one past the last.
    int take(const std::string& key) {
        index();
        int c = column.cells() + 1;
        if (!free.empty()) {
            c = *free.begin();
            free.erase(free.begin());
        }
        column.change(c) = key;
        cell_of[key] = c;
        return c;
    }

    void write(pelmo_file& file) { column.write(file); }

    torvo_case_column<std::string> column;

private:
    // The keys are looked up by most saves of few items: the index waits for the first lookup.
    void index() {
        if (indexed) return;
        indexed = true;
        for (int c = 1; c <= column.cells(); ++c) {
            std::string key = column.at(c);
            if (key == "Free")
                free.insert(c);
            else
                cell_of.try_emplace(std::move(key), c);
        }
    }

    std::unordered_map<std::string, int> cell_of;
    std::set<int> free;
    bool indexed = false;
};
