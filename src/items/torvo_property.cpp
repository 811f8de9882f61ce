/*
 * Holds one property of an item. Fields that follow from the definition sit in a block that
 * several properties can share, and own_fields copies that block before any change. Per-object
 * state is kept directly: the scalar, spec_status, modified and the unit factor. Rarely needed
 * parts sit behind rare: the text value, the table and the lifetime token. Scalar setters run
 * check_input_value, check_value_kind and check_choice_range in different combinations for user
 * input, stored values and values read from a case, then store_scalar marks the value as given and
 * changed. Visibility and shown list entries come from bits of view_list_mask compared with the
 * choice of the related property. Unit factors are looked up by dimension and selected unit,
 * optionally memoised per shared block.
 */
#include "torvo_property.h"

#include <cmath>
#include <cstddef>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "torvo_type_tag.h"

namespace {
constexpr std::string_view property_object_name = "TorvoProperty Object";
// The value that means "no value" for defaults; a default equal to it leaves a non-choice property
// without input.
constexpr float no_default = -999.0f;
// Bits of a view-list mask: one per choice position 1 to 32.
constexpr int mask_bits = 32;

// Bit 0 stands for choice 1. Bits outside 0 to 31 are false, so the shift never exceeds the width.
// Mask 5 (binary 101) has bits 0 and 2, that is choices 1 and 3.
bool mask_has_bit(int mask, int bit) {
    return bit >= 0 && bit < mask_bits && ((static_cast<unsigned>(mask) >> bit) & 1u) != 0;
}

// A template value that is not a number is reported on standard output and
// skipped; a number out of the float range ends the caller's work.
std::optional<float> template_number(const std::string& text) {
    try {
        // stof reads a leading number and ignores what follows, so "3abc" gives 3 and only text
        // without a leading number is skipped.
        return std::stof(text);
    } catch (const std::invalid_argument& e) {
        std::cout << e.what();
        return std::nullopt;
    }
}

// A refused value as it was given: a whole number in full, a fraction as
// short as it reads back.
std::string shown_value(float value) {
    const double exact = value;
    // 3.0f prints as "3"; 2.5f fails the test and prints as "2.5".
    if (std::trunc(exact) == exact) return fmt::format("{:.0f}", exact);
    return fmt::format("{}", value);
}
} // namespace

const std::string torvo_property::_object_name{property_object_name};

// For a choice field ('C') a nonzero default counts as given; for others any default but -999
// does. A choice default 0 is not given, and a number default 0 is.
torvo_property::torvo_property(int index, std::string description, char spec_code, char spec_inp_fld,
                               std::string tvo_postfix, std::string unit_dim, torvo_property_types type,
                               std::string short_quant_name, float default_input_value, float min_input_value,
                               float max_input_value, std::string list_dependency, int view_list_mask,
                               char input_type_code, int view_mask)
    : fields(new shared_fields{std::move(description), std::move(tvo_postfix), std::move(unit_dim),
                               std::move(short_quant_name), std::move(list_dependency), {}, type, index, spec_code,
                               spec_inp_fld, input_type_code, default_input_value, min_input_value, max_input_value,
                               view_list_mask, view_mask, 0, 0, 0, true, false, {}}),
      scalar(default_input_value),
      spec_status(spec_inp_fld == 'C' ? default_input_value != 0.0f : default_input_value != no_default) {
    // A property that is a table gets its table, named by the description, from the start.
    ensure_table();
}

torvo_property::fields_ptr torvo_property::placeholder_fields() {
    // Made once and shared by every default-constructed property, so those never allocate a field
    // block of their own.
    static const fields_ptr placeholder = [] {
        fields_ptr f(new shared_fields);
        f->description = "not available";
        f->tvo_postfix = "-";
        f->unit_dim = ".";
        return f;
    }();
    return placeholder;
}

torvo_property::torvo_property() : fields(placeholder_fields()), scalar(no_default) {}

torvo_property::shared_fields& torvo_property::own_fields() {
    // The block is cloned while others hold it, so the change stays with this property and the
    // others keep their values.
    if (fields.shared()) fields = fields_ptr(new shared_fields(*fields));
    return *fields;
}

void torvo_property::ensure_table() {
    // A table is made only when the property is a table and none exists yet, so repeated calls
    // keep the existing table and its data.
    if (!table_ptr() && has_table())
        own_rare().table.emplace(fields->description);
}

