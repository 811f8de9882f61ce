/*
 * Wraps a handle of the pelmo C library in pelmo_file and turns each nonzero status the library
 * returns into a pelmo_exception. check does this for handle calls and adds the library's last
 * error text. A file is opened with Crepel and closed with Clspel. The identity taken at open lets
 * changed_on_disk spot a later write. Inquiries report groups, cells and element types and sizes.
 * Value reads and writes all pass through read_values or write_values, which pack up to five index
 * ranges into the library's 15 range ints. Writes are first sized against the group and element
 * dimensions by require_selected. Text elements are handled as fixed-width fields, blank-padded on
 * write.
 */
#include "pelmo_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>

#include "pelmo.h"

namespace {

// Room for the text Pelerr writes into a stack buffer in get_last_error.
constexpr int error_text_size = 1040;
constexpr int name_field = 17;      // 16 characters and a NUL, or a blank in Inqcel3
// Capacity of the name buffer passed to Inqcel3; a larger reported count is refused.
constexpr int max_cell_names = 100;

// A NUL-terminated copy of a name for the library.
std::string c_name(std::string_view text) { return std::string(text); }

// strnlen keeps the scan inside the buffer, so a buffer without a NUL gives all room characters.
std::string text_up_to_nul(const char* buffer, std::size_t room) {
    return std::string(buffer, strnlen(buffer, room));
}

// Called only for the throw that count raises on a step below 1; the count itself is discarded.
void require_step(const pelmo_uindex& range) { (void)range.count(); }

// Bytes of a buffer of count values of size bytes each, refusing what cannot be addressed.
int buffer_bytes(long long count, long long size) {
    // The product is formed in long long before the limit test, so large counts are refused rather
    // than wrapped into int.
    const long long bytes = count * size;
    if (count < 0 || size < 0 || bytes > INT32_MAX - 1)
        throw pelmo_exception(fmt::format("Buffer of {} values of {} bytes is too large", count, size));
    return static_cast<int>(bytes);
}

}  // namespace

// Counts the inclusive index range start, start+step, up to end, refusing a step below 1.
int pelmo_uindex::count() const {
    if (step < 1)
        throw pelmo_exception(fmt::format("Invalid index range {}:{}:{}: the step must be at least 1",
                                          start, end, step));
    // The difference is taken in long long so extreme ints cannot overflow. Example: 1:10:3 gives
    // 9/3+1 = 4 indices (1, 4, 7, 10); 5:4:1 gives 0 and 5:3:1 gives -1, which the size checks
    // treat as selecting nothing to check.
    return static_cast<int>((static_cast<long long>(end) - start) / step + 1);
}

// ---------------------------------------------------------------- exceptions

pelmo_exception::pelmo_exception(pelmo_file* f)
    : std::runtime_error(f->get_filename() + ", Error:" + pelmo_file::get_last_error()),
      file(f),
      message(f->get_filename() + ", Error:" + pelmo_file::get_last_error()) {}

pelmo_exception::pelmo_exception(const std::string& text)
    : std::runtime_error(text), file(nullptr), message(text) {}

pelmo_exception::pelmo_exception(const char* text)
    : std::runtime_error(text), file(nullptr), message(text) {}

pelmo_exception::pelmo_exception(const pelmo_exception& other) = default;

pelmo_exception::~pelmo_exception() = default;

// Returns the message built at construction, the same text given to std::runtime_error.
const char* pelmo_exception::what() const noexcept { return message.c_str(); }

// ---------------------------------------------------------------- the file

pelmo_file::pelmo_file() = default;

pelmo_file::pelmo_file(const std::string& name, bool read_only) : filename(name), read_only(read_only) {}

// The defaulted copy operations copy every member, so a copy holds the same descriptor and opened
// flag as its source.
pelmo_file::pelmo_file(const pelmo_file& other) = default;

pelmo_file& pelmo_file::operator=(const pelmo_file& other) = default;

pelmo_file::pelmo_file(pelmo_file&& other) noexcept
    : descriptor(other.descriptor),
      filename(std::move(other.filename)),
      opened(other.opened),
      read_only(other.read_only),
      opened_state(other.opened_state) {
    // Only the source's name is cleared; its descriptor and opened flag keep their values.
    other.filename.clear();
}

