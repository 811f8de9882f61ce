// Bringing a case up to the installation's template: its date stamp against
// the template's, the backups, the new case built beside the case file and
// put in its place once saved, and the successors of obsolete components.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "torvo_atomic_write.h"
#include "torvo_case_cells.h"
#include "torvo_helper_functions.h"
#include "torvo_model.h"

namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 12> months{"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                             "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Up to `count` characters from `from`; a text that does not reach `from`
// is refused with the same text on every standard library.
std::string part_of(const std::string& text, std::size_t from, std::size_t count) {
    if (text.size() < from) throw std::out_of_range("invalid string position");
    return text.substr(from, count);
}

// As a standard string-to-int conversion reads a text: leading white space,
// an optional sign, then the digits up to the first other character.
int to_int(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        throw std::invalid_argument("invalid stoi argument");
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) throw std::out_of_range("stoi argument out of range");
    }
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) throw std::out_of_range("stoi argument out of range");
    return static_cast<int>(value);
}

int month_number(const std::string& text) {
    for (std::size_t m = 0; m < months.size(); ++m)
        if (text == months[m]) return static_cast<int>(m) + 1;
    return 13;
}

std::string stored_date_time(const pelmo_file& file) {
    return torvo_case_cells::texts(file, "TORVO", "Date_time_tvf")[0];
}

}  // namespace

std::vector<int> torvo_model::parse_date_time(const std::string& date_time) {
    const std::string year = date_time.substr(0, 4);
    const int month = month_number(part_of(date_time, 5, 3));
    const std::string day = part_of(date_time, 9, 2);
    const std::string hour = part_of(date_time, 12, 2);
    const std::string minute = part_of(date_time, 15, 2);
    const int y = to_int(year);
    const int d = to_int(day);
    const int h = to_int(hour);
    return {y, month, d, h, to_int(minute)};
}

bool torvo_model::is_older_date(const std::vector<int>& date, const std::vector<int>& than) {
    // The first field that differs decides, from the year down.
    return date < than;
}

bool torvo_model::case_older_than_template() {
    std::string template_path = torvo_helper_functions::find_file_nocase(def->get_def_dir(), "untitled.tvi");
    if (template_path.empty()) template_path = def->get_def_dir() + "untitled.tvi";
    pelmo_file template_file(template_path, true);
    template_file.open('r');
    std::string template_stamp;
    try {
        template_stamp = stored_date_time(template_file);
    } catch (...) {
        template_file.close();
        throw;
    }
    template_file.close();
    return is_older_date(parse_date_time(stored_date_time(case_file)), parse_date_time(template_stamp));
}

std::tuple<bool, bool> torvo_model::check_torvo_version() { return {true, true}; }

// ---------------------------------------------------------------- files of the upgrade

