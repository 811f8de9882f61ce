// Bringing a case up to the installation's template: its date stamp against
// the template's.
#include <array>
#include <cctype>
#include <climits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "torvo_case_cells.h"
#include "torvo_helper_functions.h"
#include "torvo_model.h"

namespace {

constexpr int date_time_width = 17;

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
    return torvo_case_cells::texts(file, "TORVO", "Date_time_tvf", 1, date_time_width)[0];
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
