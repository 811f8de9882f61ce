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

torvo_property::output_links::output_links(std::size_t slots) { resize(slots); }

void torvo_property::output_links::resize(std::size_t slots) {
    series_elements.resize(slots);
    extr_min.resize(slots);
    extr_max.resize(slots);
    extr_tmin.resize(slots);
    extr_tmax.resize(slots);
}

torvo_property::output_links& torvo_property::links() {
    rare_fields& r = own_rare();
    if (!r.output) r.output.emplace(static_cast<std::size_t>(number_of_elements) + 1);
    return *r.output;
}

void torvo_property::set_number_of_elements(int count) {
    if (count < 0)
        throw std::invalid_argument(fields->description + " cannot have " + std::to_string(count) + " elements");
    number_of_elements = count;
    if (output_ptr()) output_ptr()->resize(static_cast<std::size_t>(count) + 1);
}

void torvo_property::set_series_by_ref(torvo_series_ptr values) {
    if (!has_series())
        throw std::runtime_error(fields->description + " property has no series");
    links().series = std::move(values);
}

void torvo_property::set_series_pipe_by_ref(int element, torvo_series_ptr values) {
    if (!has_series())
        throw std::runtime_error(fields->description + " property has no series");
    if (number_of_elements <= 0)
        throw std::runtime_error(fields->description + " is not from a pipe");
    if (element < 0 || element > number_of_elements)
        throw std::runtime_error(fields->description + " has only " + std::to_string(number_of_elements) +
                                 " element");
    links().series_elements[static_cast<std::size_t>(element)] = std::move(values);
}

void torvo_property::set_extremes(int element, torvo_value_ptr min, torvo_value_ptr max, torvo_value_ptr time_of_min,
                                  torvo_value_ptr time_of_max) {
    if (element < 0 || element > number_of_elements)
        throw std::runtime_error(no_such_element);
    const auto slot = static_cast<std::size_t>(element);
    output_links& l = links();
    l.extr_min[slot] = std::move(min);
    l.extr_max[slot] = std::move(max);
    l.extr_tmin[slot] = std::move(time_of_min);
    l.extr_tmax[slot] = std::move(time_of_max);
}

void torvo_property::set_extremes(torvo_value_ptr min, torvo_value_ptr max, torvo_value_ptr time_of_min,
                                  torvo_value_ptr time_of_max) {
    set_extremes(0, std::move(min), std::move(max), std::move(time_of_min), std::move(time_of_max));
}

void torvo_property::set_scalar_by_ref(const float& value) {
    // Unlike set_scalar, the default is no exemption here.
    if (is_input() && value < fields->min_input_value)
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

float torvo_property::extreme_at(std::vector<value_link> output_links::*extremes, int element) const {
    check_in_use();
    check_element(element);
    if (!output_ptr())
        throw std::runtime_error(extreme_not_loaded);
    const torvo_value_ptr value = ((*output_ptr()).*extremes)[static_cast<std::size_t>(element)].lock();
    if (!value)
        throw std::runtime_error(extreme_not_loaded);
    return *value;
}

std::vector<float> torvo_property::extremes_of(std::vector<value_link> output_links::*extremes) const {
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(number_of_elements) + 1);
    for (int element = 0; element <= number_of_elements; ++element)
        values.push_back(extreme_at(extremes, element));
    return values;
}

std::vector<float> torvo_property::get_series() const {
    check_in_use();
    if (!output_ptr())
        throw std::runtime_error(not_loaded);
    return series_at(output_ptr()->series);
}

std::vector<float> torvo_property::get_series(int element) const {
    check_in_use();
    check_element(element);
    if (!output_ptr())
        throw std::runtime_error(not_loaded);
    return series_at(output_ptr()->series_elements[static_cast<std::size_t>(element)]);
}

std::vector<std::vector<float>> torvo_property::get_series_pipe() const {
    check_in_use();
    if (number_of_elements == 0)
        throw std::runtime_error(fields->description + " does not belong to a pipe");
    if (!output_ptr())
        throw std::runtime_error(not_loaded);
    std::vector<std::vector<float>> all;
    all.reserve(static_cast<std::size_t>(number_of_elements) + 1);
    for (int element = 0; element <= number_of_elements; ++element)
        all.push_back(series_at(output_ptr()->series_elements[static_cast<std::size_t>(element)]));
    return all;
}

float torvo_property::get_extr_min() const { return get_extr_min(0); }
float torvo_property::get_extr_max() const { return get_extr_max(0); }
float torvo_property::get_extr_tmin() const { return get_extr_tmin(0); }
float torvo_property::get_extr_tmax() const { return get_extr_tmax(0); }

float torvo_property::get_extr_min(int element) const { return extreme_at(&output_links::extr_min, element); }
float torvo_property::get_extr_max(int element) const { return extreme_at(&output_links::extr_max, element); }
float torvo_property::get_extr_tmin(int element) const { return extreme_at(&output_links::extr_tmin, element); }
float torvo_property::get_extr_tmax(int element) const { return extreme_at(&output_links::extr_tmax, element); }

std::vector<float> torvo_property::get_extr_min_pipe() const { return extremes_of(&output_links::extr_min); }
std::vector<float> torvo_property::get_extr_max_pipe() const { return extremes_of(&output_links::extr_max); }
std::vector<float> torvo_property::get_extr_tmin_pipe() const { return extremes_of(&output_links::extr_tmin); }
std::vector<float> torvo_property::get_extr_tmax_pipe() const { return extremes_of(&output_links::extr_tmax); }