namespace {

// The backup of one file of the case: the case path without ".tvi", the
// suffix, "." and the extension.
std::string backup_name(const std::string& case_path, const std::string& suffix, const std::string& extension) {
    return case_path.substr(0, case_path.size() - 4) + suffix + "." + extension;
}

// Copies the files of the case that exist under the first backup suffix none
// of whose names is taken ("_old_version", then "_old_version_2", ...): an
// earlier backup is never replaced. Returns the names written, the case
// file's first.
template <typename Extensions>
std::vector<std::string> back_up(const std::string& case_path, const Extensions& extensions) {
    std::string suffix = "_old_version";
    for (int n = 2;; ++n) {
        const bool taken = std::any_of(extensions.begin(), extensions.end(), [&](const char* extension) {
            return fs::exists(fs::symlink_status(backup_name(case_path, suffix, extension)));
        });
        if (!taken) break;
        suffix = "_old_version_" + std::to_string(n);
    }
    const std::string stem = case_path.substr(0, case_path.size() - 3);
    std::vector<std::string> written;
    for (const char* extension : extensions) {
        if (!fs::exists(stem + extension)) continue;
        written.push_back(backup_name(case_path, suffix, extension));
        copy_file_exclusively(stem + extension, written.back());
    }
    return written;
}

// A fresh directory beside the case, where the new case is built.
std::string make_work_dir(const std::string& case_path) {
    std::string pattern = side_file_stem(case_path) + ".upgrading-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("Cannot create a directory beside " + case_path + ": " + std::strerror(errno));
    return pattern;
}

// The old value of a global variable or switch in the new one: texts as
// texts, tables column by column, other values as numbers.
void take_value(torvo_property& to, const torvo_property& from) {
    if (to.get_property_spec_inp_fld() == 'S') {
        to.set_scalar(from.get_scalar_str());
    } else if (to.has_table()) {
        torvo_table& table = to.get_table();
        for (const std::string& column : table.get_descriptions())
            table.set_float_column(column, from.get_table().get_float_column(column));
    } else if (to.has_scalar()) {
        to.set_scalar(from.get_scalar_float());
    }
}

// What a diagram shows of a text box, whatever its key.
auto box_content(const diagram_text& box) {
    return std::make_tuple(box.text.color, box.text.font, box.text.font_size, box.text.text, box.text.text_position,
                           box.backgr_color, box.line_thickness, box.top_left.x, box.top_left.y, box.height,
                           box.width);
}

template <typename Boxes>
auto boxes_content(const Boxes& boxes) {
    std::vector<decltype(box_content(std::declval<diagram_text>()))> content;
    for (const auto& [key, box] : boxes) content.push_back(box_content(box));
    std::sort(content.begin(), content.end());
    return content;
}

bool same_line(const torvo_diagram_lines& a, const torvo_diagram_lines& b) {
    return a.from_key == b.from_key && a.to_key == b.to_key && a.x_values == b.x_values && a.y_values == b.y_values &&
           a.color == b.color && a.line_thickness == b.line_thickness;
}

}  // namespace

// What carries no modified flag is compared with the case as read again.
bool torvo_model::differs_from(const torvo_model& saved) const {
    if (unit_group != saved.unit_group || current_units != saved.current_units) return true;
    if (diagram_lines.size() != saved.diagram_lines.size()) return true;
    auto owner_key = [](const torvo_model& model, const std::string& line_key) {
        auto owner = model.line_owner_keys.find(line_key);
        return owner == model.line_owner_keys.end() ? std::string() : owner->second;
    };
    for (const auto& [key, line] : diagram_lines) {
        auto other = saved.diagram_lines.find(key);
        if (other == saved.diagram_lines.end() || !same_line(line, other->second) ||
            owner_key(*this, key) != owner_key(saved, key))
            return true;
    }
    return boxes_content(text_boxes) != boxes_content(saved.text_boxes);
}

void torvo_model::take_over_settings(torvo_model& old) {
    for (auto& [name, variable] : glob_vars) take_value(variable, old.get_property(name));
    for (auto& [name, option] : mode_options) take_value(option, old.get_property(name));
}

void torvo_model::take_over_units(torvo_model& old) {
    namespace cells = torvo_case_cells;
    // The pairs a later switch to the user system reads stay the case's own.
    auto names = cells::texts(old.case_file, "CASE_INFORMATION", "User_unit_descr");
    auto dimensions = cells::texts(old.case_file, "CASE_INFORMATION", "User_unit_dims");
    rewrite_case_file([&] { write_user_units(std::move(names), std::move(dimensions)); });
    unit_group = old.unit_group;
    current_units = old.current_units;
    set_unit_factors();
    // As if the case were read in its own system.
    for (auto& [name, variable] : glob_vars)
        if (unit_factors.count(variable.get_unit_dim())) variable.set_unit_factor(unit_factors, current_units);
}

