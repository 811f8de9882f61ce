#pragma once
// The columns a save writes of any item group: the record elements every
// changed item rewrites, and the input entries of its properties.
#include <optional>
#include <string>

#include "torvo_case_columns.h"
#include "torvo_item.h"

// Input fields whose values stand in a table.
inline bool is_table_field(char field) { return field == 'S' || field == 'T' || field == 'N'; }

// Record elements shared by components, nodes and signal lines.
struct torvo_item_record_columns {
    explicit torvo_item_record_columns(const std::string& group)
        : color(group, "Color"), rgb(group, "RGB_color"), disused(group, "Is_disused"), comment(group, "Comment"),
          date(group, "Date_time_modify"), keywords(group, "Keywords"), name(group, "Name"),
          user(group, "User_name") {
        if (group != "SIGNAL_LINES") sequence.emplace(group, "Sort_sequence");
    }

    void put(int cell, const torvo_item& item, const std::string& keyword_text) {
        color.change(cell) = 0;
        rgb.change(cell) = 0;
        disused.change(cell) = item.is_disused() ? 1 : 0;
        comment.change(cell) = item.get_comment();
        date.change(cell) = item.get_date_mod();
        keywords.change(cell) = keyword_text;
        name.change(cell) = item.get_name();
        user.change(cell) = item.get_user_name();
        if (sequence) sequence->change(cell) = item.get_sequence_number();
    }

    void write(pelmo_file& file) {
        for (auto* c : {&color, &rgb, &disused}) c->write(file);
        for (auto* c : {&comment, &date, &keywords, &name, &user}) c->write(file);
        if (sequence) sequence->write(file);
    }

    torvo_case_column<int> color, rgb, disused;
    torvo_case_column<std::string> comment, date, keywords, name, user;
    std::optional<torvo_case_column<int>> sequence;
};

// The input entries of one group ("his", "nis" or "cis"), written back for
// the cells that changed; their other entries come back from the file.
struct torvo_spec_columns {
    torvo_spec_columns(const std::string& group, const std::string& suffix)
        : values(group, "Spec_numval_" + suffix), texts(group, "Spec_chrval_" + suffix),
          status(group, "Spec_status_" + suffix) {
        if (suffix == "cis") visible.emplace(group, "Spec_isvisb_" + suffix);
    }

    // The file holds cells 1..n.
    void read_back(int n) {
        values.read_back(n);
        texts.read_back(n);
        status.read_back(n);
        if (visible) visible->read_back(n);
    }

    // A cell that starts from zeros and blanks.
    void clear(int cell) {
        values.blank(cell);
        texts.blank(cell);
        status.blank(cell);
        if (visible) visible->blank(cell);
    }

    // Puts the table's columns into the entries of a cell, each with "H"; the
    // visibility marks, when the group has them, -1.
    void put_table(int cell, torvo_table& table) {
        for (const std::string& d : table.get_descriptions()) {
            const int j = table.get_index(d);
            texts.change(cell, j) = table.get_key(d);
            status.change(cell, j) = "H";
            if (visible) visible->change(cell, j) = -1;
        }
    }

    // Marks the cell to be written whole, as it is.
    void keep(int cell) {
        values.keep(cell);
        texts.keep(cell);
        status.keep(cell);
        if (visible) visible->keep(cell);
    }

    void write(pelmo_file& file) {
        values.write(file);
        texts.write(file);
        status.write(file);
        if (visible) visible->write(file);
    }

    torvo_case_column<float> values;
    torvo_case_column<std::string> texts;
    torvo_case_column<std::string> status;
    std::optional<torvo_case_column<int>> visible;
};
