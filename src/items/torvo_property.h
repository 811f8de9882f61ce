#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "torvo_export.h"
#include "torvo_lifetime.h"
#include "torvo_owned.h"
#include "torvo_prop_template.h"
#include "torvo_table.h"

// Kind of a property, from its output-group postfix.
enum class torvo_property_types : int {
    GLOQ = 0,
    HIS = 1,
    HCS = 2,
    HOS = 3,
    HOV = 4,
    CIS = 5,
    COS = 6,
    COV = 7,
    NIS = 8,
    NOS = 9,
    NOV = 10,
    GLOV = 11,
    MAO = 12,
    UNDEFINED = 13,
};

// Loaded results are owned by the model's output cache. Properties only watch
// them, so a property (or a copy of it) whose results were dropped on close,
// reload or a new case refuses to answer instead of reading freed memory.
using torvo_series_ptr = std::shared_ptr<const std::vector<float>>;
// One value inside the cache; built with shared_ptr's aliasing constructor so
// that it expires with the block that holds it.
using torvo_value_ptr = std::shared_ptr<const float>;

// Unit dimension -> unit description -> factor.
using torvo_unit_factors = std::unordered_map<std::string, std::unordered_map<std::string, float>>;
// Unit dimension -> description of the unit in use.
using torvo_unit_selection = std::unordered_map<std::string, std::string>;
// The factors one unit selection gave, by the shared fields they were worked
// out for; good while neither the selection nor any property changes.
using torvo_unit_memo = std::unordered_map<const void*, float>;

// One quantity of an item or of the case.
class TORVO_API torvo_property {
public:
    static const std::string _object_name;

    torvo_property(int index, std::string description, char spec_code, char spec_inp_fld, std::string tvo_postfix,
                   std::string unit_dim, torvo_property_types type, std::string short_quant_name,
                   float default_input_value, float min_input_value, float max_input_value,
                   std::string list_dependency, int view_list_mask, char input_type_code, int view_mask);
    // The placeholder that stands for a quantity nobody defined.
    torvo_property();

    // Read accessors
    std::string get_description() const;
    // Whether the description is this text, without a copy of it.
    bool is_named(std::string_view description) const;
    int get_index() const;
    int get_group_index() const;
    int get_hos_index() const;
    char get_property_spec_code() const;
    char get_property_spec_inp_fld() const;
    torvo_property_types get_property_type() const;
    std::string get_tvo_postfix() const;
    // The same without a copy, good while the property keeps its fields.
    const std::string& tvo_postfix() const { return fields->tvo_postfix; }
    // Which fields of a sort the property shares: properties with the same
    // have the same kind, postfix, indexes, species and point.
    const void* shared_fields_id() const { return fields.get(); }
    std::string get_unit_dim() const;
    float get_unit_factor() const;
    float get_default_input_value() const;
    float get_min_input_value() const;
    float get_max_input_value() const;
    int get_number_of_elements() const;
    bool get_spec_status() const;
    std::string get_short_quant_name() const;
    bool is_con_point_quant() const;
    std::string get_list_dependency() const;
    char get_input_type_code() const;
    int get_view_mask() const;
    bool is_disused() const;
    int get_species_number() const;
    int get_connection_point() const;
    std::vector<std::string> get_list() const;
    std::uint64_t trv_get_hash() const;
    // Whether the case file holds the value in a whole-number element.
    bool is_whole_number() const;

    // Plain setters; none of them raises the modified flag.
    void set_description(std::string value);
    void set_index(int value);
    void set_group_index(int value);
    void set_hos_index(int value);
    void set_property_spec_inp_fld(char value);
    void set_tvo_postfix(std::string value);
    void set_unit_dim(std::string value);
    void set_unit_factor(float value);
    void set_spec_status(bool value);
    void set_con_point_quant(bool value);
    void set_disused(bool value);
    void set_species_number(int value);
    void set_connection_point(int value);
    void set_list(std::vector<std::string> value);
    void set_whole_number(bool value);

    // Kind predicates
    bool is_input() const;
    bool is_output() const;
    bool has_series() const;
    bool is_output_value() const;
    bool is_calculated() const;
    bool is_glo_quant() const;
    bool has_scalar() const;
    bool has_table() const;
    bool has_string() const;
    bool has_related_property() const;

    // Input value
    float get_scalar_float() const;
    std::string get_scalar_str() const;
    std::string get_selected_item() const;
    std::string get_list_item(int position) const;
    void set_scalar(float value);
    // A value another item held (a retyped one's): set_scalar's checks,
    // except that a choice whose list is still empty (filled later from what
    // its item follows, a sensor's quantity from what it measures) takes any
    // position.
    void set_stored_scalar(float value);
    // A value as the case file holds it: the limits checked, not its kind, so
    // that a case an earlier build saved with, say, a fraction for a choice
    // still opens and saves as it was read (a run names the value). With
    // `list_may_follow`, as set_stored_scalar.
    void set_read_scalar(float value, bool list_may_follow);
    void set_scalar(std::string text);
    void set_modified(bool value);
    bool is_modified() const;
    torvo_table& get_table();
    const torvo_table& get_table() const;
    void copy_data(torvo_property source);
    void set_value_from_template(std::pair<const std::string, torvo_prop_template> entry);

