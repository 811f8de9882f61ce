#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "torvo_export.h"
#include "torvo_lifetime.h"
#include "torvo_prop_template.h"
#include "torvo_property.h"

struct torvo_diagram_lines;

// Kind of a network item.
enum class torvo_type : int {
    physical = 0,
    control = 1,
    node = 2,
    signal_line = 3,
};

// A message the solvers left for an item.
struct TORVO_API torvo_message {
    std::string text;
    char type = ' ';
    float time = 0.0f;
};

using torvo_property_map = std::unordered_map<std::string, torvo_property>;

// The properties of one item. A copy points the related-property links of its
// entries at its own entries, so a copied item never refers into its source.
class TORVO_API torvo_linked_property_map : public torvo_property_map {
public:
    torvo_linked_property_map() = default;
    torvo_linked_property_map(const torvo_property_map& other);
    torvo_linked_property_map(const torvo_linked_property_map& other);
    torvo_linked_property_map(torvo_linked_property_map&& other) = default;
    torvo_linked_property_map& operator=(const torvo_property_map& other);
    torvo_linked_property_map& operator=(const torvo_linked_property_map& other);
    torvo_linked_property_map& operator=(torvo_property_map&& other);
    torvo_linked_property_map& operator=(torvo_linked_property_map&& other);

    // Changes of which properties the map holds (not of their values) raise
    // the generation, so that a walk over the map can tell its position went stale.
    std::uint64_t get_generation() const { return generation; }
    template <typename... Args>
    auto try_emplace(Args&&... args) { return changing().try_emplace(std::forward<Args>(args)...); }
    template <typename... Args>
    auto insert(Args&&... args) { return changing().insert(std::forward<Args>(args)...); }
    template <typename... Args>
    auto emplace(Args&&... args) { return changing().emplace(std::forward<Args>(args)...); }
    template <typename... Args>
    auto erase(Args&&... args) { return changing().erase(std::forward<Args>(args)...); }
    void clear() { changing().clear(); }

private:
    void relink();
    // The plain map, for a change of its entries.
    torvo_property_map& changing() {
        ++generation;
        return *this;
    }

    std::uint64_t generation = 0;
};

// Base of every network item: components, nodes and signal lines. The virtual
// operations keep a fixed order; derived classes only add behind them.
class TORVO_API torvo_item {
public:
    static const std::string _object_name;

    torvo_item(int key, std::string class_name, std::string class_sort_key, std::string name_prefix,
               std::string name, torvo_type item_type, std::string type_name);
    // Template form: no key and no name yet.
    torvo_item(std::string class_sort_key, std::string name_prefix, torvo_type item_type,
               std::string default_mask, std::string convert2component, std::string type_name);
    torvo_item(const torvo_item&) = default;
    torvo_item(torvo_item&&) = default;
    torvo_item& operator=(const torvo_item&) = default;
    torvo_item& operator=(torvo_item&&) = default;