pelmo_file& pelmo_file::operator=(pelmo_file&& other) noexcept {
    if (this != &other) {
        descriptor = other.descriptor;
        filename = std::move(other.filename);
        other.filename.clear();
        opened = other.opened;
        read_only = other.read_only;
        opened_state = other.opened_state;
    }
    return *this;
}

pelmo_file::~pelmo_file() = default;

void pelmo_file::set_file(const std::string& name) {
    // The address test keeps a call with the object's own name from assigning it to itself.
    if (&name != &filename) filename = name;
}

std::string pelmo_file::get_filename() const { return filename; }

bool pelmo_file::is_open() const { return opened; }

// Compares the file's identity now with the one recorded by the last successful open.
bool pelmo_file::changed_on_disk() const { return identity_of(filename) != opened_state; }

void pelmo_file::check(int result) const {
    if (result != 0) throw pelmo_exception(const_cast<pelmo_file*>(this));
}

int pelmo_file::open(char access) {
    // A second open would leak the old handle.
    if (opened) close();
    // Cleared before the checks, so any failure below leaves the object marked closed.
    opened = false;
    if (access != 'c' && access != 'r' && access != 'u')
        throw new std::invalid_argument("Invalid access modified argument");
    if (!std::filesystem::exists(std::filesystem::path(filename)))
        throw pelmo_exception("Error: " + filename + " does not exist");
    const std::string name = c_name(filename);
    // Taken before the file is read: a write meanwhile marks it changed.
    const file_identity state = identity_of(filename);
    check(Crepel(handle(), name.c_str(), name.c_str(), ' ', access));
    opened = true;
    // The identity is stored only after Crepel succeeds; a failed open keeps the earlier one.
    opened_state = state;
    return 0;
}

// Without an explicit mode the read_only flag picks 'r' or 'u'.
int pelmo_file::open() { return open(read_only ? 'r' : 'u'); }

int pelmo_file::close() {
    // Closing a file that is not open does nothing and returns 0.
    if (!opened) return 0;
    check(Clspel(handle()));
    // When Clspel fails, check throws first and the file stays marked open.
    opened = false;
    return 0;
}

void pelmo_file::shrink_group(std::string_view group, int count) {
    const std::string name(group);
    check(pelmo_shrink_group(handle(), name.c_str(), count));
}

void pelmo_file::flush() {
    if (!opened) return;
    // Both flushes run before either status is checked, so data is flushed even when the
    // definitions flush fails; that error is then reported first.
    const int definitions = Flsdef(handle());
    const int data = Flsdat(handle());
    check(definitions);
    check(data);
}

std::string pelmo_file::get_last_error() {
    char buffer[error_text_size] = {};
    // Asked without a handle; if Pelerr itself fails, its status number is returned as the text
    // instead.
    const int result = Pelerr(nullptr, buffer);
    if (result != 0) return "Error in PELERR: " + std::to_string(result);
    return text_up_to_nul(buffer, sizeof buffer);
}

// ---------------------------------------------------------------- file images

namespace {
void check_image_call(int result, const std::string& name) {
    // Errors of the file image calls name the given file, since these calls take no handle of this
    // object.
    if (result != 0) throw pelmo_exception(name + ", Error:" + pelmo_file::get_last_error());
}
}  // namespace

void pelmo_file::put_file_image(const std::string& name, const std::string& image) {
    const std::string path = c_name(name);
    check_image_call(pelmo_put_file_image(path.c_str(), image.data(), image.size()), name);
}

std::string pelmo_file::get_file_image(const std::string& name) {
    const std::string path = c_name(name);
    std::size_t size = 0;
    // The first call passes a null buffer and only fills in size; the second fills a string of
    // that size.
    check_image_call(pelmo_get_file_image(path.c_str(), nullptr, &size), name);
    std::string image(size, '\0');
    check_image_call(pelmo_get_file_image(path.c_str(), image.data(), &size), name);
    return image;
}

void pelmo_file::drop_file_image(const std::string& name) {
    const std::string path = c_name(name);
    check_image_call(pelmo_drop_file_image(path.c_str()), name);
}

void pelmo_file::start_structure_check(const std::string& name) {
    const std::string path = c_name(name);
    check_image_call(pelmo_start_structure_check(path.c_str()), name);
}

