// One open pelmo file: its definitions, groups and element columns, kept in
// memory from open to close, with the HDF5 ids that serve them.
#pragma once

#include "pelmo_check_record.h"
#include "pelmo_h5.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pelmo_lib {

constexpr size_t name_max = 16;
constexpr size_t quantity_max = 23;
constexpr size_t unit_max = 23;
constexpr size_t description_max = 79;
constexpr int max_dims = 5;

enum value_type { integer_value = 1, float_value = 2, string_value = 3 };

// A name as the library keeps it: trailing blanks are not part of it. Throws
// when it is empty, too long or holds a character a name cannot hold.
std::string checked_name(std::string_view name, const char* kind);

struct element_def {
    std::string name;
    int type = 0;
    int value_size = 0;     // bytes of one value; the length of a string
    std::vector<int> dims;  // empty for a scalar
    std::string quantity, unit, description;
    uint64_t cell_bytes = 0;  // bytes of the element in one cell
};

struct cell_def {
    std::string name;
    std::vector<int> elements;                      // indexes of element definitions
    std::unordered_map<std::string, int> position;  // element name -> index in the cell
};

// The dataset of one element of one group; it exists once the element was written.
struct column {
    enum class state { unknown, absent, present };
    state status = state::unknown;
    h5_id dataset;
    h5_id string_memory_type;  // strings move as the file's own type: raw bytes
    uint64_t extent = 0;       // cells along the chunked dimension
    uint64_t chunk_cells = 0;  // cells of one chunk along it
    bool chunking_read = false;  // chunk_cells holds the column's own
};

struct group_def {
    std::string name;
    int cell = -1;
    std::vector<int> dims;  // 0 marks the variable dimension
    int variable_dim = -1;
    int highest = 0;  // highest index in use along the variable dimension
    bool highest_held = false;  // a column was found to reach it
    h5_id id;
    std::vector<column> columns;  // one per element of the cell
};

class pelmo_store {
public:
    // access: 'r', 'u' or 'c' (create or empty). A file only read is read
    // whole into memory first when `fresh`: HDF5 would otherwise hand it the
    // file and caches of another open of the same file in this process.
    static std::unique_ptr<pelmo_store> open(const std::string& path, char access, bool fresh = false);
    static void check_access(char access);
    ~pelmo_store();
    pelmo_store(const pelmo_store&) = delete;
    pelmo_store& operator=(const pelmo_store&) = delete;

    void close();
    void flush();
    bool writable() const { return writable_; }
    const std::string& path() const { return path_; }
    // Identity of the file on disk, to keep one writer per file.
    std::pair<dev_t, ino_t> identity() const { return identity_; }
    // The file on disk as it stood when the store began to read it.
    const file_key& opened_state() const { return opened_state_; }

    void define_element(const std::string& name, int type, int value_size, const std::vector<int>& dims,
                        const std::string& quantity, const std::string& unit, const std::string& description);
    void define_cell(const std::string& name, const std::vector<std::string>& elements);
    void define_group(const std::string& name, const std::string& cell, const std::vector<int>& dims);

    size_t group_count() const { return groups_.size(); }
    const group_def& group_at(size_t index) const { return *groups_[index]; }
    const group_def& group(const std::string& name) const { return *groups_[group_index(name)]; }
    const cell_def& cell(const std::string& name) const;
    const cell_def& cell_of(const group_def& group) const { return cells_[group.cell]; }
    const element_def& element(const std::string& name) const;
    const element_def& element_at(int index) const { return elements_[index]; }
    // Highest index along the variable dimension, else the size of the last
    // one. A highest index past every column's cells is refused.
    int highest_index(const std::string& group);

    void create_attribute(const std::string& group, const std::string& name, int value);
    int get_attribute(const std::string& group, const std::string& name) const;
    void put_attribute(const std::string& group, const std::string& name, int value);
    // The index-th (from 1) attribute of the group in creation order.
    std::pair<std::string, int> attribute_at(const std::string& group, int index) const;

    // ranges: 15 ints; order: null or the natural order; room: bytes the buffer holds.
    void read(const std::string& group, const std::string& element, const int* ranges, const int* order,
              uint64_t room, void* buffer);
    void write(const std::string& group, const std::string& element, const int* ranges, const int* order,
               const void* buffer);
    void shrink(const std::string& group, int count);