void torvo_model::take_over_attributes() {
    for (const auto& [source, copy] : copy_map) {
        copy->set_comment(source->get_comment());
        copy->set_user_name(source->get_user_name());
        copy->set_ref_id(source->get_ref_id());
        copy->set_sequence_number(source->get_sequence_number());
        if (copy->get_item_type() == torvo_type::physical) copy->set_model_name(source->get_model_name());
        if (copy->get_item_type() != torvo_type::physical && copy->get_item_type() != torvo_type::control) continue;
        auto& to = static_cast<torvo_component&>(*copy);
        const auto& from = static_cast<const torvo_component&>(*source);
        to.set_angle(from.get_angle_rad());
        to.set_flipped(from.get_is_flipped());
        if (to.is_pipe()) to.set_material_name(from.get_material_name());
    }
}

void torvo_model::take_over_diagram(torvo_model& old) {
    // The new case still holds the lines of the old one by key; a new case
    // numbers its items afresh, so those keys may now name unrelated items.
    for (auto& [key, line] : diagram_lines)
        if (line.item != nullptr) line.item->remove_lines_info(&line);
    diagram_lines.clear();
    line_owner_keys.clear();
    text_boxes.clear();
    for (const auto& [key, box] : old.text_boxes)
        add_text_box(box.text, box.backgr_color, box.line_thickness, box.top_left, box.width, box.height);
    auto copy_of = [this](const torvo_item& item) -> torvo_item* {
        auto copy = copy_map.find(&item);
        return copy == copy_map.end() ? nullptr : copy->second;
    };
    // The key an item of the old case has in this one; a key that names no
    // copied item stays as it is.
    auto copied_key = [&](const std::string& key) {
        const torvo_item* item = nullptr;
        if (auto it = old.phys_comps.find(key); it != old.phys_comps.end()) item = &it->second;
        else if (auto it = old.ctrl_comps.find(key); it != old.ctrl_comps.end()) item = &it->second;
        else if (auto it = old.nodes.find(key); it != old.nodes.end()) item = &it->second;
        else if (auto it = old.sig_lines.find(key); it != old.sig_lines.end()) item = &it->second;
        torvo_item* copy = item != nullptr ? copy_of(*item) : nullptr;
        return copy != nullptr ? copy->get_key_as_string() : key;
    };
    for (const auto& [key, line] : old.diagram_lines) {
        // A line whose owner was not copied has nothing to belong to.
        torvo_item* owner = line.item != nullptr ? copy_of(*line.item) : nullptr;
        if (owner == nullptr) continue;
        add_diagram_line(owner, copied_key(line.from_key), copied_key(line.to_key), line.x_values, line.y_values,
                         line.color, line.line_thickness);
    }
}

void torvo_model::upgrade_model() {
    if (!upgrade_tvi()) save_model_input();
}