void pelmo_file::note_checked_copy(int source_fd, int copy_fd, const std::string& copy) {
    // The copy's name serves only to label an error.
    check_image_call(pelmo_note_checked_copy(source_fd, copy_fd), copy);
}

void pelmo_file::note_written_file(int fd, const std::string& name) {
    check_image_call(pelmo_note_written_file(fd), name);
}

// ---------------------------------------------------------------- inquiries

std::string pelmo_file::get_cel_name(std::string_view group) {
    char cell[name_field] = {};
    int ndims = 0;
    int dims[5] = {};
    int order[5] = {};
    // Only the cell name of the group is returned; its dimensions and order are discarded.
    check(Inqgrp(handle(), c_name(group).c_str(), cell, &ndims, dims, order));
    return text_up_to_nul(cell, sizeof cell);
}

int pelmo_file::get_group_dim(std::string_view group) const {
    char cell[name_field] = {};
    int ndims = 1;
    int dims[5] = {};
    int order[5] = {};
    check(Inqgrp(handle(), c_name(group).c_str(), cell, &ndims, dims, order));
    // The dimension count as Inqgrp reports it back.
    return ndims;
}

int pelmo_file::get_maxdim_index(std::string_view group) const {
    int index = 0;
    check(Inqmxi(handle(), c_name(group).c_str(), &index));
    return index;
}

std::vector<std::string> pelmo_file::get_element_names(std::string cell_name) {
    std::vector<char> buffer(max_cell_names * name_field + 1, '\0');
    int count = max_cell_names;
    // count goes in as the name capacity and comes back as the number of names written.
    check(Inqcel3(handle(), cell_name.c_str(), &count, buffer.data()));
    if (count < 0 || count > max_cell_names)
        throw pelmo_exception(fmt::format("{}, Error:cell {} reports {} element names, at most {} fit",
                                          filename, cell_name, count, max_cell_names));
    // The answer is one text; names are the 16-character fields at every 17th byte.
    const std::string answer = text_up_to_nul(buffer.data(), max_cell_names * name_field);
    std::vector<std::string> names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        const std::size_t offset = static_cast<std::size_t>(i) * name_field;
        // Each name is the 16 characters at offset i*17, so the third name starts at byte 34. A
        // name starting beyond the first NUL in the answer comes back empty; names keep any blanks
        // they hold.
        names.push_back(offset < answer.size() ? answer.substr(offset, name_field - 1) : std::string());
    }
    return names;
}

// The quantity, unit and description texts are filled by the library and then discarded; size is
// reset so a failed call leaves 0.
void pelmo_file::inquire_element(std::string_view element, char* type, int& size, int& ndims,
                                 int* dims) const {
    char quantity[24] = {};
    char unit[24] = {};
    char description[80] = {};
    size = 0;
    check(Inqelm(handle(), c_name(element).c_str(), type, &size, quantity, unit, description, &ndims,
                 dims));
}

std::string pelmo_file::get_element_type(std::string_view element) {
    char type[16] = {};
    int size = 0;
    int ndims = 0;
    int dims[1] = {};
    inquire_element(element, type, size, ndims, dims);
    return text_up_to_nul(type, sizeof type);
}

int pelmo_file::get_element_size(std::string_view element) const {
    char type[16] = {};
    int size = 0;
    int ndims = 5;
    int dims[5] = {};
    inquire_element(element, type, size, ndims, dims);
    return size;
}

// A text element's length is its element size, in characters.
int pelmo_file::get_string_length(std::string_view element) { return get_element_size(element); }

int pelmo_file::get_element_dimension(std::string_view element) const {
    char type[16] = {};
    int size = 0;
    int ndims = 5;
    int dims[5] = {};
    inquire_element(element, type, size, ndims, dims);
    // Only the first dimension is reported.
    return dims[0];
}

int pelmo_file::get_int_attribute(std::string_view group, std::string_view attribute) const {
    int value = 0;
    check(Getiat(handle(), c_name(group).c_str(), c_name(attribute).c_str(), &value));
    return value;
}

void pelmo_file::set_int_attribute(std::string_view group, std::string_view attribute, int value) {
    check(Putiat(handle(), c_name(group).c_str(), c_name(attribute).c_str(), &value));
}

