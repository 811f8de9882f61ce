/*
 * Holds what every item of the case shares: key, name, class, position, keywords and messages,
 * with its properties in a linked property map. Rarely filled fields live in an extras block that
 * is read through extras(), which falls back to a static empty block, and written through
 * own_extras(). Changes set the modified flag and call note_changed(), while is_modified() also
 * looks at the input and table flags of the properties. The map keeps properties in slots named by
 * an index that copies share and that is copied before it changes, and it keeps related-property
 * pointers inside the map that owns them after a copy.
 */
#include "torvo_item.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "torvo_helper_functions.h"
#include "torvo_keys.h"
#include "torvo_type_tag.h"

namespace {
// Object name handed to torvo_type_tag in both constructors and kept as _object_name.
constexpr std::string_view item_object_name = "TorvoItem Object";
const std::string action_table = "Action table";

// A text over its limit is refused; the name-like fields repeat the text.
void check_length(const std::string& text, std::size_t limit, const char* what, bool show_text) {
    if (text.size() <= limit)
        return;
    std::string message = std::string(what) + " is longer than " + std::to_string(limit) + " characters";
    if (show_text)
        message += ": " + text;
    throw std::length_error(message);
}

// Refuses a keyword that the item's stored keyword text would not give back
// as it is (the text is read back by split_keywords).
void require_storable_keyword(const torvo_item& item, const std::vector<std::string>& keywords,
                              const std::string& keyword) {
    // A NUL would end the exception's text.
    auto shown = [](std::string text) {
        // Each NUL becomes the two characters backslash and 0, and the search resumes two places
        // on, past the inserted text.
        for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 2))
            text.replace(at, 1, "\\0");
        return text;
    };
    const std::string refused =
        fmt::format("{} cannot take the keyword \"{}\"", item.get_complete_name_spec(), shown(keyword));
    auto holds = [](const std::string& k, char c) { return k.find(c) != std::string::npos; };
    // Between quotes an empty keyword or one ending in a NUL survives, but
    // only while a keyword with a blank stays beside it: bare, the last one
    // loses the NULs with the field's padding.
    if (keyword.empty()) throw std::invalid_argument(item.get_complete_name_spec() + " cannot take an empty keyword");
    if (!holds(keyword, ' ') && keyword.back() == '\0')
        throw std::invalid_argument(refused + ": a keyword without a blank cannot end in a NUL");
    std::vector<std::string> with = keywords;
    with.push_back(keyword);
    using namespace torvo_helper_functions;
    // This is the deciding test: the list with the new keyword is joined, turned into its stored
    // text and split again, and an exact match accepts it. The checks after it only choose the
    // message.
    if (split_keywords(stored_text(join_keywords(with))) == with) return;
    if (keyword.front() == '"') throw std::invalid_argument(refused + ": a keyword cannot begin with a double quote");
    if (holds(keyword, ' ') && holds(keyword, '"'))
        throw std::invalid_argument(refused + ": a keyword with a blank cannot hold a double quote");
    // Blanks put every keyword in quotes, which a double quote inside one ends.
    const char other = holds(keyword, ' ') ? '"' : ' ';
    for (const std::string& k : keywords)
        if (holds(k, other))
            throw std::invalid_argument(fmt::format("{} beside \"{}\": the keywords of an item cannot hold both a "
                                                    "blank and a double quote",
                                                    refused, shown(k)));
    // No named reason applies, so the refusal is general.
    throw std::invalid_argument(refused + ": the case file would not give it back as it is");
}

// Letter of the key text by item type; a value outside the four cases gets 'X'.
char key_letter(torvo_type type) {
    switch (type) {
    case torvo_type::physical: return 'H';
    case torvo_type::control: return 'C';
    case torvo_type::node: return 'N';
    case torvo_type::signal_line: return 'S';
    }
    return 'X';
}
} // namespace

const std::string torvo_item::_object_name{item_object_name};