bool torvo_model::upgrade_tvi() {
    if (!case_older_than_template()) return false;
    const std::string case_path = case_file.get_filename();
    // The steps open other paths; the case stays under the one its caller gave.
    const std::string given = get_case_path();
    const torvo_case_lock hold = hold_case();
    require_case_unchanged();
    const auto refuse = [&] {
        throw std::runtime_error("The case has changes that are not saved; save it before upgrading: " + case_path);
    };
    if (has_unsaved_changes()) refuse();

    const std::vector<std::string> backups = back_up(case_path, case_extensions);
    // The old case is read from its backup: the case file stays as it is
    // until the new case is complete.
    torvo_model old(backups.at(0), def);
    if (differs_from(old)) {
        // Nothing was lost yet: the backups of this refusal go again.
        for (const std::string& backup : backups) std::remove(backup.c_str());
        refuse();
    }
    if (upgrade_stage_hook) upgrade_stage_hook("opened", old);
    old.upgrade_components();

    const std::string work_dir = make_work_dir(case_path);
    const std::string work_case = work_dir + "/" + fs::path(case_path).filename().string();
    const std::string stem = case_path.substr(0, case_path.size() - 3);
    // The items are numbered afresh: old results and drawings would land on
    // unrelated items. They leave before the new case comes; their backups stay.
    torvo_files_set_aside aside(case_path);
    file_identity built;
    std::error_code ignored;
    try {
        new_torvo_case(work_case);
        // The same case: every item where it was, every line under its name.
        copy_network(old, 0.0f, 0.0f, true);
        take_over_attributes();
        take_over_diagram(old);
        re_calculate_hcs();
        take_over_settings(old);
        take_over_units(old);
        if (upgrade_stage_hook) upgrade_stage_hook("copied", old);
        save_model_input();
        if (upgrade_stage_hook) upgrade_stage_hook("saved", old);
        close();
        // A rename keeps what tells the file apart.
        built = identity_of(work_case);
        aside.move_output();
        for (const char* extension : case_extensions)
            if (std::string(extension) != "tvi" && std::string(extension) != "tvo") aside.move(stem + extension);
        if (upgrade_stage_hook) upgrade_stage_hook("set aside", old);
        replace_file(work_case, case_path);
    } catch (...) {
        // The case file is as it was; the model reads it again.
        aside.put_back();
        try {
            close();
        } catch (...) {
        }
        fs::remove_all(work_dir, ignored);
        try {
            initialize(case_path, false);
        } catch (...) {
        }
        remember_case_path(given);
        throw;
    }
    case_identity = built;
    if (upgrade_stage_hook) upgrade_stage_hook("replaced", old);
    aside.remove();
    fs::remove_all(work_dir, ignored);
    // Its sources go with the old model.
    copy_map.clear();
    case_file = pelmo_file(case_path, true);
    case_file.open();
    output_file = pelmo_file(stem + "tvo", true);
    remember_case_path(given);
    return true;
}

// ---------------------------------------------------------------- obsolete components

namespace {

bool is_obsolete(const torvo_item& item) {
    const std::string mask = item.get_default_mask();
    return !mask.empty() && mask[0] == 'X';
}

// A line drawn for a signal line, kept while the line is made again.
struct kept_drawing {
    std::string from_key;
    std::string to_key;
    std::vector<float> x_values;
    std::vector<float> y_values;
    int color;
    int line_thickness;
};

// A signal line of an obsolete component: the component at its other end
// and what the line made again takes over.
struct kept_line {
    torvo_component* other;
    int other_point;
    std::string name;
    std::vector<std::string> keywords;
    bool disused;
    std::vector<kept_drawing> drawings;
};

// The obsolete component's input in its successor's property of the same
// description; an input the old one lacks leaves the template's value.
void take_input(torvo_property& to, torvo_property& from) {
    if (!to.has_table()) {
        if (!from.get_spec_status()) return;
        if (to.get_property_spec_inp_fld() == 'C')
            to.set_scalar(from.get_scalar_str());
        else if (to.has_scalar())
            to.set_scalar(from.get_scalar_float());
        return;
    }
    torvo_table& table = to.get_table();
    const torvo_table& old_table = from.get_table();
    for (const std::string& column : old_table.get_descriptions()) {
        if (!table.has_description(column)) continue;
        if (old_table.is_string_column(column))
            table.set_string_column(column, old_table.get_string_column(column));
        else
            table.set_float_column(column, old_table.get_float_column(column));
    }
}

void take_attributes(torvo_component& to, torvo_component& from) {
    to.set_angle(from.get_angle_rad());
    to.set_comment(from.get_comment());
    to.add_stored_keywords(from.get_keywords());
    to.set_sequence_number(from.get_sequence_number());
    to.set_model_name(from.get_model_name());
    if (to.is_pipe()) to.set_material_name(from.get_material_name());
    to.set_ref_id(from.get_ref_id());
    to.set_disused(from.is_disused());
    if (to.has_action_table()) to.set_use_action_table(from.has_action_table() && from.is_action_table_used());
}

}  // namespace