    // Units, kinds and visibility
    void set_related_property_pointer(torvo_property* property);
    std::string get_related_property_name() const;
    // The property this one depends on, or null.
    const torvo_property* get_related_property_pointer() const { return related_property; }
    std::vector<int> get_view_list_numbers() const;
    std::vector<std::string> get_depended_items() const;
    bool is_visible() const;
    void set_unit_factor(const torvo_unit_factors& factors, const torvo_unit_selection& selected);
    // The same, once for all properties that share their fields.
    void set_unit_factor(const torvo_unit_factors& factors, const torvo_unit_selection& selected,
                         torvo_unit_memo& memo);
    // What the memo knows the property by: the same for the properties that share their fields.
    const void* unit_memo_key() const { return fields.get(); }
    void settype();

    // Output links, filled by the model's output reader. A null pointer leaves
    // the slot unloaded.
    void set_number_of_elements(int count);
    void set_series_by_ref(torvo_series_ptr values);
    void set_series_pipe_by_ref(int element, torvo_series_ptr values);
    void set_extremes(int element, torvo_value_ptr min, torvo_value_ptr max, torvo_value_ptr time_of_min,
                      torvo_value_ptr time_of_max);
    void set_extremes(torvo_value_ptr min, torvo_value_ptr max, torvo_value_ptr time_of_min,
                      torvo_value_ptr time_of_max);
    // The same into values that `owner` keeps: the property watches the owner
    // and points into it, without a count of its own per value.
    void set_series_by_ref(const std::shared_ptr<const void>& owner, std::span<const float> values);
    void set_series_pipe_by_ref(int element, const std::shared_ptr<const void>& owner, std::span<const float> values);
    void set_extremes(int element, const std::shared_ptr<const void>& owner, const float* min, const float* max,
                      const float* time_of_min, const float* time_of_max);
    // Every element of a pipe quantity at once, from consecutive columns:
    // element j takes the `steps` values from series + j * steps and the
    // extremes at min + j, max + j, time_of_min + j and time_of_max + j.
    void set_pipe_output_by_ref(const std::shared_ptr<const void>& owner, const float* series, std::size_t steps,
                                const float* min, const float* max, const float* time_of_min,
                                const float* time_of_max);
    void set_scalar_by_ref(const float& value);

    // Output values, copied out of the model's cache
    std::vector<float> get_series() const;
    std::vector<float> get_series(int element) const;
    std::vector<std::vector<float>> get_series_pipe() const;
    float get_extr_min() const;
    float get_extr_max() const;
    float get_extr_tmin() const;
    float get_extr_tmax() const;
    float get_extr_min(int element) const;
    float get_extr_max(int element) const;
    float get_extr_tmin(int element) const;
    float get_extr_tmax(int element) const;
    std::vector<float> get_extr_min_pipe() const;
    std::vector<float> get_extr_max_pipe() const;
    std::vector<float> get_extr_tmin_pipe() const;
    std::vector<float> get_extr_tmax_pipe() const;

    // Expires when this property is destroyed.
    std::weak_ptr<const void> watch_lifetime() const;

private:
    // A slot names its owner by its place in output_links::owners; an
    // unlinked slot names none.
    static constexpr std::uint32_t no_owner = UINT32_MAX;
    struct series_link {
        const float* values = nullptr;
        std::uint32_t size = 0;
        std::uint32_t owner = no_owner;
    };
    struct value_link {
        const float* value = nullptr;
        std::uint32_t owner = no_owner;
    };

    // What every property of one sort shares with the others of that sort; a
    // copy of the property shares it too, and a setter of one of these fields
    // gives its property a copy of its own first.
    struct shared_fields {
        std::string description;
        std::string tvo_postfix;
        std::string unit_dim;
        std::string short_quant_name;
        std::string list_dependency;
        std::vector<std::string> list;
        torvo_property_types type = torvo_property_types::UNDEFINED;
        int index = 0;
        char spec_code = ' ';
        char spec_inp_fld = ' ';
        char input_type_code = ' ';
        float default_input_value = 0.0f;
        float min_input_value = 0.0f;
        float max_input_value = 0.0f;
        int view_list_mask = 0;
        int view_mask = 0;
        // Set by the definitions once per sort, never per item.
        int hos_index = 0;
        int species_number = 0;
        int connection_point = 0;
        bool con_point_quant = true;
        bool whole_number = false;
        // How many properties share these fields; a copy starts unshared.
        struct count {
            mutable std::atomic<std::uint32_t> n{0};
            count() = default;
            count(const count&) noexcept {}
            count& operator=(const count&) noexcept { return *this; }
        } refs;
    };