// An item with its key, name and class; this constructor sets no extras field.
torvo_item::torvo_item(int key, std::string class_name, std::string class_sort_key, std::string name_prefix,
                       std::string name, torvo_type item_type, std::string type_name)
    : type_tag(torvo_type_tag(item_object_name)),
      item_type(item_type),
      name(std::move(name)),
      key(key),
      class_sort_key(std::move(class_sort_key)),
      class_name(std::move(class_name)),
      name_prefix(std::move(name_prefix)),
      type_name(std::move(type_name)) {}

// An item without a key. The default mask and the conversion target go into the extras only when
// they are not empty.
torvo_item::torvo_item(std::string class_sort_key, std::string name_prefix, torvo_type item_type,
                       std::string default_mask, std::string convert2component, std::string type_name)
    : type_tag(torvo_type_tag(item_object_name)),
      item_type(item_type),
      key(torvo_no_key),
      class_sort_key(std::move(class_sort_key)),
      name_prefix(std::move(name_prefix)),
      type_name(std::move(type_name)) {
    if (!default_mask.empty()) own_extras().default_mask = std::move(default_mask);
    if (!convert2component.empty()) own_extras().convert2component = std::move(convert2component);
}

torvo_item::~torvo_item() = default;

// The list is shared by pointer, and items without one read a static empty list.
const std::vector<std::string>& torvo_item::core_quant_list() const {
    static const std::vector<std::string> none;
    return core_quants ? *core_quants : none;
}

// Replaces the pointer, so other holders of the old list keep it unchanged.
void torvo_item::set_core_quants(std::vector<std::string> value) {
    core_quants = std::make_shared<const std::vector<std::string>>(std::move(value));
}

const torvo_item::extra_fields& torvo_item::extras() const {
    static const extra_fields none;
    return extra.p ? *extra.p : none;
}

torvo_type torvo_item::get_item_type() const { return item_type; }

// The length check comes before the assignment, so a refused text leaves the field as it was and
// the item unmarked.
void torvo_item::set_text(std::string& field, std::string value, std::size_t limit, const char* what,
                          bool show_text) {
    check_length(value, limit, what, show_text);
    field = std::move(value);
    set_modified(true);
}

// The length is checked here too, so a refused text throws before own_extras() is ever called.
void torvo_item::set_text(std::string extra_fields::*field, std::string value, std::size_t limit, const char* what,
                          bool show_text) {
    // An empty text needs no block.
    if (value.empty() && !extra.p) {
        set_modified(true);
        return;
    }
    check_length(value, limit, what, show_text);
    set_text(own_extras().*field, std::move(value), limit, what, show_text);
}

// The watcher hears of the rename only after the new name is stored, and not at all when the
// length check throws.
void torvo_item::set_name(std::string value) {
    set_text(name, std::move(value), name_limit, "String", true);
    if (name_watch.watch != nullptr) name_watch.watch->item_renamed(*this);
}

void torvo_item::set_class_name(const std::string& value) { class_name = value; }
// Calls note_changed() without setting the modified flag.
void torvo_item::set_comp_key(int value) {
    key = value;
    note_changed();
}
int torvo_item::get_key() const { return key; }
int torvo_item::get_sequence_number() const { return sequence_number; }
int torvo_item::get_group_index() const { return group_index; }
int torvo_item::get_com_index() const { return com_index; }
int torvo_item::get_oper_index() const { return oper_index; }
bool torvo_item::is_disused() const { return disused; }

// Exact, case-sensitive match against the stored list.
bool torvo_item::has_keyword(std::string keyword) const {
    const std::vector<std::string>& keywords = extras().keywords;
    return std::find(keywords.begin(), keywords.end(), keyword) != keywords.end();
}

// Only the first equal entry is removed. A missing keyword throws before the list is touched.
void torvo_item::remove_keyword(std::string keyword) {
    if (!has_keyword(keyword))
        throw std::invalid_argument(get_complete_name_spec() + " has no keyword " + keyword);
    std::vector<std::string>& keywords = own_extras().keywords;
    keywords.erase(std::find(keywords.begin(), keywords.end(), keyword));
    set_modified(true);
}

