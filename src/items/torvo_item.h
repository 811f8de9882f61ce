#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "torvo_export.h"
#include "torvo_lifetime.h"
#include "torvo_owned.h"
#include "torvo_pool.h"
#include "torvo_prop_template.h"
#include "torvo_property.h"

struct torvo_diagram_lines;
class torvo_item;

// Told of every change of the name of an item it watches, whoever makes it:
// the model keeps its indexes by name true through this. Told too when the
// item changes while it is off the model's list of changed items, or hands out
// its properties for change while it is not marked as having done so: the
// model keeps that list with this, so that a save walks only what changed.
class TORVO_API torvo_name_watch {
public:
    virtual void item_renamed(torvo_item& item) = 0;
    virtual void item_changed(torvo_item& item, bool handed_out) = 0;

protected:
    ~torvo_name_watch() = default;
};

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

// The properties of one item. Every item of a sort shares the sort's index of
// descriptions (which never changes once shared) and keeps its own properties
// in one block in the index's order, so copying an item allocates once for
// all of them. Entries never move. A copy points the related-property links of
// its entries at its own entries, so a copied item never refers into its source.
class TORVO_API torvo_linked_property_map {
public:
    // The description refers into the shared index.
    using value_type = std::pair<const std::string&, torvo_property>;

private:
    struct index;

public:
    template <bool is_const>
    class basic_iterator {
    public:
        using map_type = std::conditional_t<is_const, const torvo_linked_property_map, torvo_linked_property_map>;
        using iterator_category = std::forward_iterator_tag;
        using value_type = torvo_linked_property_map::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<is_const, const value_type&, value_type&>;
        using pointer = std::conditional_t<is_const, const value_type*, value_type*>;

        basic_iterator() = default;
        basic_iterator(map_type* map, std::size_t slot) : map(map), slot(slot) {}
        // An iterator converts to a const one.
        template <bool other_const, typename = std::enable_if_t<is_const && !other_const>>
        basic_iterator(const basic_iterator<other_const>& other) : map(other.map), slot(other.slot) {}

        reference operator*() const { return map->entry_at(slot); }
        pointer operator->() const { return &map->entry_at(slot); }
        basic_iterator& operator++() {
            ++slot;
            return *this;
        }
        basic_iterator operator++(int) {
            basic_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const basic_iterator& a, const basic_iterator& b) { return a.slot == b.slot; }

    private:
        template <bool>
        friend class basic_iterator;
        map_type* map = nullptr;
        std::size_t slot = 0;
    };
    using iterator = basic_iterator<false>;
    using const_iterator = basic_iterator<true>;

    torvo_linked_property_map();
    torvo_linked_property_map(const torvo_property_map& other);
    torvo_linked_property_map(const torvo_linked_property_map& other);
    torvo_linked_property_map(torvo_linked_property_map&& other) noexcept;
    torvo_linked_property_map& operator=(const torvo_property_map& other);
    torvo_linked_property_map& operator=(const torvo_linked_property_map& other);
    torvo_linked_property_map& operator=(torvo_property_map&& other);
    torvo_linked_property_map& operator=(torvo_linked_property_map&& other) noexcept;
    ~torvo_linked_property_map();

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, slot_count()}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, slot_count()}; }
    std::size_t size() const { return slot_count(); }
    bool empty() const { return slot_count() == 0; }
    iterator find(std::string_view description);
    const_iterator find(std::string_view description) const;
    std::size_t count(std::string_view description) const { return find(description) != end() ? 1 : 0; }
    // Adds a placeholder property under a description the map lacks.
    std::pair<iterator, bool> try_emplace(const std::string& description);
    // Keeps the entry the map already has under that description.
    std::pair<iterator, bool> insert(std::pair<const std::string, torvo_property>&& entry);

    // Calls f on every property in slot order: the walks over every property
    // of every item take no iterator's bookkeeping per entry.
    template <typename F>
    void for_each_property(F f) {
        for (value_type& entry : block) f(entry.second);
        for (const auto& entry : extra) f(entry->second);
    }

    // Changes of which properties the map holds (not of their values) raise
    // the generation, so that a walk over the map can tell its position went stale.
    std::uint64_t get_generation() const { return generation; }

private:
    std::size_t slot_count() const { return block.size() + extra.size(); }
    value_type& entry_at(std::size_t slot) { return slot < block.size() ? block[slot] : *extra[slot - block.size()]; }
    const value_type& entry_at(std::size_t slot) const {
        return slot < block.size() ? block[slot] : *extra[slot - block.size()];
    }
    std::size_t slot_of(std::string_view description) const;
    // The slot of a property of this map, or the end when it is not one.
    std::size_t slot_of(const torvo_property* property) const;
    void copy_from(const torvo_linked_property_map& other);
    void build_from(const torvo_property_map& other);
    void destroy();
    // Adds a description the index lacks; the index is copied first when shared.
    const std::string& add_slot(const std::string& description);
    void relink();

    std::shared_ptr<index> keys;
    // Filled to its capacity once, so that its entries never move.
    std::vector<value_type, torvo_pool_allocator<value_type>> block;
    // Entries added after the block was made; each has an address of its own.
    std::vector<std::unique_ptr<value_type>> extra;
    std::uint64_t generation = 0;
};

