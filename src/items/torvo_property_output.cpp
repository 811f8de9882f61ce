/*
 * Links a property to output values that the model's cache owns, and copies them out on request.
 * Each setter takes an owner plus raw pointers or spans into it; output_links keeps each distinct
 * owner once, as a weak_ptr in `owners`, and every slot keeps only the owner's place there. A slot
 * can be read only while that owner lives: the readers lock it, throw when it has expired or was
 * never linked, and copy the values out while the lock is held. A pipe has slots
 * 0..number_of_elements, which is number_of_elements + 1 element slots, and the series slot that
 * is not per element is separate from them.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "torvo_property.h"

namespace {
// Messages thrown by the readers below; the extreme readers use the shorter one.
const char* const not_loaded = "Data is not loaded yet, please load data first";
const char* const extreme_not_loaded = "Data not loaded";
const char* const no_such_element = "Element not within total number of elements";
} // namespace

// `slots` is number_of_elements + 1, so that element indexes 0..number_of_elements all have a
// slot.
torvo_property::output_links::output_links(std::size_t slots) { resize(slots); }

void torvo_property::output_links::resize(std::size_t slots) { elements.resize(slots); }

std::uint32_t torvo_property::output_links::owner_of(const std::shared_ptr<const void>& owner) {
    // Compared by control block, without touching its counts: a reload links
    // millions of slots, nearly all to an owner the property has already.
    for (std::size_t i = owners.size(); i-- > 0;)
        if (!owners[i].owner_before(owner) && !owner.owner_before(owners[i])) return static_cast<std::uint32_t>(i);
    // Only a new owner triggers the purge, so any index returned earlier may be stale after this
    // call.
    drop_expired();
    // An empty owner, which a null series gives, is stored like any other; its weak_ptr locks to
    // null, so its slots read as not loaded.
    owners.emplace_back(owner);
    return static_cast<std::uint32_t>(owners.size() - 1);
}

void torvo_property::output_links::drop_expired() {
    // After a reload every owner has expired: all slots go at once.
    if (std::all_of(owners.begin(), owners.end(), [](const auto& owner) { return owner.expired(); })) {
        owners.clear();
        series = {};
        std::fill(elements.begin(), elements.end(), element_links{});
        return;
    }
    // Maps each old place to its new one, or to no_owner when the owner was dropped; e.g. owners
    // {A, dead, B} give moved {0, no_owner, 1}.
    std::vector<std::uint32_t> moved(owners.size(), no_owner);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < owners.size(); ++i) {
        if (owners[i].expired()) continue;
        if (kept != i) owners[kept] = std::move(owners[i]);
        moved[i] = static_cast<std::uint32_t>(kept++);
    }
    // Nothing expired: every place stays valid, so the slots need no remap.
    if (kept == owners.size()) return;
    owners.resize(kept);
    // A slot whose owner was dropped is reset to empty (null pointer, no owner) rather than left
    // pointing into freed memory.
    auto remap = [&](auto& link) {
        if (link.owner == no_owner) return;
        const std::uint32_t to = moved[link.owner];
        if (to == no_owner) link = {};
        else link.owner = to;
    };
    remap(series);
    for (element_links& element : elements) {
        remap(element.series);
        for (value_link* link : {&element.extr_min, &element.extr_max, &element.extr_tmin, &element.extr_tmax})
            remap(*link);
    }
}

// An unlinked slot's no_owner (UINT32_MAX) is never below the size, so it yields null without
// being indexed.
std::shared_ptr<const void> torvo_property::output_links::lock(std::uint32_t owner) const {
    return owner < owners.size() ? owners[owner].lock() : nullptr;
}

// Builds the rare block and the links on first use, sized from number_of_elements at that moment.
torvo_property::output_links& torvo_property::links() {
    rare_fields& r = own_rare();
    if (!r.output) r.output.emplace(static_cast<std::size_t>(number_of_elements) + 1);
    return *r.output;
}

// Existing links are kept on resize; e.g. a count of 3 gives 4 element slots, 0..3, and shrinking
// drops the slots above the new count.
void torvo_property::set_number_of_elements(int count) {
    if (count < 0)
        throw std::invalid_argument(fields->description + " cannot have " + std::to_string(count) + " elements");
    number_of_elements = count;
    if (output_ptr()) output_ptr()->resize(static_cast<std::size_t>(count) + 1);
}

namespace {

// A series shared on its own: its vector is the owner; a null one links nothing.
std::pair<std::shared_ptr<const void>, std::span<const float>> own_series(const torvo_series_ptr& values) {
    // A null vector gives an empty owner and an empty span, which leave the slot unloaded.
    if (!values) return {};
    return {values, std::span<const float>(*values)};
}

} // namespace

void torvo_property::set_series_by_ref(torvo_series_ptr values) {
    const auto [owner, series] = own_series(values);
    set_series_by_ref(owner, series);
}

void torvo_property::set_series_pipe_by_ref(int element, torvo_series_ptr values) {
    const auto [owner, series] = own_series(values);
    set_series_pipe_by_ref(element, owner, series);
}

torvo_property::series_link torvo_property::link_series(const std::shared_ptr<const void>& owner,
                                                       std::span<const float> values) {
    // Sizes are stored in 32 bits, so a longer span is refused rather than truncated.
    if (values.size() > UINT32_MAX)
        throw std::invalid_argument(fields->description + " cannot hold a series of " +
                                    std::to_string(values.size()) + " values");
    return {values.data(), static_cast<std::uint32_t>(values.size()), links().owner_of(owner)};
}

void torvo_property::set_series_by_ref(const std::shared_ptr<const void>& owner, std::span<const float> values) {
    if (!has_series())
        throw std::runtime_error(fields->description + " property has no series");
    const series_link link = link_series(owner, values);
    links().series = link;
}

void torvo_property::set_series_pipe_by_ref(int element, const std::shared_ptr<const void>& owner,
                                            std::span<const float> values) {
    if (!has_series())
        throw std::runtime_error(fields->description + " property has no series");
    // Element slots exist only for a pipe, and a pipe's element index may equal
    // number_of_elements.
    if (number_of_elements <= 0)
        throw std::runtime_error(fields->description + " is not from a pipe");
    if (element < 0 || element > number_of_elements)
        throw std::runtime_error(fields->description + " has only " + std::to_string(number_of_elements) +
                                 " element");
    const series_link link = link_series(owner, values);
    links().elements[static_cast<std::size_t>(element)].series = link;
}

void torvo_property::set_extremes(int element, const std::shared_ptr<const void>& owner, const float* min,
                                  const float* max, const float* time_of_min, const float* time_of_max) {
    // All four values come from one owner, so it is looked up once.
    if (element < 0 || element > number_of_elements)
        throw std::runtime_error(no_such_element);
    output_links& l = links();
    const std::uint32_t at = l.owner_of(owner);
    element_links& slot = l.elements[static_cast<std::size_t>(element)];
    slot.extr_min = {min, at};
    slot.extr_max = {max, at};
    slot.extr_tmin = {time_of_min, at};
    slot.extr_tmax = {time_of_max, at};
}

void torvo_property::set_pipe_output_by_ref(const std::shared_ptr<const void>& owner, const float* series,
                                            std::size_t steps, const float* min, const float* max,
                                            const float* time_of_min, const float* time_of_max) {
    if (!has_series())
        throw std::runtime_error(fields->description + " property has no series");
    if (number_of_elements <= 0)
        throw std::runtime_error(fields->description + " is not from a pipe");
    // Checks `steps` and registers the owner once; every element has the same length, so the one
    // check covers them all.
    const series_link first = link_series(owner, std::span<const float>(series, steps));
    const std::uint32_t at = first.owner;
    output_links& l = links();
    // E.g. with steps 100, element 2 reads series + 200 .. series + 299 and its minimum at min +
    // 2; the loop runs over number_of_elements + 1 slots.
    for (std::size_t j = 0; j < l.elements.size(); ++j) {
        element_links& slot = l.elements[j];
        slot.series = {series + j * steps, first.size, at};
        slot.extr_min = {min + j, at};
        slot.extr_max = {max + j, at};
        slot.extr_tmin = {time_of_min + j, at};
        slot.extr_tmax = {time_of_max + j, at};
    }
}

void torvo_property::set_extremes(int element, torvo_value_ptr min, torvo_value_ptr max, torvo_value_ptr time_of_min,
                                  torvo_value_ptr time_of_max) {
    if (element < 0 || element > number_of_elements)
        throw std::runtime_error(no_such_element);
    output_links& l = links();
    // Each value may have an owner of its own. All are known before any is
    // placed: a new one drops expired owners, which moves the places of others.
    for (const torvo_value_ptr* value : {&min, &max, &time_of_min, &time_of_max}) l.owner_of(*value);
    // Every owner is already known after the first pass, so these lookups add nothing, purge
    // nothing and return places that stay valid.
    auto link = [&l](const torvo_value_ptr& value) { return value_link{value.get(), l.owner_of(value)}; };
    const value_link links[] = {link(min), link(max), link(time_of_min), link(time_of_max)};
    element_links& slot = l.elements[static_cast<std::size_t>(element)];
    slot.extr_min = links[0];
    slot.extr_max = links[1];
    slot.extr_tmin = links[2];
    slot.extr_tmax = links[3];
}

void torvo_property::set_extremes(torvo_value_ptr min, torvo_value_ptr max, torvo_value_ptr time_of_min,
                                  torvo_value_ptr time_of_max) {
    set_extremes(0, std::move(min), std::move(max), std::move(time_of_min), std::move(time_of_max));
}

// Only the lower limit is checked, and only for input kinds, before the choice range.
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

// Element number_of_elements is valid: 3 elements allow 0..3.
void torvo_property::check_element(int element) const {
    if (element < 0 || element > number_of_elements)
        throw std::runtime_error(no_such_element);
}

// Callers must first check that output_ptr() is not null; a slot that was never linked has
// no_owner and throws here.
std::vector<float> torvo_property::series_at(const series_link& link) const {
    // Held while the values are copied out.
    const std::shared_ptr<const void> owner = output_ptr()->lock(link.owner);
    if (!owner)
        throw std::runtime_error(not_loaded);
    return std::vector<float>(link.values, link.values + link.size);
}

// A live owner with a null value pointer also counts as not loaded.
float torvo_property::extreme_at(value_link element_links::*extreme, int element) const {
    check_in_use();
    check_element(element);
    if (!output_ptr())
        throw std::runtime_error(extreme_not_loaded);
    // `extreme` picks which of the four value links to read, so that all the extreme getters share
    // this path.
    const value_link& link = output_ptr()->elements[static_cast<std::size_t>(element)].*extreme;
    const std::shared_ptr<const void> owner = output_ptr()->lock(link.owner);
    if (!owner || !link.value)
        throw std::runtime_error(extreme_not_loaded);
    return *link.value;
}

// Throws at the first element that is not loaded, so there is never a partial result.
std::vector<float> torvo_property::extremes_of(value_link element_links::*extreme) const {
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(number_of_elements) + 1);
    for (int element = 0; element <= number_of_elements; ++element)
        values.push_back(extreme_at(extreme, element));
    return values;
}

// Reads the series slot that is not per element, not the element slot 0.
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
    return series_at(output_ptr()->elements[static_cast<std::size_t>(element)].series);
}

std::vector<std::vector<float>> torvo_property::get_series_pipe() const {
    check_in_use();
    // A pipe is recognised only by having elements; without any there are no element slots to
    // read.
    if (number_of_elements == 0)
        throw std::runtime_error(fields->description + " does not belong to a pipe");
    if (!output_ptr())
        throw std::runtime_error(not_loaded);
    std::vector<std::vector<float>> all;
    all.reserve(static_cast<std::size_t>(number_of_elements) + 1);
    for (int element = 0; element <= number_of_elements; ++element)
        all.push_back(series_at(output_ptr()->elements[static_cast<std::size_t>(element)].series));
    return all;
}

// Without an element, the extremes are those of element 0, where the element-less set_extremes
// puts them.
float torvo_property::get_extr_min() const { return get_extr_min(0); }
float torvo_property::get_extr_max() const { return get_extr_max(0); }
float torvo_property::get_extr_tmin() const { return get_extr_tmin(0); }
float torvo_property::get_extr_tmax() const { return get_extr_tmax(0); }

float torvo_property::get_extr_min(int element) const { return extreme_at(&element_links::extr_min, element); }
float torvo_property::get_extr_max(int element) const { return extreme_at(&element_links::extr_max, element); }
float torvo_property::get_extr_tmin(int element) const { return extreme_at(&element_links::extr_tmin, element); }
float torvo_property::get_extr_tmax(int element) const { return extreme_at(&element_links::extr_tmax, element); }

// One value per element, 0..number_of_elements, in element order.
std::vector<float> torvo_property::get_extr_min_pipe() const { return extremes_of(&element_links::extr_min); }
std::vector<float> torvo_property::get_extr_max_pipe() const { return extremes_of(&element_links::extr_max); }
std::vector<float> torvo_property::get_extr_tmin_pipe() const { return extremes_of(&element_links::extr_tmin); }
std::vector<float> torvo_property::get_extr_tmax_pipe() const { return extremes_of(&element_links::extr_tmax); }