void torvo_item::clear_keywords() {
    // The save writes only what is marked.
    if (extras().keywords.empty()) return;
    own_extras().keywords.clear();
    set_modified(true);
}

// The result depends on the item's own flag, the flags of the HIS properties and the table flags
// of every property.
bool torvo_item::is_modified() const {
    if (modified)
        return true;
    // Control and node input values that are not tables do not count.
    return std::any_of(properties.begin(), properties.end(), [](const auto& entry) {
        const torvo_property& p = entry.second;
        return (p.get_property_type() == torvo_property_types::HIS && p.is_modified()) ||
               (p.has_table() && p.get_table().is_modified());
    });
}

bool torvo_item::is_new() const { return is_new_item; }

// Throws when there is no Action table property, rather than answering false.
bool torvo_item::is_action_table_used() const {
    if (!has_action_table())
        throw std::runtime_error("Component has no action table");
    return use_action_table;
}

// An item has an action table exactly when it has a property of that name.
bool torvo_item::has_action_table() const { return properties.count(action_table) != 0; }

// Properties with a series take the same disused state; the others keep theirs.
void torvo_item::set_disused(bool value) {
    disused = value;
    set_modified(true);
    properties.for_each_property([value](torvo_property& property) {
        if (property.has_series()) property.set_disused(value);
    });
}

// Checked against the current list, so the new keyword must survive the round trip beside every
// existing one.
void torvo_item::add_keyword(std::string keyword) {
    require_storable_keyword(*this, extras().keywords, keyword);
    own_extras().keywords.push_back(std::move(keyword));
    set_modified(true);
}

// Appended without the storable check; an empty list leaves the item unmarked.
void torvo_item::add_stored_keywords(std::vector<std::string> stored) {
    if (stored.empty()) return;
    std::vector<std::string>& keywords = own_extras().keywords;
    keywords.insert(keywords.end(), std::make_move_iterator(stored.begin()), std::make_move_iterator(stored.end()));
    set_modified(true);
}

// Only a true flag calls note_changed(); clearing the flag does not.
void torvo_item::set_modified(bool value) {
    modified = value;
    if (value) note_changed();
}

// Clears every property flag and then the item's own, after which is_modified() reports false.
void torvo_item::reset_modified() {
    // A property's own reset also clears its table's flag.
    properties.for_each_property([](torvo_property& property) { property.set_modified(false); });
    modified = false;
}

void torvo_item::set_new(bool value) { is_new_item = value; }

// Same presence check as the getter, so the flag is only ever set on items with an action table.
void torvo_item::set_use_action_table(bool value) {
    if (!has_action_table())
        throw std::runtime_error("Component has no action table");
    use_action_table = value;
    set_modified(true);
}

// The limits are comment 50, user name 24, date 17, model name 24 and reference 120. Only the
// comment and user name show the refused text.
void torvo_item::set_comment(std::string value) {
    set_text(&extra_fields::comment, std::move(value), 50, "Comment", true);
}
void torvo_item::set_user_name(std::string value) {
    set_text(&extra_fields::user_name, std::move(value), 24, "String", true);
}
void torvo_item::set_date_mod(std::string value) {
    set_text(&extra_fields::date_mod, std::move(value), 17, "String", false);
}

// Only physical items take a model name; others throw before the length check.
void torvo_item::set_model_name(std::string value) {
    if (item_type != torvo_type::physical)
        throw std::runtime_error("Only physical components have a model name field");
    set_text(&extra_fields::model_name, std::move(value), 24, "String", false);
}

void torvo_item::set_ref_id(std::string value) {
    set_text(&extra_fields::ref_id, std::move(value), 120, "String", false);
}

void torvo_item::set_material_name(std::string) {
    // Only pipes carry a material; the component class takes that case over.
    throw std::runtime_error(get_complete_name_spec() + " is not a pipe");
}