torvo_property::rare_fields& torvo_property::own_rare() {
    if (!rare.p) rare.p = std::make_unique<rare_fields>();
    return *rare.p;
}

std::weak_ptr<const void> torvo_property::watch_lifetime() const {
    // This is a const method that fills in rare, so the token can be handed out from a const
    // property.
    if (!rare.p) rare.p = std::make_unique<rare_fields>();
    return rare.p->lifetime.watch();
}

std::string torvo_property::get_description() const { return fields->description; }
bool torvo_property::is_named(std::string_view description) const { return fields->description == description; }
int torvo_property::get_hos_index() const { return fields->hos_index; }
std::string torvo_property::get_tvo_postfix() const { return fields->tvo_postfix; }
std::string torvo_property::get_unit_dim() const { return fields->unit_dim; }
float torvo_property::get_unit_factor() const { return unit_factor; }
float torvo_property::get_default_input_value() const { return fields->default_input_value; }
float torvo_property::get_min_input_value() const { return fields->min_input_value; }
float torvo_property::get_max_input_value() const { return fields->max_input_value; }
int torvo_property::get_number_of_elements() const { return number_of_elements; }
std::string torvo_property::get_short_quant_name() const { return fields->short_quant_name; }
std::string torvo_property::get_list_dependency() const { return fields->list_dependency; }
char torvo_property::get_input_type_code() const { return fields->input_type_code; }
int torvo_property::get_view_mask() const { return fields->view_mask; }
bool torvo_property::is_disused() const { return disused; }
int torvo_property::get_connection_point() const { return fields->connection_point; }
std::vector<std::string> torvo_property::get_list() const { return fields->list; }
bool torvo_property::is_whole_number() const { return fields->whole_number; }
std::uint64_t torvo_property::trv_get_hash() const {
    // Computed once; every property returns the same tag.
    static const std::uint64_t tag = torvo_type_tag(property_object_name);
    return tag;
}

// A shared field is copied only when it really changes.
void torvo_property::set_description(std::string value) {
    if (value != fields->description) own_fields().description = std::move(value);
}
void torvo_property::set_index(int value) {
    if (value != fields->index) own_fields().index = value;
}
void torvo_property::set_group_index(int value) { group_index = value; }
void torvo_property::set_hos_index(int value) {
    if (value != fields->hos_index) own_fields().hos_index = value;
}
void torvo_property::set_property_spec_inp_fld(char value) {
    if (value != fields->spec_inp_fld) own_fields().spec_inp_fld = value;
    // A new spec input field can turn the property into a table, so the table is made here if
    // needed.
    ensure_table();
}
void torvo_property::set_tvo_postfix(std::string value) {
    if (value != fields->tvo_postfix) own_fields().tvo_postfix = std::move(value);
}
void torvo_property::set_unit_dim(std::string value) {
    if (value != fields->unit_dim) own_fields().unit_dim = std::move(value);
}
void torvo_property::set_unit_factor(float value) { unit_factor = value; }
void torvo_property::set_spec_status(bool value) { spec_status = value; }
void torvo_property::set_con_point_quant(bool value) {
    if (value != fields->con_point_quant) own_fields().con_point_quant = value;
}
void torvo_property::set_disused(bool value) { disused = value; }
void torvo_property::set_species_number(int value) {
    if (value != fields->species_number) own_fields().species_number = value;
}
void torvo_property::set_connection_point(int value) {
    if (value != fields->connection_point) own_fields().connection_point = value;
}
void torvo_property::set_list(std::vector<std::string> value) {
    if (value != fields->list) own_fields().list = std::move(value);
}
void torvo_property::set_whole_number(bool value) {
    if (value != fields->whole_number) own_fields().whole_number = value;
}

bool torvo_property::has_series() const { return is_output(); }

bool torvo_property::is_output_value() const {
    using enum torvo_property_types;
    return fields->type == HOV || fields->type == COV || fields->type == NOV || fields->type == GLOV;
}

bool torvo_property::is_calculated() const { return fields->type == torvo_property_types::HCS; }
bool torvo_property::is_glo_quant() const { return fields->type == torvo_property_types::GLOQ; }

bool torvo_property::has_scalar() const {
    using enum torvo_property_types;
    const bool kind = fields->type == HIS || fields->type == HOV || fields->type == CIS || fields->type == COV || fields->type == NIS || fields->type == NOV ||
                      fields->type == GLOV || fields->type == MAO;
    // A property that is a table never has a scalar, even when its type is one of the scalar
    // kinds.
    return kind && !has_table();
}