void torvo_model::upgrade_components() {
    const std::vector<std::string> names = get_all_components_str();
    // Every obsolete component is checked before the first one is replaced.
    for (const std::string& name : names) {
        torvo_component& old = get_component(name);
        if (!is_obsolete(old)) continue;
        const std::string successor = old.get_convert2component();
        // A control class has no type name of a physical sort: refused here.
        def->get_phys_type_name(successor);
        const int points = def->get_component_template(successor).get_number_of_connnect_points();
        if (points != old.get_number_of_connnect_points())
            throw std::runtime_error(fmt::format(
                "{} of the obsolete sort {} cannot be upgraded: its successor {} has {} connection points, not {}",
                name, old.get_class_sort_key(), successor, points, old.get_number_of_connnect_points()));
    }

    for (const std::string& name : names) {
        torvo_component& old = get_component(name);
        if (!is_obsolete(old)) continue;
        torvo_component& fresh =
            add_component(def->get_phys_type_name(old.get_convert2component()), old.get_position());
        for (torvo_property* property : fresh.get_all_properties())
            if (old.contains_property(property->get_description()))
                take_input(*property, old.get_property(property->get_description()));
        take_attributes(fresh, old);

        // The connections are kept and cut; the lines go with their drawings.
        const int n = old.get_number_of_connnect_points();
        std::vector<torvo_node*> held(n + 1, nullptr);
        std::vector<std::vector<kept_line>> sensing(n + 2);
        auto keep = [&](int point, bool input) {
            std::vector<kept_line> kept;
            if (!old.is_sigline_connected(point, input)) return kept;
            for (torvo_sig_line* line : old.get_connected_sigline(point, input)) {
                kept_line k{input ? line->get_output_component() : line->get_input_component(),
                            input ? line->get_output_connection_point() : line->get_input_connection_point(),
                            line->get_name(), line->get_keywords(), line->is_disused(), {}};
                for (const torvo_diagram_lines* drawn : line->get_all_line_info())
                    k.drawings.push_back({drawn->from_key, drawn->to_key, drawn->x_values, drawn->y_values,
                                          drawn->color, drawn->line_thickness});
                kept.push_back(std::move(k));
                delete_sig_line(*line);
            }
            return kept;
        };
        for (int point = 1; point <= n; ++point) {
            if (old.is_node_connected(point)) held[point] = &old.get_connected_node(point);
            sensing[point] = keep(point, false);
        }
        sensing[n + 1] = keep(n + 1, false);
        const std::vector<kept_line> controls = keep(n + 1, true);

        const std::string old_name = old.get_name();
        const int old_key = old.get_key();
        const std::string old_key_text = old.get_key_as_string();
        delete_component(old);

        // The successor takes the old name and key.
        unindex_item(fresh);
        fresh.set_name(old_name);
        const std::string fresh_key_text = fresh.get_key_as_string();
        fresh.set_comp_key(old_key);
        phys_comps.erase(old_key_text);
        auto entry = phys_comps.extract(fresh_key_text);
        entry.key() = old_key_text;
        torvo_component& comp = phys_comps.insert(std::move(entry)).position->second;
        index_item(comp);

        auto remake = [&](torvo_item& made, const kept_line& k) {
            if (made.get_item_type() != torvo_type::signal_line) return;
            auto& line = static_cast<torvo_sig_line&>(made);
            // The old line is gone: its name is free unless the case held it twice.
            if (!check_name(line.get_name_prefix() + " " + k.name, line.get_key_as_string())) rename_item(line, k.name);
            line.set_disused(k.disused);
            line.add_stored_keywords(k.keywords);
            for (const kept_drawing& d : k.drawings)
                add_diagram_line(&line, d.from_key, d.to_key, d.x_values, d.y_values, d.color, d.line_thickness);
        };
        for (int point = 1; point <= n; ++point) {
            if (held[point] != nullptr) connect(comp, point, *held[point]);
            for (const kept_line& k : sensing[point]) remake(connect(comp, point, *k.other, k.other_point), k);
        }
        for (const kept_line& k : sensing[n + 1]) remake(connect(comp, n + 1, *k.other, k.other_point), k);
        for (const kept_line& k : controls) remake(connect(*k.other, k.other_point, comp, n + 1), k);
    }
}