// Unlike the three indices below, the sequence number marks the item modified.
void torvo_item::set_sequence_number(int value) {
    sequence_number = value;
    set_modified(true);
}

void torvo_item::set_group_index(int value) { group_index = value; }
void torvo_item::set_com_index(int value) { com_index = value; }
void torvo_item::set_oper_index(int value) { oper_index = value; }

// An item without a key gives torvo_no_key_text. Otherwise the letter of its type and the key go
// to torvo_key_text.
std::string torvo_item::get_key_as_string() const {
    if (key == torvo_no_key)
        return torvo_no_key_text;
    return torvo_key_text(key_letter(item_type), key);
}

std::string torvo_item::get_name() const { return name; }
std::string torvo_item::get_name_prefix() const { return name_prefix; }
// Prefix and name joined by one blank: "Pipe" and "P1" give "Pipe P1". This text names the item in
// the thrown errors.
std::string torvo_item::get_complete_name_spec() const { return name_prefix + " " + name; }
std::string torvo_item::get_class_sort_key() const { return class_sort_key; }
// No item has a type of this kind.
std::string torvo_item::get_comp_type() const { return {}; }
std::string torvo_item::get_comment() const { return extras().comment; }
std::string torvo_item::get_user_name() const { return extras().user_name; }
std::string torvo_item::get_date_mod() const { return extras().date_mod; }
std::string torvo_item::get_model_name() const { return extras().model_name; }
std::string torvo_item::get_ref_id() const { return extras().ref_id; }
std::string torvo_item::get_material_name() const { return extras().material_name; }
std::vector<std::string> torvo_item::get_keywords() const { return extras().keywords; }
// Copies the two stored coordinates into a new vector.
std::vector<float> torvo_item::get_position() const { return {position[0], position[1]}; }

// Exactly two values are needed, both finite, so an infinity or a NaN is refused.
void torvo_item::check_position(const std::vector<float>& value) {
    if (value.size() != 2)
        throw std::invalid_argument("A position takes two values (x, y), not " + std::to_string(value.size()));
    if (!std::isfinite(value[0]) || !std::isfinite(value[1]))
        throw std::invalid_argument("Position value is not a number within the float range");
}

void torvo_item::set_position(const std::vector<float>& value) {
    check_position(value);
    position[0] = value[0];
    position[1] = value[1];
    set_modified(true);
}

// Takes the coordinates without the checks of set_position.
void torvo_item::set_stored_position(float x, float y) {
    position[0] = x;
    position[1] = y;
    set_modified(true);
}

std::string torvo_item::get_class_name() const { return class_name; }

bool torvo_item::contains_property(const std::string& description) const {
    return properties.count(description) != 0;
}

torvo_property& torvo_item::get_property(std::string description) {
    torvo_property* property = find_property(description);
    if (property == nullptr)
        throw std::invalid_argument("Property doesn't exist: " + description);
    return *property;
}

// Returns null for a missing description. A found property passes the species check and is
// reported through note_handed_out(), because the caller gets a writable pointer.
torvo_property* torvo_item::find_property(const std::string& description) {
    auto it = properties.find(description);
    if (it == properties.end()) return nullptr;
    check_species(it->second, description);
    note_handed_out();
    return &it->second;
}

const torvo_property& torvo_item::read_existing_property(const std::string& description) const {
    const torvo_property* property = read_property(description);
    if (property == nullptr) throw std::invalid_argument("Property doesn't exist: " + description);
    return *property;
}

// The read-only lookup does the species check but does not call note_handed_out().
const torvo_property* torvo_item::read_property(const std::string& description) const {
    auto it = properties.find(description);
    if (it == properties.end()) return nullptr;
    check_species(it->second, description);
    return &it->second;
}