std::string pelmo_file::get_first_int_attribute(std::string_view group) {
    char name[name_field] = {};
    int value = 0;
    // The attribute's name is returned and its value dropped.
    check(Inqfia(handle(), c_name(group).c_str(), name, &value));
    return text_up_to_nul(name, sizeof name);
}

std::string pelmo_file::get_first_groupname() {
    char group[name_field] = {};
    char cell[name_field] = {};
    // Only the group name is kept; the cell name beside it is discarded.
    check(Inqfst(handle(), group, cell));
    return text_up_to_nul(group, sizeof group);
}

std::string pelmo_file::get_next_groupname() {
    char group[name_field] = {};
    char cell[name_field] = {};
    // Like get_first_groupname, it keeps only the group name that Inqnxt reports.
    check(Inqnxt(handle(), group, cell));
    return text_up_to_nul(group, sizeof group);
}

// ---------------------------------------------------------------- element values

namespace {

// The 15 range ints of a library call: the given ranges, then whole extents.
std::array<int, 15> range_ints(const std::vector<pelmo_uindex>& ranges) {
    std::array<int, 15> ints{};
    // Ranges past the fifth are ignored; unset slots stay 0.
    for (std::size_t i = 0; i < ranges.size() && i < 5; ++i) {
        ints[i * 3] = ranges[i].start;
        ints[i * 3 + 1] = ranges[i].end;
        ints[i * 3 + 2] = ranges[i].step;
    }
    return ints;
}

template <typename T>
void require_rows(const std::vector<std::vector<T>>& rows, std::size_t width, const char* what) {
    for (const auto& row : rows)
        if (row.size() < width)
            throw pelmo_exception(
                fmt::format("{}: every row must hold at least {} values", what, width));
}

}  // namespace

void pelmo_file::read_values(std::string_view group, std::string_view element,
                             const std::vector<pelmo_uindex>& ranges, int bytes, void* buffer,
                             bool as_strings) const {
    // Every range's step is checked before anything reaches the library.
    for (const auto& range : ranges) require_step(range);
    const auto ints = range_ints(ranges);
    const std::string g = c_name(group);
    const std::string e = c_name(element);
    // The buffer capacity in bytes as handed to the library; as_strings picks the text read Getels
    // over Getelt.
    int length = bytes;
    if (as_strings)
        check(Getels(handle(), g.c_str(), e.c_str(), ints.data(), std_order.data(), &length,
                     static_cast<char*>(buffer)));
    else
        check(Getelt(handle(), g.c_str(), e.c_str(), ints.data(), std_order.data(), &length, buffer));
}

// The library reads as many values as the ranges select, each range given
// or else a whole dimension of the group, then of the element: a buffer
// holding fewer is refused before it would be read past its end.
void pelmo_file::require_selected(std::string_view group, std::string_view element,
                                  const std::vector<pelmo_uindex>& ranges, std::size_t bytes) const {
    char cell[name_field] = {};
    int group_dims[5] = {};
    int order[5] = {};
    int n = 5;
    check(Inqgrp(handle(), c_name(group).c_str(), cell, &n, group_dims, order));
    char type[16] = {};
    int size = 0;
    int m = 5;
    int element_dims[5] = {};
    inquire_element(element, type, size, m, element_dims);
    // The reported counts are clamped so the loop never reads past the five-entry arrays.
    n = std::clamp(n, 0, 5);
    m = std::clamp(m, 0, 5);
    std::uint64_t values = 1;
    for (int k = 0; k < n + m; ++k) {
        const long long count = k < static_cast<int>(ranges.size()) && k < 5 ? ranges[k].count()
                                : k < n                                   ? group_dims[k]
                                                                          : element_dims[k - n];
        // A count of zero or less selects nothing to compare, and the check passes.
        if (count <= 0) return;
        // The product saturates at UINT32_MAX instead of wrapping.
        values = std::min<std::uint64_t>(values * static_cast<std::uint64_t>(count), UINT32_MAX);
    }
    // An element size of 0 skips the comparison.
    if (size > 0 && bytes / static_cast<std::uint64_t>(size) < values)
        throw pelmo_exception(fmt::format("Writing {}: {} values given, the ranges select {}", element,
                                          bytes / static_cast<std::uint64_t>(size), values));
}