    virtual ~torvo_item();
    virtual torvo_type get_item_type() const;
    virtual void set_name(std::string value);
    virtual void set_class_name(const std::string& value);
    virtual void set_comp_key(int value);
    virtual int get_key() const;
    virtual int get_sequence_number() const;
    virtual int get_group_index() const;
    virtual int get_com_index() const;
    virtual int get_oper_index() const;
    virtual bool is_disused() const;
    virtual bool has_keyword(std::string keyword) const;
    virtual void remove_keyword(std::string keyword);
    virtual void clear_keywords();
    virtual bool is_modified() const;
    virtual bool is_new() const;
    virtual bool is_action_table_used() const;
    virtual bool has_action_table() const;
    virtual void set_disused(bool value);
    virtual void add_keyword(std::string keyword);
    virtual void set_modified(bool value);
    virtual void reset_modified();
    virtual void set_new(bool value);
    virtual void set_use_action_table(bool value);
    virtual void set_comment(std::string value);
    virtual void set_user_name(std::string value);
    virtual void set_date_mod(std::string value);
    virtual void set_model_name(std::string value);
    virtual void set_ref_id(std::string value);
    virtual void set_material_name(std::string value);
    virtual void set_sequence_number(int value);
    virtual void set_group_index(int value);
    virtual void set_com_index(int value);
    virtual void set_oper_index(int value);
    virtual std::string get_key_as_string() const;
    virtual std::string get_name() const;
    virtual std::string get_name_prefix() const;
    virtual std::string get_complete_name_spec() const;
    virtual std::string get_class_sort_key() const;
    virtual std::string get_comp_type() const;
    virtual std::string get_comment() const;
    virtual std::string get_user_name() const;
    virtual std::string get_date_mod() const;
    virtual std::string get_model_name() const;
    virtual std::string get_ref_id() const;
    virtual std::string get_material_name() const;
    virtual std::vector<std::string> get_keywords() const;
    virtual std::vector<float> get_position() const;
    virtual void set_position(const std::vector<float>& value);
    virtual std::string get_class_name() const;
    virtual bool contains_property(const std::string& description) const;
    virtual torvo_property& get_property(std::string description);
    virtual void add_message(std::string text, char type, float time);
    virtual void clear_messages();
    virtual std::vector<std::string> get_messages() const;
    virtual std::vector<float> get_message_time() const;
    virtual std::vector<char> get_message_type() const;
    virtual std::vector<torvo_message> get_all_messages() const;
    virtual void add_data_from_template(torvo_prop_template_map entries);
    virtual std::string get_default_mask() const;
    virtual void set_default_mask(std::string value);
    virtual void set_convert2component(std::string value);
    virtual std::string get_type_name() const;
    virtual std::uint64_t trv_get_hash_item() const;
    virtual int get_number_of_species() const;
    virtual void set_number_of_species(int* count);
    virtual void copy_input(torvo_item& source);
    virtual int get_number_of_outputs() const;
    virtual void add_lines_info(torvo_diagram_lines* line);
    virtual std::vector<torvo_diagram_lines*> get_all_line_info() const;
    // Forgets a line that is no longer drawn; an unlisted line is ignored.
    void remove_lines_info(const torvo_diagram_lines* line);

    // Not virtual
    std::string get_convert2component() const;
    // Inserts a placeholder property when the description is unknown.
    torvo_property& operator[](const std::string& description);
    torvo_property_map::const_iterator begin() const;
    torvo_property_map::const_iterator end() const;
    torvo_property_map::const_iterator find(const std::string& description) const;
    // Raised whenever the item gains or loses properties or gets a new set.
    std::uint64_t get_property_generation() const { return properties.get_generation(); }
    std::vector<torvo_property*> get_all_properties();
    // Descriptions of the inputs the user would see under the view mask and
    // has not filled in yet.
    std::vector<std::string> validate_input(int view_mask);
    // Expires when this item is destroyed.
    std::weak_ptr<const void> watch_lifetime() const { return lifetime.watch(); }

protected:
    std::uint64_t type_tag;
    torvo_type item_type;
    bool disused = false;
    bool modified = false;
    bool use_action_table = false;
    std::string name;
    int key;
    std::string class_sort_key;
    std::string class_name;
    std::string comp_type;
    std::string name_prefix;
    std::vector<float> position{0.0f, 0.0f};
    std::string comment;
    std::vector<std::string> keywords;
    std::string user_name;
    std::string date_mod;
    std::string model_name;
    int sequence_number = 0;
    std::string ref_id;
    std::string material_name;
    torvo_linked_property_map properties;
    bool is_new_item = false;
    int group_index = 0;
    int oper_index = 0;
    int com_index = 0;
    std::vector<std::string> core_quants;
    std::vector<torvo_message> messages;
    std::string default_mask;
    std::string convert2component;
    std::string type_name;
    int* number_of_species = nullptr;
    std::vector<torvo_diagram_lines*> lines;
    torvo_lifetime lifetime;

private:
    // Stores a text field after its length check and marks the item modified.
    void set_text(std::string& field, std::string value, std::size_t limit, const char* what, bool show_text);
    // Whether the chain of choice dependencies lets the user see the property.
    bool is_shown(const torvo_property& property);
};
