#pragma once
// Case files for tests, written straight into the case-file layout through
// the file layer, independently of the model's own writers. Every case starts
// as a copy of the installation's empty case.
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "pelmo_file.h"

// Values of one cell by element name; fewer values than the element holds
// per cell are padded with zeros or empty texts.
using cell_values = std::map<std::string, std::variant<std::vector<int>, std::vector<float>, std::vector<std::string>>>;

// An output file with its time steps and no values yet: group OUTPUT_TIME
// with its attribute N_timesteps and the times 0, 1, 2, ...
void make_output_file(const std::string& path, int n_timesteps);

// A fresh directory for the running test, removed with its content afterwards.
class scratch_dir {
public:
    scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    ~scratch_dir();

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

class case_builder {
public:
    // Copies the empty case of bin_dir to path and opens the copy for update.
    explicit case_builder(std::string path, const std::string& bin_dir = TORVO_TEST_BIN_DIR);
    case_builder(const case_builder&) = delete;
    case_builder& operator=(const case_builder&) = delete;
    ~case_builder();

    // Closes the file (the model opens it for update) and returns its path.
    std::string finish();
    const std::string& path() const { return path_; }
    pelmo_file& file() { return file_; }

    // ---- cell 1 of the one-cell groups; entries count from 1
    case_builder& set_int(const std::string& group, const std::string& element, int value, int entry = 1);
    case_builder& set_float(const std::string& group, const std::string& element, float value, int entry = 1);
    case_builder& set_text(const std::string& group, const std::string& element, const std::string& value,
                           int entry = 1);

    // ---- cells of the item, table and diagram groups
    // Writes the next cell of the group; returns its 1-based number.
    int append_cell(const std::string& group, const cell_values& values);
    void write_cell(const std::string& group, int cell, const cell_values& values);

    // ---- stored tables: chains of chunks of 100 values under fresh keys;
    // each returns the key of the first chunk
    std::string add_numcolumn(const std::vector<float>& values, const std::string& description = "");
    std::string add_charcolumn(const std::vector<std::string>& values, const std::string& description = "");
    std::string add_table(const std::vector<float>& first, const std::vector<float>& second,
                          const std::vector<std::string>& descriptions = {});
    // One chunk exactly as given, for chains a save would never write: group
    // "TABLES", "NUMCOLUMNS" or "CHARCOLUMNS", its key, next key and size.
    int add_chunk(const std::string& group, const std::string& key, const std::string& next, int size,
                  cell_values values = {});

    // A fresh key of the letter, counted across all kinds.
    std::string new_key(char letter);

private:
    template <typename T>
    void set_entry(const std::string& group, const std::string& element, T value, int entry);
    template <typename T>
    std::string add_column_chain(const std::string& group, char letter, const std::string& element,
                                 const std::vector<T>& values, const std::string& description);

    std::string path_;
    pelmo_file file_;
    int key_counter_ = 0;
};