// Without a species count every property passes. With one, a property whose species number exceeds
// it is refused, for reading and for writing alike.
void torvo_item::check_species(const torvo_property& property, const std::string& description) const {
    if (number_of_species != nullptr && property.get_species_number() > *number_of_species)
        throw std::invalid_argument("Torvo case only has " + std::to_string(*number_of_species) + " " +
                                    description + " is not existing in this case");
}

// Messages go into the extras block in the order they are added.
void torvo_item::add_message(std::string text, char type, float time) {
    own_extras().messages.push_back(torvo_message{std::move(text), type, time});
}

// With no extras block there is nothing to clear.
void torvo_item::clear_messages() {
    if (extra.p) extra.p->messages.clear();
}

// The text, time and type getters walk the same list, so their entries match by position.
std::vector<std::string> torvo_item::get_messages() const {
    std::vector<std::string> texts;
    for (const auto& m : extras().messages)
        texts.push_back(m.text);
    return texts;
}

std::vector<float> torvo_item::get_message_time() const {
    std::vector<float> times;
    for (const auto& m : extras().messages)
        times.push_back(m.time);
    return times;
}

std::vector<char> torvo_item::get_message_type() const {
    std::vector<char> types;
    for (const auto& m : extras().messages)
        types.push_back(m.type);
    return types;
}

std::vector<torvo_message> torvo_item::get_all_messages() const { return extras().messages; }

// Template entries for properties the item lacks are skipped, so no property is added.
void torvo_item::add_data_from_template(torvo_prop_template_map entries) {
    note_changed();
    for (auto& entry : entries)
        if (contains_property(entry.first))
            get_property(entry.first).set_value_from_template(entry);
}

std::string torvo_item::get_default_mask() const { return extras().default_mask; }
void torvo_item::set_default_mask(std::string value) { own_extras().default_mask = std::move(value); }
void torvo_item::set_convert2component(std::string value) { own_extras().convert2component = std::move(value); }
std::string torvo_item::get_type_name() const { return type_name; }
// The hash is the type tag built from the object name in the constructors.
std::uint64_t torvo_item::trv_get_hash_item() const { return type_tag; }

int torvo_item::get_number_of_species() const { return number_of_species != nullptr ? *number_of_species : 0; }

// Keeps the pointer rather than the count, so later changes to the case's count reach the species
// check.
void torvo_item::set_number_of_species(int* count) { number_of_species = count; }

// Copies only the source properties that are filled in or whose table holds data, and only into
// properties this item already has. The action table choice is copied when the source has an
// action table.
void torvo_item::copy_input(torvo_item& source) {
    note_changed();
    if (source.has_action_table())
        use_action_table = source.use_action_table;
    for (const auto& [description, from] : source.properties) {
        // A table read from a case carries no input flag: its values are its input.
        const bool table_values = from.has_table() && from.get_table().has_data();
        if (!from.get_spec_status() && !table_values)
            continue;
        if (auto own = properties.find(description); own != properties.end())
            own->second.copy_data(from);
    }
}

// Outputs are the properties with a series.
int torvo_item::get_number_of_outputs() const {
    return static_cast<int>(std::count_if(properties.begin(), properties.end(),
                                          [](const auto& entry) { return entry.second.has_series(); }));
}

void torvo_item::add_lines_info(torvo_diagram_lines* line) { own_extras().lines.push_back(line); }
std::vector<torvo_diagram_lines*> torvo_item::get_all_line_info() const { return extras().lines; }
// std::erase removes every entry equal to the pointer.
void torvo_item::remove_lines_info(const torvo_diagram_lines* line) {
    if (extra.p) std::erase(extra.p->lines, line);
}

std::string torvo_item::get_convert2component() const { return extras().convert2component; }

// Adds an empty property under a new description and reports a hand-out, as find_property does.
torvo_property& torvo_item::operator[](const std::string& description) {
    note_handed_out();
    return properties.try_emplace(description).first->second;
}

