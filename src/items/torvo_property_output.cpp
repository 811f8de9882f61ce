#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "torvo_property.h"

namespace {
const char* const not_loaded = "Data is not loaded yet, please load data first";
const char* const extreme_not_loaded = "Data not loaded";
const char* const no_such_element = "Element not within total number of elements";
} // namespace

void torvo_property::set_number_of_elements(int count) {
    if (count < 0)
        throw std::invalid_argument(description + " cannot have " + std::to_string(count) + " elements");
    const auto slots = static_cast<std::size_t>(count) + 1;
    number_of_elements = count;
    series_elements.resize(slots);
    extr_min.resize(slots);
    extr_max.resize(slots);
    extr_tmin.resize(slots);
    extr_tmax.resize(slots);
}

void torvo_property::set_series_by_ref(torvo_series_ptr values) {
    if (!has_series())
        throw std::runtime_error(description + " property has no series");
    series = values;
}

void torvo_property::set_series_pipe_by_ref(int element, torvo_series_ptr values) {
    if (!has_series())
        throw std::runtime_error(description + " property has no series");
    if (number_of_elements <= 0)
        throw std::runtime_error(description + " is not from a pipe");
    if (element < 0 || element > number_of_elements)
        throw std::runtime_error(description + " has only " + std::to_string(number_of_elements) + " element");
    series_elements[static_cast<std::size_t>(element)] = values;
}

void torvo_property::set_extremes(int element, torvo_value_ptr min, torvo_value_ptr max, torvo_value_ptr time_of_min,
                                  torvo_value_ptr time_of_max) {
    if (element < 0 || element > number_of_elements)
        throw std::runtime_error(no_such_element);
    const auto slot = static_cast<std::size_t>(element);
    extr_min[slot] = min;
    extr_max[slot] = max;
    extr_tmin[slot] = time_of_min;
    extr_tmax[slot] = time_of_max;
}

void torvo_property::set_extremes(torvo_value_ptr min, torvo_value_ptr max, torvo_value_ptr time_of_min,
                                  torvo_value_ptr time_of_max) {
    set_extremes(0, std::move(min), std::move(max), std::move(time_of_min), std::move(time_of_max));
}

void torvo_property::set_scalar_by_ref(const float& value) {
    // Unlike set_scalar, the default is no exemption here.
    if (is_input_kind() && value < min_input_value)
        throw std::runtime_error("Value below minimum value");
    check_choice_range(value);
    store_scalar(value);
}

void torvo_property::check_in_use() const {
    if (disused)
        throw std::runtime_error("Component is disused");
}

void torvo_property::check_element(int element) const {
    if (element < 0 || element > number_of_elements)
        throw std::runtime_error(no_such_element);
}

std::vector<float> torvo_property::series_at(const series_link& link) const {
    const torvo_series_ptr values = link.lock();
    if (!values)
        throw std::runtime_error(not_loaded);
    return *values;
}

float torvo_property::extreme_at(const std::vector<value_link>& extremes, int element) const {
    check_in_use();
    check_element(element);
    const torvo_value_ptr value = extremes[static_cast<std::size_t>(element)].lock();
    if (!value)
        throw std::runtime_error(extreme_not_loaded);
    return *value;
}

std::vector<float> torvo_property::extremes_of(const std::vector<value_link>& extremes) const {
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(number_of_elements) + 1);
    for (int element = 0; element <= number_of_elements; ++element)
        values.push_back(extreme_at(extremes, element));
    return values;
}

std::vector<float> torvo_property::get_series() const {
    check_in_use();
    return series_at(series);
}

std::vector<float> torvo_property::get_series(int element) const {
    check_in_use();
    check_element(element);
    return series_at(series_elements[static_cast<std::size_t>(element)]);
}

std::vector<std::vector<float>> torvo_property::get_series_pipe() const {
    check_in_use();
    if (number_of_elements == 0)
        throw std::runtime_error(description + " does not belong to a pipe");
    std::vector<std::vector<float>> all;
    all.reserve(static_cast<std::size_t>(number_of_elements) + 1);
    for (int element = 0; element <= number_of_elements; ++element)
        all.push_back(series_at(series_elements[static_cast<std::size_t>(element)]));
    return all;
}

float torvo_property::get_extr_min() const { return get_extr_min(0); }
float torvo_property::get_extr_max() const { return get_extr_max(0); }
float torvo_property::get_extr_tmin() const { return get_extr_tmin(0); }
float torvo_property::get_extr_tmax() const { return get_extr_tmax(0); }

float torvo_property::get_extr_min(int element) const { return extreme_at(extr_min, element); }
float torvo_property::get_extr_max(int element) const { return extreme_at(extr_max, element); }
float torvo_property::get_extr_tmin(int element) const { return extreme_at(extr_tmin, element); }
float torvo_property::get_extr_tmax(int element) const { return extreme_at(extr_tmax, element); }

std::vector<float> torvo_property::get_extr_min_pipe() const { return extremes_of(extr_min); }
std::vector<float> torvo_property::get_extr_max_pipe() const { return extremes_of(extr_max); }
std::vector<float> torvo_property::get_extr_tmin_pipe() const { return extremes_of(extr_tmin); }
std::vector<float> torvo_property::get_extr_tmax_pipe() const { return extremes_of(extr_tmax); }