void pelmo_file::write_values(std::string_view group, std::string_view element,
                              const std::vector<pelmo_uindex>& ranges, const void* buffer, std::size_t bytes) {
    for (const auto& range : ranges) require_step(range);
    // The size check runs before the ranges are packed and before Putelt sees the buffer.
    require_selected(group, element, ranges, bytes);
    const auto ints = range_ints(ranges);
    check(Putelt(handle(), c_name(group).c_str(), c_name(element).c_str(), ints.data(),
                 std_order.data(), buffer));
}

void pelmo_file::get_float_element(std::string_view group, std::string_view element,
                                   pelmo_uindex range, std::vector<float>& out) const {
    // out must hold the selected count; the capacity given to the library is the whole of out at 4
    // bytes a value.
    if (out.size() < static_cast<unsigned>(range.count()))
        throw pelmo_exception("get_float_element: resarray is too small");
    read_values(group, element, {range}, buffer_bytes(out.size(), 4), out.data());
}

void pelmo_file::get_int_element(std::string_view group, std::string_view element,
                                 pelmo_uindex range, std::vector<int>& out) const {
    if (out.size() < static_cast<unsigned>(range.count()))
        throw pelmo_exception("get_int_element: resarray is too small");
    read_values(group, element, {range}, buffer_bytes(out.size(), 4), out.data());
}

namespace {

// Size test of the two-dimensional reads: at least count1 rows, the first of at least count2.
template <typename T>
bool too_small(const std::vector<std::vector<T>>& out, const pelmo_uindex& range1,
               const pelmo_uindex& range2) {
    // Only the first row's width is tested here; require_rows checks the other rows afterwards.
    return out.size() < static_cast<unsigned>(range1.count()) || out.empty() ||
           out[0].size() < static_cast<unsigned>(range2.count());
}

}  // namespace

void pelmo_file::get_float_element(std::string_view group, std::string_view element,
                                   const pelmo_uindex& range1, const pelmo_uindex& range2,
                                   std::vector<std::vector<float>>& out, bool row_major) const {
    if (too_small(out, range1, range2))
        throw pelmo_exception("get_float_element: resarray is too small");
    const std::size_t rows = out.size();
    const std::size_t width = out[0].size();
    require_rows(out, width, "get_float_element");
    std::vector<float> buffer(rows * width, 0.0f);
    read_values(group, element, {range1, range2}, buffer_bytes(buffer.size(), 4), buffer.data());
    for (std::size_t j = 0; j < rows; ++j)
        for (std::size_t i = 0; i < width; ++i)
            out[j][i] = row_major ? buffer[j * width + i] : buffer[i * rows + j];
}

void pelmo_file::get_float_block(std::string_view group, std::string_view element, const pelmo_uindex& range1,
                                 const pelmo_uindex& range2, std::span<float> out) const {
    // A negative count is taken as 0, and values land in out in the order the library delivers
    // them, with no regrouping.
    const auto n1 = static_cast<std::uint64_t>(std::max(range1.count(), 0));
    const auto n2 = static_cast<std::uint64_t>(std::max(range2.count(), 0));
    if (out.size() < n1 * n2)
        throw pelmo_exception("get_float_element: resarray is too small");
    read_values(group, element, {range1, range2}, buffer_bytes(static_cast<long long>(out.size()), 4), out.data());
}

void pelmo_file::get_int_element(std::string_view group, std::string_view element,
                                 const pelmo_uindex& range1, const pelmo_uindex& range2,
                                 std::vector<std::vector<int>>& out) const {
    if (too_small(out, range1, range2))
        throw pelmo_exception("get_int_element: resarray is too small");
    const std::size_t rows = out.size();
    const std::size_t width = out[0].size();
    require_rows(out, width, "get_int_element");
    std::vector<int> buffer(rows * width, 0);
    read_values(group, element, {range1, range2}, buffer_bytes(buffer.size(), 4), buffer.data());
    for (std::size_t j = 0; j < rows; ++j)
        for (std::size_t i = 0; i < width; ++i) out[j][i] = buffer[j * width + i];
}

void pelmo_file::get_string_element(const std::string& group, const std::string& element,
                                    pelmo_uindex range, int length,
                                    std::vector<std::string>& out) const {
    if (static_cast<long long>(out.size()) < range.count())
        throw std::invalid_argument("results vector is too small");
    // A length of 0 means the element's own field length.
    if (length == 0) length = get_element_size(element);
    if (length < 0) throw pelmo_exception(fmt::format("Invalid string length {}", length));
    // One byte beyond the fields leaves room for a terminating NUL.
    const int bytes = buffer_bytes(static_cast<long long>(out.size()) * length + 1, 1);
    std::vector<char> buffer(bytes, '\0');
    read_values(group, element, {range}, bytes, buffer.data(), true);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i].assign(field_text(buffer.data() + i * length, length));
}