// Base of every network item: components, nodes and signal lines. The virtual
// operations keep a fixed order; derived classes only add behind them.
class TORVO_API torvo_item {
public:
    static const std::string _object_name;
    // The bytes a name may take; the case file holds no more.
    static constexpr std::size_t name_limit = 128;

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
    torvo_linked_property_map::const_iterator begin() const;
    torvo_linked_property_map::const_iterator end() const;
    torvo_linked_property_map::const_iterator find(const std::string& description) const;
    // The property for reading only, without handing it out for change; null
    // when the item has none. Refused as get_property refuses it otherwise.
    const torvo_property* read_property(const std::string& description) const;
    // The same, refused as get_property refuses a description the item lacks.
    const torvo_property& read_existing_property(const std::string& description) const;
    // The property handed out for change as get_property hands it out; null
    // when the item has none.
    torvo_property* find_property(const std::string& description);
    // Raised whenever the item gains or loses properties or gets a new set.
    std::uint64_t get_property_generation() const { return properties.get_generation(); }
    std::vector<torvo_property*> get_all_properties();
    // Descriptions of the inputs the user would see under the view mask and
    // has not filled in yet.
    std::vector<std::string> validate_input(int view_mask);
    // Expires when this item is destroyed.
    std::weak_ptr<const void> watch_lifetime() const { return lifetime.watch(); }
    // Keywords and a position as a case file or another item holds them,
    // taken over unchecked: what a file holds stays readable and copies keep it.
    void add_stored_keywords(std::vector<std::string> stored);
    void set_stored_position(float x, float y);
    // Refuses what set_position refuses.
    static void check_position(const std::vector<float>& value);
    // The watch told of each later change of the name; nullptr for none.
    void set_name_watch(torvo_name_watch* watch) { name_watch.watch = watch; }
    // Whether the item is on its model's list of changed items, and whether it
    // handed out its properties for change (a holder may change them at any
    // time, so such an item stays on the list). Kept by the model alone.
    bool is_listed() const { return name_watch.listed; }
    bool has_handed_out() const { return name_watch.handed_out; }
    void set_listing(bool listed, bool handed_out) {
        name_watch.listed = listed;
        name_watch.handed_out = handed_out;
    }
    // Tells the watch that the item, one of its properties or tables changed.
    void note_changed() {
        if (!name_watch.listed && name_watch.watch != nullptr) name_watch.watch->item_changed(*this, false);
    }
    // Tells the watch that a property of the item is handed out for change.
    void note_handed_out() {
        if (!name_watch.handed_out && name_watch.watch != nullptr) name_watch.watch->item_changed(*this, true);
    }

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
    std::string name_prefix;
    float position[2] = {0.0f, 0.0f};
    int sequence_number = 0;
    torvo_linked_property_map properties;
    bool is_new_item = false;
    int group_index = 0;
    int oper_index = 0;
    int com_index = 0;
    // The same for every item of a class; shared by them and their copies.
    std::shared_ptr<const std::vector<std::string>> core_quants;
    std::string type_name;
    int* number_of_species = nullptr;
    torvo_lifetime lifetime;

    // What most items of a case never have, in one block made when first
    // set: an item's size counts once per item of a network.
    struct extra_fields {
        std::string comment;
        std::vector<std::string> keywords;
        std::string user_name;
        std::string date_mod;
        std::string model_name;
        std::string ref_id;
        std::string material_name;
        std::vector<torvo_message> messages;
        std::string default_mask;
        std::string convert2component;
        std::vector<torvo_diagram_lines*> lines;
    };
    // The block as it reads, empty when the item has none.
    const extra_fields& extras() const;
    const std::vector<std::string>& core_quant_list() const;
    void set_core_quants(std::vector<std::string> value);
    extra_fields& own_extras() { return extra.own(); }

private:
    // A copy or a move is a new object that nobody watches nor lists yet;
    // an assignment keeps the watch and the listing of the object assigned to.
    struct name_watch_slot {
        torvo_name_watch* watch = nullptr;
        bool listed = false;
        bool handed_out = false;
        name_watch_slot() noexcept = default;
        name_watch_slot(const name_watch_slot&) noexcept {}
        name_watch_slot& operator=(const name_watch_slot&) noexcept { return *this; }
    };
    name_watch_slot name_watch;
    torvo_owned<extra_fields> extra;

    // Refuses a property of a species beyond the case's count.
    void check_species(const torvo_property& property, const std::string& description) const;
    // Stores a text field after its length check and marks the item modified.
    void set_text(std::string& field, std::string value, std::size_t limit, const char* what, bool show_text);
    void set_text(std::string extra_fields::*field, std::string value, std::size_t limit, const char* what,
                  bool show_text);
    // Whether the chain of choice dependencies lets the user see the property.
    bool is_shown(const torvo_property& property);
};