bool torvo_property::has_string() const { return fields->spec_inp_fld == 'C'; }
bool torvo_property::has_related_property() const { return related_property != nullptr; }

float torvo_property::get_scalar_float() const {
    // Throws until a value was stored or the default counted as given at construction.
    if (!spec_status)
        throw std::runtime_error(fields->description + " has no input yet");
    return scalar;
}

std::string torvo_property::get_scalar_str() const {
    // A text is returned only for 'S' fields with input. Otherwise a choice above 0 of a non-empty
    // list is returned as its entry.
    if (spec_status && fields->spec_inp_fld == 'S')
        return rare.p ? rare.p->text : std::string();
    if (!fields->list.empty() && scalar > 0.0f)
        return get_selected_item();
    throw std::runtime_error(fields->description + " has no input yet");
}

std::string torvo_property::get_selected_item() const {
    // 0 is no choice.
    if (scalar == 0.0f)
        return "";
    // The scalar is a 1-based position: 2.7 gives index 1, the second entry.
    const float position = std::trunc(scalar - 1.0f);
    // Written as "not inside" so that a NaN yields no entry either.
    if (!(position >= 0.0f && position < static_cast<float>(fields->list.size())))
        return "";
    return fields->list[static_cast<std::size_t>(position)];
}

std::string torvo_property::get_list_item(int position) const {
    // Positions are 1-based: 1 gives list[0], while 0 or anything past the end gives "".
    if (position < 1 || static_cast<std::size_t>(position) > fields->list.size())
        return "";
    return fields->list[static_cast<std::size_t>(position) - 1];
}

void torvo_property::check_choice_range(float value) const {
    // Only the upper bound is checked here. With an empty list any choice above 0 throws.
    if (fields->spec_inp_fld == 'C' && value > static_cast<float>(fields->list.size()))
        throw std::runtime_error("Value greater than number of items in dropdown list");
}

void torvo_property::store_scalar(float value) {
    scalar = value;
    spec_status = true;
    modified = true;
}

void torvo_property::check_input_value(float value) const {
    // Inputs and global variables reach the solver and the case file; a
    // value beyond the float range arrives here as an infinity. Calculated
    // results keep what the calculation gave.
    if ((is_input() || fields->type == torvo_property_types::GLOV) && !std::isfinite(value))
        throw std::runtime_error(fields->description + " value is not a number within the float range");
    // The default (-999 for "no value") may always be set back.
    if (is_input() && value < fields->min_input_value && value != fields->default_input_value)
        throw std::runtime_error(fields->description + " value below minimum value");
}

// What the file and the solver can hold of a switch, a choice or a whole
// number; anything else would be saved or run as some other value.
void torvo_property::check_value_kind(float value) const {
    const std::string& description = fields->description;
    if (fields->type == torvo_property_types::MAO) {
        if (value != 0.0f && value != 1.0f)
            throw std::runtime_error(
                fmt::format("{} takes 0 (off) or 1 (on), not {}", description, shown_value(value)));
        return;
    }
    if (fields->spec_inp_fld == 'C') {
        // A whole position of the list; 0 is no choice. A fraction was saved
        // as one position and shown or run as another.
        const bool position = value == 0.0f || (value >= 1.0f && std::trunc(value) == value) ||
                              value == fields->default_input_value;
        // Whole positions, 0 and the default (such as -999) pass here. With three entries, 2.5
        // throws, while 4 passes here and is left to check_choice_range.
        if (position) return;
        if (fields->list.empty())
            throw std::runtime_error(
                fmt::format("{} takes a choice from 1 on, or 0 for none, not {}", description, shown_value(value)));
        throw std::runtime_error(fmt::format("{} takes a choice from 1 to {}, or 0 for none, not {}", description,
                                             fields->list.size(), shown_value(value)));
    }
    // The float is widened to double exactly. 3.5 is refused, and 3e9 is refused as beyond the int
    // range.
    if (fields->whole_number || fields->spec_inp_fld == 'I') {
        using limits = std::numeric_limits<int>;
        const double whole = value;
        if (!(std::trunc(whole) == whole && whole >= limits::min() && whole <= limits::max()))
            throw std::runtime_error(fmt::format("{} takes a whole number from {} to {}, not {}", description,
                                                 limits::min(), limits::max(), shown_value(value)));
    }
}