    // Shares the fields of a sort, in one word (a property's size counts once
    // per property of every item).
    class fields_ptr {
    public:
        explicit fields_ptr(shared_fields* made) noexcept : p(made) {
            p->refs.n.fetch_add(1, std::memory_order_relaxed);
        }
        fields_ptr(const fields_ptr& other) noexcept : p(other.p) { p->refs.n.fetch_add(1, std::memory_order_relaxed); }
        fields_ptr& operator=(const fields_ptr& other) noexcept {
            fields_ptr held(other);
            std::swap(p, held.p);
            return *this;
        }
        ~fields_ptr() {
            if (p->refs.n.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p;
        }
        shared_fields* operator->() const noexcept { return p; }
        const void* get() const noexcept { return p; }
        shared_fields& operator*() const noexcept { return *p; }
        bool shared() const noexcept { return p->refs.n.load(std::memory_order_acquire) != 1; }

    private:
        shared_fields* p;
    };

    struct element_links {
        series_link series;
        value_link extr_min;
        value_link extr_max;
        value_link extr_tmin;
        value_link extr_tmax;
    };

    // Links into loaded output; made when output is first linked.
    struct output_links {
        // What the slots point into, watched: usually the one cache entry of
        // the property's output group.
        std::vector<std::weak_ptr<const void>> owners;
        series_link series;
        // By element, each element's links together: a reload links them
        // one after the other.
        std::vector<element_links> elements;

        explicit output_links(std::size_t slots);
        void resize(std::size_t slots);
        // The place of the owner in `owners`, added when new.
        std::uint32_t owner_of(const std::shared_ptr<const void>& owner);
        // Drops the owners that expired, and the slots that pointed into them.
        void drop_expired();
        // The owner of a slot, while it lives; null when it does not.
        std::shared_ptr<const void> lock(std::uint32_t owner) const;
    };

public:
    // Copies only: a moved-from property would have no fields to answer with.
    torvo_property(const torvo_property& other) = default;
    torvo_property& operator=(const torvo_property& other) = default;
    ~torvo_property() = default;

private:
    static fields_ptr placeholder_fields();
    shared_fields& own_fields();
    void ensure_table();
    output_links& links();

    void check_input_value(float value) const;
    void check_value_kind(float value) const;
    void check_choice_range(float value) const;
    void store_scalar(float value);
    const torvo_property& related() const;
    void check_in_use() const;
    void check_element(int element) const;
    series_link link_series(const std::shared_ptr<const void>& owner, std::span<const float> values);
    std::vector<float> series_at(const series_link& link) const;
    float extreme_at(value_link element_links::*extreme, int element) const;
    std::vector<float> extremes_of(value_link element_links::*extreme) const;
    void apply_template_table(const std::vector<std::vector<std::string>>& rows);

    fields_ptr fields;
    // Only table properties have a table; its address stays for the
    // property's life.
    // What few properties have, in one block made when first needed: the
    // table, the output links, the text of a text scalar, and the token of
    // a property that is watched (a property's size counts once per
    // property of every item; few are ever watched).
    struct rare_fields {
        std::optional<torvo_table> table;
        // Behind a pointer of its own: most properties with a block (tables)
        // never link output.
        torvo_boxed<output_links> output;
        std::string text;
        torvo_lifetime lifetime;
    };
    // Watching a property makes its block.
    mutable torvo_owned<rare_fields> rare;
    rare_fields& own_rare();
    torvo_table* table_ptr() const { return rare.p && rare.p->table ? &*rare.p->table : nullptr; }
    output_links* output_ptr() const { return rare.p && rare.p->output ? &*rare.p->output : nullptr; }

    torvo_property* related_property = nullptr;
    float scalar = 0.0f;
    float unit_factor = 0.0f;
    int group_index = 0;
    int number_of_elements = 0;
    bool modified = false;
    bool spec_status = false;
    bool disused = false;
};

// The plain reads walked over every property of every item; kept inline.
inline int torvo_property::get_index() const { return fields->index; }
inline int torvo_property::get_group_index() const { return group_index; }
inline char torvo_property::get_property_spec_code() const { return fields->spec_code; }
inline char torvo_property::get_property_spec_inp_fld() const { return fields->spec_inp_fld; }
inline torvo_property_types torvo_property::get_property_type() const { return fields->type; }
inline bool torvo_property::get_spec_status() const { return spec_status; }
inline bool torvo_property::is_con_point_quant() const { return fields->con_point_quant; }
inline int torvo_property::get_species_number() const { return fields->species_number; }
inline bool torvo_property::is_input() const {
    using enum torvo_property_types;
    return fields->type == HIS || fields->type == CIS || fields->type == NIS;
}
inline bool torvo_property::is_output() const {
    using enum torvo_property_types;
    return fields->type == GLOQ || fields->type == HOS || fields->type == COS || fields->type == NOS;
}
inline bool torvo_property::has_table() const {
    return fields->spec_inp_fld == 'S' || fields->spec_inp_fld == 'T' || fields->spec_inp_fld == 'N';
}