void pelmo_file::get_string_element(std::string_view group, std::string_view element,
                                    const pelmo_uindex& range1, const pelmo_uindex& range2,
                                    int length, std::vector<std::vector<std::string>>& out) const {
    if (too_small(out, range1, range2))
        throw pelmo_exception("get_string_element: results vector is too small");
    if (length == 0) length = get_element_size(element);
    if (length < 0) throw pelmo_exception(fmt::format("Invalid string length {}", length));
    const std::size_t rows = out.size();
    const std::size_t width = out[0].size();
    require_rows(out, width, "get_string_element");
    // Here the buffer has exactly rows*width fields, with no extra byte, and the read does not use
    // the text call Getels.
    const int bytes = buffer_bytes(static_cast<long long>(rows * width), length);
    std::vector<char> buffer(bytes, '\0');
    read_values(group, element, {range1, range2}, bytes, buffer.data());
    for (std::size_t j = 0; j < rows; ++j)
        for (std::size_t i = 0; i < width; ++i)
            out[j][i].assign(field_text(buffer.data() + (j * width + i) * length, length));
}

namespace {

void require_values(std::size_t have, const pelmo_uindex& range, std::string_view element) {
    // A range that selects nothing skips the test.
    if (range.count() > 0 && have < static_cast<unsigned>(range.count()))
        throw pelmo_exception(fmt::format("Writing {}: {} values given, the range needs {}", element,
                                          have, range.count()));
}

}  // namespace

void pelmo_file::write_float_elements(std::string_view group, std::string_view element,
                                      const pelmo_uindex& range, std::span<const float> values) {
    require_values(values.size(), range, element);
    write_values(group, element, {range}, values.data(), values.size() * sizeof values[0]);
}

void pelmo_file::write_int_elements(std::string_view group, std::string_view element,
                                    const pelmo_uindex& range, std::span<const int> values) {
    require_values(values.size(), range, element);
    write_values(group, element, {range}, values.data(), values.size() * sizeof values[0]);
}

void pelmo_file::write_float_elements(std::string_view group, std::string_view element,
                                      const pelmo_uindex& range1, const pelmo_uindex& range2,
                                      std::vector<std::vector<float>>& values) {
    // An empty list or an empty first row writes nothing and throws nothing.
    if (values.empty() || values[0].empty()) return;
    require_values(values.size(), range1, element);
    // Rows are joined in order; a row of another length would shift every later value.
    const std::size_t width = values[0].size();
    if (range2.count() > 0 && width != static_cast<unsigned>(range2.count()))
        throw pelmo_exception(fmt::format("Writing {}: rows of {} values given, the range needs {}",
                                          element, width, range2.count()));
    for (const auto& row : values)
        if (row.size() != width)
            throw pelmo_exception(
                fmt::format("Writing {}: every row must hold {} values", element, width));
    std::vector<float> joined;
    joined.reserve(values.size() * width);
    // Rows are joined in row-major order, each row after the one before it.
    for (const auto& row : values) joined.insert(joined.end(), row.begin(), row.end());
    write_values(group, element, {range1, range2}, joined.data(), joined.size() * sizeof joined[0]);
}

namespace {

// The values joined into fixed-width fields, each value left-aligned and blank-padded.
std::vector<char> join_fields(const std::vector<const std::string*>& values, int length) {
    // The extra byte stays NUL; memcpy copies each whole value, so callers refuse values longer
    // than length before calling.
    std::vector<char> buffer(values.size() * length + 1, '\0');
    for (std::size_t i = 0; i < values.size(); ++i) {
        char* field = buffer.data() + i * length;
        std::memset(field, ' ', length);
        std::memcpy(field, values[i]->data(), values[i]->size());
    }
    return buffer;
}

std::size_t longest(const std::vector<const std::string*>& values) {
    std::size_t n = 0;
    for (const auto* v : values) n = std::max(n, v->size());
    return n;
}

std::size_t joined_length(const std::vector<const std::string*>& values, int length) {
    std::size_t n = 0;
    // Used only in the error text: every value counts as at least length characters.
    for (const auto* v : values) n += std::max<std::size_t>(v->size(), length);
    return n;
}

}  // namespace