// User input: every check, including the choice range even when the list is empty.
void torvo_property::set_scalar(float value) {
    check_input_value(value);
    check_value_kind(value);
    check_choice_range(value);
    store_scalar(value);
}

void torvo_property::set_stored_scalar(float value) {
    check_input_value(value);
    check_value_kind(value);
    // The range is checked only once a list exists, so a choice stored before its list is kept.
    if (!fields->list.empty()) check_choice_range(value);
    store_scalar(value);
}

void torvo_property::set_read_scalar(float value, bool list_may_follow) {
    // The kind check is skipped, so a fraction read from a case stays. The range is checked when a
    // list is present or none is expected to follow.
    check_input_value(value);
    if (!list_may_follow || !fields->list.empty()) check_choice_range(value);
    store_scalar(value);
}

void torvo_property::set_scalar(std::string text) {
    // Only choices and texts of inputs and global variables keep a text;
    // anything else would drop it without a word.
    const bool keeps_text = (is_input() || fields->type == torvo_property_types::GLOV) &&
                            (fields->spec_inp_fld == 'C' || fields->spec_inp_fld == 'S');
    if (!keeps_text) {
        if (has_table())
            throw std::invalid_argument(fields->description + " is a table: its columns take the values, not the text \"" +
                                        text + "\"");
        throw std::invalid_argument(fields->description + " takes a number, not the text \"" + text + "\"");
    }
    if (fields->spec_inp_fld == 'C') {
        for (std::size_t i = 0; i < fields->list.size(); ++i) {
            if (fields->list[i] == text) {
                // Entry i is stored as position i + 1: the first entry becomes 1.
                store_scalar(static_cast<float>(i + 1));
                return;
            }
        }
        // The stored choice stays as it was.
        throw std::runtime_error("Value " + text + "not in dropdown list");
    }
    if (fields->spec_inp_fld == 'S') {
        // The text is kept in the rare fields; the scalar keeps its value.
        own_rare().text = std::move(text);
        spec_status = true;
        modified = true;
    }
}

void torvo_property::set_modified(bool value) {
    modified = value;
    // is_modified ORs this flag with the table's, so clearing has to reach both for it to read
    // false.
    if (has_table())
        table_ptr()->set_modified(value);
}

bool torvo_property::is_modified() const { return modified || (table_ptr() && table_ptr()->is_modified()); }

torvo_table& torvo_property::get_table() {
    // Goes through the const form, so both share the "is not a table" check.
    return const_cast<torvo_table&>(std::as_const(*this).get_table());
}

const torvo_table& torvo_property::get_table() const {
    if (!has_table())
        throw std::runtime_error(fields->description + " is not a table");
    return *table_ptr();
}

void torvo_property::copy_data(torvo_property source) {
    // The list is copied first, so the range check of the copied choice sees the source's entries.
    set_list(source.fields->list);
    if (source.has_scalar()) {
        // The copy holds what its source holds, as a case's reader takes it:
        // a fraction an earlier build let a choice take stays as it was.
        set_read_scalar(source.get_scalar_float(), true);
    } else if (source.fields->spec_inp_fld == 'C') {
        set_scalar(source.get_scalar_float());
        // The text picks the position again by entry name from the list just copied.
        set_scalar(source.get_scalar_str());
    } else if (source.has_table()) {
        get_table().copy_table(source.get_table());
    }
}

void torvo_property::apply_template_table(const std::vector<std::vector<std::string>>& rows) {
    torvo_table& own = get_table();
    // The first row names the columns; the caller passes only non-empty rows. Columns the table
    // does not have are skipped.
    const std::size_t column_count = rows.front().size();
    // A cell without a number repeats the value converted last, so that every
    // column keeps one value per row; before any conversion that is 0.
    float last = 0.0f;
    // last carries over from one column to the next, so a column whose first cells are not numbers
    // starts with the previous column's final value.
    for (std::size_t k = 0; k < column_count; ++k) {
        const std::string& column = rows.front()[k];
        if (!own.has_description(column))
            continue;
        // A row shorter than the header yields an empty cell: an empty string in a text column,
        // and the last number in a number column.
        auto cell = [&rows, k](std::size_t row) { return k < rows[row].size() ? rows[row][k] : std::string(); };
        if (own.is_string_column(column)) {
            std::vector<std::string> values;
            for (std::size_t r = 1; r < rows.size(); ++r)
                values.push_back(cell(r));
            own.set_string_column(column, std::move(values));
            continue;
        }
        std::vector<float> values;
        for (std::size_t r = 1; r < rows.size(); ++r) {
            if (auto number = template_number(cell(r)))
                last = *number;
            values.push_back(last);
        }
        own.set_float_column(column, std::move(values));
    }
}

