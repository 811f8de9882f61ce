#pragma once
// The key element of an item group while a save writes it: the cell of each
// key, the free cells, and new cells taken lowest free first, else appended.
// The element is read at its first use: a save of a few changed items of a
// large case often needs none of the keys.
#include <set>
#include <string>
#include <unordered_map>

#include "torvo_case_columns.h"

class torvo_case_keys {
public:
    torvo_case_keys(std::string_view group, std::string_view element) : column_(group, element) {}

    // The file holds cells 1..n; read when first needed, while the file stays open.
    void read(const pelmo_file& file, int n) {
        source = &file;
        file_cells = n;
        loaded = false;
        cell_of.clear();
        free.clear();
        indexed = false;
    }

    const std::string& group() const { return column_.group(); }
    // The key of cell c as it stands.
    std::string at(int c) { return column().at(c); }

    // The 1-based cell of the key; 0 for none.
    int find(const std::string& key) {
        index();
        auto it = cell_of.find(key);
        return it == cell_of.end() ? 0 : it->second;
    }

    int cells() const { return loaded ? column_.cells() : file_cells; }

    void mark_free(int c) {
        index();
        cell_of.erase(column().at(c));
        column().change(c) = "Free";
        free.insert(c);
    }

    // The cell the key gets: the lowest free cell, else one past the last.
    int take(const std::string& key) {
        index();
        int c = cells() + 1;
        if (!free.empty()) {
            c = *free.begin();
            free.erase(free.begin());
        }
        column().change(c) = key;
        cell_of[key] = c;
        return c;
    }

    // Nothing to write when the keys were never read.
    void write(pelmo_file& file) {
        if (loaded) column_.write(file);
    }

private:
    torvo_case_column<std::string>& column() {
        if (!loaded) {
            column_.load(*source, file_cells);
            loaded = true;
        }
        return column_;
    }

    // The keys are looked up by most saves of few items: the index waits for the first lookup.
    void index() {
        if (indexed) return;
        indexed = true;
        for (int c = 1; c <= column().cells(); ++c) {
            std::string key = column_.at(c);
            if (key == "Free")
                free.insert(c);
            else
                cell_of.try_emplace(std::move(key), c);
        }
    }

    torvo_case_column<std::string> column_;
    const pelmo_file* source = nullptr;
    int file_cells = 0;
    bool loaded = false;
    std::unordered_map<std::string, int> cell_of;
    std::set<int> free;
    bool indexed = false;
};