void pelmo_file::write_string_elements(std::string_view group, std::string_view element,
                                       const pelmo_uindex& range, int length,
                                       std::vector<std::string>& values) {
    const int given = length;
    // A length of 0 means the element's own field length; given keeps the caller's value for the
    // error text.
    if (length == 0) length = get_string_length(element);
    require_values(values.size(), range, element);
    std::vector<const std::string*> fields;
    for (const auto& v : values) fields.push_back(&v);
    // Only reported in the error text.
    const std::size_t buffer_size = values.size() * length + 1;
    // A value longer than its field would run into the next one: refuse it.
    if (length < 0 || longest(fields) > static_cast<std::size_t>(length))
        throw std::runtime_error(fmt::format(
            "write_string_elements(): Incorrect buffer size! group={}, element={} num_items={} "
            "required size={}, input strlen={}, actual strlen={}, actual_size={}",
            group, element, values.size(), buffer_size, given, length, joined_length(fields, length)));
    const auto buffer = join_fields(fields, length);
    // The byte count leaves out the trailing NUL of the buffer.
    write_values(group, element, {range}, buffer.data(), fields.size() * static_cast<std::size_t>(length));
}

void pelmo_file::get_string_fields(std::string_view group, std::string_view element, const pelmo_uindex& range,
                                   int length, std::vector<char>& out) const {
    // The fields are read raw into out and not split; out's size in bytes is the capacity given to
    // the library.
    if (length <= 0) throw pelmo_exception(fmt::format("Invalid string length {}", length));
    if (range.count() > 0 && out.size() < static_cast<std::size_t>(range.count()) * length)
        throw std::invalid_argument("results buffer is too small");
    read_values(group, element, {range}, buffer_bytes(static_cast<long long>(out.size()), 1), out.data(), true);
}

void pelmo_file::write_string_fields(std::string_view group, std::string_view element, const pelmo_uindex& range,
                                     int length, std::string_view fields) {
    if (length <= 0) throw pelmo_exception(fmt::format("Invalid string length {}", length));
    // When the range selects values, the field length must equal the element's; the text is then
    // handed on unchanged, and require_selected compares its size with the selection.
    if (range.count() > 0 && get_string_length(element) != length)
        throw pelmo_exception(fmt::format("Writing {}: fields of {} characters given, the element holds {}", element,
                                          length, get_string_length(element)));
    write_values(group, element, {range}, fields.data(), fields.size());
}

void pelmo_file::write_string_elements(std::string_view group, std::string_view element,
                                       const pelmo_uindex& range1, const pelmo_uindex& range2,
                                       int length,
                                       const std::vector<std::vector<std::string>>& values) {
    const int given = length;
    if (length == 0) length = get_string_length(element);
    const std::size_t rows = values.size();
    // Every row must match the first row's width; no rows gives width 0.
    const std::size_t width = values.empty() ? 0 : values[0].size();
    require_values(rows, range1, element);
    if (range2.count() > 0 && width != static_cast<unsigned>(range2.count()))
        throw pelmo_exception(fmt::format("Writing {}: rows of {} values given, the range needs {}",
                                          element, width, range2.count()));
    std::vector<const std::string*> fields;
    for (const auto& row : values) {
        if (row.size() != width)
            throw pelmo_exception(
                fmt::format("Writing {}: every row must hold {} values", element, width));
        for (const auto& v : row) fields.push_back(&v);
    }
    if (length < 0 || longest(fields) > static_cast<std::size_t>(length))
        throw std::runtime_error(fmt::format(
            "write_string_elements(): Incorrect buffer size! Group={}, Element={} input_strlen={}, "
            "expected_size_dim1={}, expected_size_dim2={}, actual strlen={}, actual_size={}",
            group, element, given, rows, width, length, joined_length(fields, length)));
    // Reached only after all checks pass; with no values nothing is written.
    if (fields.empty()) return;
    const auto buffer = join_fields(fields, length);
    write_values(group, element, {range1, range2}, buffer.data(), fields.size() * static_cast<std::size_t>(length));
}