void torvo_property::set_value_from_template(std::pair<const std::string, torvo_prop_template> entry) {
    const torvo_prop_template& value = entry.second;
    if (has_table()) {
        if (!value.table.empty())
            apply_template_table(value.table);
        return;
    }
    // An empty value text leaves the property as it is.
    if (value.value.empty())
        return;
    if (fields->spec_inp_fld == 'C') {
        // A choice template names the entry; a name not in the list throws and keeps the old
        // choice.
        set_scalar(value.value);
        return;
    }
    if (auto number = template_number(value.value))
        set_scalar(*number);
}

void torvo_property::set_related_property_pointer(torvo_property* property) {
    related_property = property;
    // The table is given the same related property.
    if (has_table())
        table_ptr()->set_related_property(property);
}

const torvo_property& torvo_property::related() const {
    if (related_property == nullptr)
        throw std::runtime_error(fields->description + " has no related property");
    return *related_property;
}

std::string torvo_property::get_related_property_name() const { return related().fields->description; }

std::vector<int> torvo_property::get_view_list_numbers() const {
    // Mask 6 (binary 110) gives {2, 3}.
    std::vector<int> numbers;
    for (int bit = 0; bit < mask_bits; ++bit)
        if (mask_has_bit(fields->view_list_mask, bit))
            numbers.push_back(bit + 1);
    return numbers;
}

std::vector<std::string> torvo_property::get_depended_items() const {
    // With mask 6 and entries {a, b, c, d}, the result is {b, c}.
    const std::vector<std::string>& entries = related().fields->list;
    std::vector<std::string> shown;
    // The mask has bits for the first 32 entries only.
    for (std::size_t i = 0; i < entries.size() && i < mask_bits; ++i)
        if (mask_has_bit(fields->view_list_mask, static_cast<int>(i)))
            shown.push_back(entries[i]);
    return shown;
}

bool torvo_property::is_visible() const {
    // Throws when the related property has no related property set or no input.
    const float choice = related().get_scalar_float();
    // Choices outside 1..32 have no bit in the mask.
    if (!(choice >= 1.0f && choice < static_cast<float>(mask_bits + 1)))
        return false;
    // The cast truncates: a choice of 2.9 tests bit 1, like 2.
    return mask_has_bit(fields->view_list_mask, static_cast<int>(choice) - 1);
}

void torvo_property::set_unit_factor(const torvo_unit_factors& factors, const torvo_unit_selection& selected) {
    auto unit = selected.find(fields->unit_dim);
    // A dimension without a selected unit keeps factor 1, while a selected unit missing from the
    // factor table gives 0.
    if (unit == selected.end()) {
        unit_factor = 1.0f;
        return;
    }
    unit_factor = 0.0f;
    if (auto dimension = factors.find(fields->unit_dim); dimension != factors.end())
        if (auto factor = dimension->second.find(unit->second); factor != dimension->second.end())
            unit_factor = factor->second;
}

void torvo_property::set_unit_factor(const torvo_unit_factors& factors, const torvo_unit_selection& selected,
                                     torvo_unit_memo& memo) {
    // Keyed by the address of the shared block, so properties sharing one block compute their
    // factor once. A property that copied its block gets its own entry.
    auto [known, added] = memo.try_emplace(fields.get(), 0.0f);
    if (added) {
        set_unit_factor(factors, selected);
        known->second = unit_factor;
    }
    unit_factor = known->second;
}

void torvo_property::settype() {
    static const char* const postfixes[] = {"HIS", "HCS", "HOS", "HOV", "CIS", "COS",
                                            "COV", "NIS", "NOS", "NOV", "GLOV", "MAO"};
    torvo_property_types found = torvo_property_types::GLOQ;
    // The name at position i gives the enum value i + 1 ("HOV", position 3, gives 4); a postfix
    // not in the list gives GLOQ.
    for (int i = 0; i < 12; ++i) {
        if (fields->tvo_postfix == postfixes[i]) {
            found = static_cast<torvo_property_types>(i + 1);
            break;
        }
    }
    if (found != fields->type) own_fields().type = found;
}