torvo_linked_property_map::const_iterator torvo_item::begin() const { return properties.begin(); }
torvo_linked_property_map::const_iterator torvo_item::end() const { return properties.end(); }
torvo_linked_property_map::const_iterator torvo_item::find(const std::string& description) const {
    return properties.find(description);
}

// Pointers to every property, collected by for_each_property; the call counts as a hand-out.
std::vector<torvo_property*> torvo_item::get_all_properties() {
    note_handed_out();
    std::vector<torvo_property*> all;
    all.reserve(properties.size());
    properties.for_each_property([&all](torvo_property& property) { all.push_back(&property); });
    return all;
}

// ---------------------------------------------------------------- linked property maps

// Slot -> description of one sort's properties, and back. Shared by the maps
// of the sort's items and never changed while shared; an index made from
// another shares its texts, which therefore never move.
struct torvo_linked_property_map::index {
    // The views in slots point at strings owned through descriptions. Each string sits behind its
    // own shared pointer, so copying the index keeps those views valid.
    std::vector<std::shared_ptr<const std::string>> descriptions;
    std::unordered_map<std::string_view, std::size_t> slots;
};

torvo_linked_property_map::torvo_linked_property_map() = default;

torvo_linked_property_map::torvo_linked_property_map(const torvo_property_map& other) { build_from(other); }

torvo_linked_property_map::torvo_linked_property_map(const torvo_linked_property_map& other) { copy_from(other); }

// The generation is not taken from the source; only the contents move.
torvo_linked_property_map::torvo_linked_property_map(torvo_linked_property_map&& other) noexcept
    : keys(std::move(other.keys)), block(std::move(other.block)), extra(std::move(other.extra)) {}

// The new map is built in full before the move, so a throw leaves this one as it was.
torvo_linked_property_map& torvo_linked_property_map::operator=(const torvo_property_map& other) {
    torvo_linked_property_map fresh(other);
    return *this = std::move(fresh);
}

torvo_linked_property_map& torvo_linked_property_map::operator=(const torvo_linked_property_map& other) {
    if (this == &other) return *this;
    torvo_linked_property_map fresh(other);
    return *this = std::move(fresh);
}

torvo_linked_property_map& torvo_linked_property_map::operator=(torvo_property_map&& other) {
    return *this = static_cast<const torvo_property_map&>(other);
}

torvo_linked_property_map& torvo_linked_property_map::operator=(torvo_linked_property_map&& other) noexcept {
    if (this == &other) return *this;
    // The old properties end here, as they would in a map assigned over;
    // the generation is this map's own: the walks that watch it see a change.
    destroy();
    keys = std::move(other.keys);
    block = std::move(other.block);
    extra = std::move(other.extra);
    ++generation;
    return *this;
}

torvo_linked_property_map::~torvo_linked_property_map() = default;

// Drops the properties and the reference to the index, and releases the block's memory too.
void torvo_linked_property_map::destroy() {
    extra.clear();
    block.clear();
    block.shrink_to_fit();
    keys.reset();
}

// Gives slot_count() when the description is not found. A slot that the index knows but this map
// does not hold also counts as not found.
std::size_t torvo_linked_property_map::slot_of(std::string_view description) const {
    if (!keys) return slot_count();
    auto it = keys->slots.find(description);
    return it != keys->slots.end() && it->second < slot_count() ? it->second : slot_count();
}

// Finds a property by its address: in the block by byte offset, confirmed by comparing the entry's
// address, then among the extras one by one. Extra entries are held by unique_ptr, so adding one
// moves no earlier property.
std::size_t torvo_linked_property_map::slot_of(const torvo_property* property) const {
    const auto* first = reinterpret_cast<const char*>(block.data());
    const auto* at = reinterpret_cast<const char*>(property);
    if (!block.empty() && at >= first && at < first + block.size() * sizeof(value_type)) {
        const std::size_t slot = static_cast<std::size_t>(at - first) / sizeof(value_type);
        if (&block[slot].second == property) return slot;
    }
    for (std::size_t i = 0; i < extra.size(); ++i)
        if (&extra[i]->second == property) return block.size() + i;
    return slot_count();
}

