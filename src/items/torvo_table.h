#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "torvo_export.h"
#include "torvo_lifetime.h"

class torvo_property;

// One column of a table property. Text columns (kind 'S') keep their values in
// string_data, every other kind in float_data.
struct TORVO_API torvo_table_data {
    std::vector<std::string> string_data;
    std::vector<float> float_data;
    std::string unit;
    std::string key;
    char table_type = '-';
    int index = 0;
    int col_num = 0;
    char spec_code = '-';
    std::vector<std::string> related_prop;
};

// The columns of one table property, by column description.
class TORVO_API torvo_table {
public:
    static const std::string _object_name;

    explicit torvo_table(std::string description);
    // A copy shares the columns until either side changes them; a table that
    // handed out a pointer into its columns gives its copies their own.
    torvo_table(const torvo_table& other);
    torvo_table& operator=(const torvo_table& other);
    ~torvo_table();

    // Building columns
    void add_column(std::string description, std::string unit, std::string key, char table_type, int index,
                    int col_num, std::string related_prop, char spec_code);
    void set_key(std::string description, std::string key);
    void set_keys(std::string key);
    // Sets the key of each column, in the order of the descriptions.
    void set_column_keys(std::vector<std::string> keys);
    void set_related_property(torvo_property* property);
    void set_related_input(std::string input);
    std::string get_related_input() const;

    // Column inquiries
    bool has_description(const std::string& description) const;
    bool is_string_column(const std::string& description) const;
    char get_table_type(const std::string& description) const;
    int get_col_num(const std::string& description) const;
    int get_index(const std::string& description) const;
    char get_spec_code(const std::string& description) const;
    std::string get_unit(const std::string& description) const;
    std::string get_key(const std::string& description) const;
    std::vector<std::string> get_related_prop(const std::string& description) const;
    // A pointer for change: from now on a copy of this table gets columns of its own.
    torvo_table_data* get_table_data(const std::string& description);
    // The same for reading only.
    const torvo_table_data& column_data(const std::string& description) const;
    bool has_data(const std::string& description) const;

    // Whole-table inquiries
    std::vector<std::string> get_descriptions() const;
    // The same without a copy; valid until a column is added.
    const std::vector<std::string>& descriptions() const;
    // The column of the description at `slot` in descriptions(), for reading
    // only, without a lookup by name; refused as column_data refuses it.
    const torvo_table_data& column_data_at(std::size_t slot) const;
    std::vector<char> get_table_types() const;
    bool has_data() const;
    std::size_t get_max_column_size() const;
    bool check_table() const;
    std::string get_table_data_type(const std::string& description) const;
    // Whether the component calculation makes the column: a profile column
    // that its pipe's chosen geometry mode does not take as input.
    bool is_calculated_column(const std::string& description) const;
    // Whether the choice that gives the columns their roles changed since the
    // flags were last cleared: the columns it now takes as input may then be
    // held in memory only, so the table is to be written as if changed.
    bool are_roles_changed() const;
    bool is_modified() const;
    void set_modified(bool value);
    std::uint64_t trv_get_hash() const;

    // Values
    std::vector<float> get_float_column(const std::string& description) const;
    float* get_float_column_pnt(const std::string& description);
    // The same for the description at `slot` in descriptions().
    float* get_float_column_pnt_at(std::size_t slot);
    std::vector<std::string> get_string_column(const std::string& description) const;
    void set_float_column(const std::string& description, std::vector<float> values);
    void set_string_column(const std::string& description, std::vector<std::string> values);
    std::vector<std::vector<float>> get_float_data() const;
    std::vector<std::vector<std::string>> get_string_data() const;
    void set_float_data(std::vector<std::vector<float>> values);
    void set_string_data(std::vector<std::vector<std::string>> values);
    void clear_table();
    void resize_columns(std::size_t size);
    void resize_table_to_max_column_size();
    // The calculated columns cut or filled to the rows of the longest entered
    // column, the entered ones left as entered; a table without calculated
    // columns or without entered rows is brought to its longest column.
    void resize_to_entered_rows();
    void copy_table(torvo_table other);

    // Expires when this table is destroyed.
    std::weak_ptr<const void> watch_lifetime() const { return lifetime.watch(); }

private:
    // The slot of the description in descriptions(); an unknown one is refused.
    std::size_t slot_of(const std::string& description) const;
    const torvo_table_data& column(const std::string& description) const;
    torvo_table_data& column(const std::string& description);
    // Appends a new column under a name not yet listed; an existing name stays.
    void append_column(const std::string& description, torvo_table_data data);

    // Which columns a table has, in order, and the slot of each: alike in
    // every copy of a sort's table, so the copies share one.
    struct column_index {
        std::vector<std::string> descriptions;
        std::unordered_map<std::string, std::size_t> slots;
        // By slot: the geometry modes that take the column as input, when
        // the table is a profile.
        std::vector<std::uint8_t> input_modes;
    };
    // The index, made this table's own before it changes.
    column_index& own_layout();
    const std::vector<torvo_table_data>& columns() const;
    // The columns, made this table's own before they change.
    std::vector<torvo_table_data>& own_columns();
    // The profile's geometry mode, from its related property's value; 0 when
    // that is no int.
    int profile_mode() const;
    // Whether the columns take roles from a chosen mode: a profile whose
    // related property has a value.
    bool has_calculated_roles() const;

    std::uint64_t type_tag;
    std::shared_ptr<column_index> layout;
    bool modified = false;
    // The columns by slot, shared with copies until one of them changes.
    struct column_block {
        std::vector<torvo_table_data> columns;
        // Set once a pointer into the columns was handed out: the block is
        // never shared again, so that a write through it reaches only its table.
        bool pinned = false;
        // What the last table keyed from this block made of it, offered to
        // the next one keyed alike.
        std::weak_ptr<column_block> keyed;
    };
    std::shared_ptr<column_block> shared_columns;
    // A copy's block: shared unless pinned.
    static std::shared_ptr<column_block> share(const std::shared_ptr<column_block>& block);
    std::string description;
    torvo_property* related_property = nullptr;
    std::string related_input;
    torvo_lifetime lifetime;
};