    // Reads every piece of the file's structure that a call may meet, as the
    // checking program does: see pelmo_walk_file.
    // Part `part` of `parts` (counted from 0): the pieces are dealt out to
    // the parts in turn, so that several processes share one file's walk.
    void walk(int part = 0, int parts = 1);

    // Position of Inqfst/Inqnxt in the group list; -1 before the first.
    long cursor = -1;
    // A file on disk that was sound when it opened (it passed its check or
    // was made anew): closed without a failure, it is sound still.
    bool opened_sound = false;

    // Images of whole files held in memory under a path name; open() of the
    // path opens a copy of the image, and closing a writable store keeps its
    // content in the image.
    static void put_image(const std::string& path, std::string image);
    static std::shared_ptr<const std::string> image_of(const std::string& path);
    static bool drop_image(const std::string& path);

private:
    struct transfer;

    pelmo_store() = default;
    void create_layout();
    void check_marker();
    static h5_id make_column_access();
    void load_elements();
    void load_cells();
    void load_groups();
    void load_group(const std::string& stored_name);
    void require_writable(const char* what) const;
    size_t group_index(const std::string& name) const;
    int cell_index(const std::string& name) const;
    int element_index(const std::string& name) const;
    group_def& group_for(const std::string& name) { return *groups_[group_index(name)]; }
    int position_in(const group_def& group, const std::string& element) const;
    void require_attribute(const group_def& group, const std::string& name) const;
    uint64_t checked_cell_bytes(const element_def& element) const;
    void check_group(group_def& group) const;
    void check_highest(group_def& group);
    uint64_t slab_bytes(const group_def& group, const element_def& element) const;
    int chunk_dim(const group_def& group) const;
    transfer plan(const group_def& group, const element_def& element, const int* ranges, const int* order,
                  bool writing) const;
    void dataset_dims(const group_def& group, const element_def& element, uint64_t extent, hsize_t* dims,
                      hsize_t* maxdims) const;
    uint64_t chunk_cells_for(const group_def& group, const element_def& element, uint64_t extent) const;
    column& column_of(group_def& group, int position);
    void open_column(group_def& group, int position);
    void read_chunking(group_def& group, int position);
    h5_id create_dataset(group_def& group, const element_def& element, const char* name, uint64_t extent,
                         uint64_t chunk_cells);
    void create_column(group_def& group, int position, uint64_t extent);
    void set_extent(group_def& group, const element_def& element, column& c, uint64_t extent);
    void grow_column(group_def& group, int position, uint64_t extent);
    // Visits cells first..end-1 along the chunked dimension in blocks of at
    // most block_bytes (one cell at least), every other dimension whole:
    // memory space, selection, bytes.
    using block_visitor = std::function<void(hid_t, const hsize_t*, const hsize_t*, size_t)>;
    void for_each_block(const group_def& group, const element_def& element, uint64_t extent, uint64_t first,
                        uint64_t end, uint64_t block_bytes, const block_visitor& visit) const;
    void blank_cells(group_def& group, const element_def& element, column& c, uint64_t first, uint64_t end);
    void set_highest(group_def& group, int highest);
    void read_each_chunk(group_def& group, int position);
    hid_t memory_type(const column& c, const element_def& element) const;

    // Opens or creates the file in memory, from the image unless null.
    void use_image(hid_t fapl, std::shared_ptr<const std::string> image, const std::string& file);
    void keep_image();

    std::string path_;
    bool writable_ = false;
    bool in_image_ = false;  // opened from an image: held under path_, or read fresh
    std::pair<dev_t, ino_t> identity_{};
    file_key opened_state_{};
    // The image a file only read is opened on; it outlives the file.
    std::shared_ptr<const std::string> image_;
    h5_id file_;
    h5_id column_access_;  // dataset access list of every column
    h5_id definitions_;    // the HDF5 group holding the element and cell tables
    h5_id element_table_, cell_table_;
    std::vector<element_def> elements_;
    std::unordered_map<std::string, int> element_index_;
    std::vector<cell_def> cells_;
    std::unordered_map<std::string, int> cell_index_;
    std::vector<std::unique_ptr<group_def>> groups_;
    std::unordered_map<std::string, size_t> group_index_;
};

}  // namespace pelmo_lib