torvo_linked_property_map::iterator torvo_linked_property_map::find(std::string_view description) {
    return {this, slot_of(description)};
}

torvo_linked_property_map::const_iterator torvo_linked_property_map::find(std::string_view description) const {
    return {this, slot_of(description)};
}

// Copy on write: an index shared with another map is copied before the new description is added,
// so the other map's slots never change.
const std::string& torvo_linked_property_map::add_slot(const std::string& description) {
    if (!keys)
        keys = std::make_shared<index>();
    else if (keys.use_count() > 1)
        keys = std::make_shared<index>(*keys);
    keys->descriptions.push_back(std::make_shared<const std::string>(description));
    const std::string& added = *keys->descriptions.back();
    keys->slots.emplace(added, keys->descriptions.size() - 1);
    return added;
}

std::pair<torvo_linked_property_map::iterator, bool>
torvo_linked_property_map::try_emplace(const std::string& description) {
    // A new entry goes into extras at the slot that equalled slot_count() before the push. The
    // generation rises so that walks see the change.
    const std::size_t slot = slot_of(description);
    if (slot < slot_count()) return {iterator(this, slot), false};
    extra.push_back(std::make_unique<value_type>(add_slot(description), torvo_property()));
    ++generation;
    return {iterator(this, slot), true};
}

std::pair<torvo_linked_property_map::iterator, bool>
torvo_linked_property_map::insert(std::pair<const std::string, torvo_property>&& entry) {
    // Works like try_emplace but moves the given property in. For an existing description, the map
    // keeps its own property and leaves the given one as it is.
    const std::size_t slot = slot_of(entry.first);
    if (slot < slot_count()) return {iterator(this, slot), false};
    extra.push_back(std::make_unique<value_type>(add_slot(entry.first), std::move(entry.second)));
    ++generation;
    return {iterator(this, slot), true};
}

// Builds the index and the block in the source's order, then relinks the related-property pointers
// by name to this map's own properties.
void torvo_linked_property_map::build_from(const torvo_property_map& other) {
    auto made = std::make_shared<index>();
    made->descriptions.reserve(other.size());
    made->slots.reserve(other.size());
    block.reserve(other.size());
    for (const auto& [description, property] : other) {
        made->descriptions.push_back(std::make_shared<const std::string>(description));
        made->slots.emplace(*made->descriptions.back(), made->descriptions.size() - 1);
        block.emplace_back(*made->descriptions.back(), property);
    }
    keys = std::move(made);
    relink();
}

void torvo_linked_property_map::copy_from(const torvo_linked_property_map& other) {
    // The index is shared with the source. Slots match because the source's block and extras are
    // laid out here in the same order.
    keys = other.keys;
    block.reserve(other.slot_count());
    for (const value_type& from : other.block) block.emplace_back(from.first, from.second);
    for (const auto& from : other.extra) block.emplace_back(from->first, from->second);
    // A link of the source into itself is followed by its position.
    for (value_type& entry : block) {
        torvo_property& property = entry.second;
        const torvo_property* target = property.get_related_property_pointer();
        if (target == nullptr) continue;
        const std::size_t at = other.slot_of(target);
        // A target inside the source's storage maps to the entry at the same slot here. A target
        // outside it is looked up here by the related property name.
        if (at < block.size()) {
            property.set_related_property_pointer(&block[at].second);
        } else if (auto own = find(property.get_related_property_name()); own != end()) {
            property.set_related_property_pointer(&own->second);
        }
    }
}

// Each property whose related property name is found here is pointed at this map's entry; names
// not found leave the pointer as it was.
void torvo_linked_property_map::relink() {
    for (auto& [description, property] : *this) {
        if (!property.has_related_property()) continue;
        auto own = find(property.get_related_property_name());
        if (own != end()) property.set_related_property_pointer(&own->second);
    }
}
