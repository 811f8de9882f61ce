// Thin C++ layer over the HDF5 C library: owned ids and failures as
// exceptions. Internal to the pelmo library.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace pelmo_lib {

// Status of a failed call, as the C interface returns it.
enum class failure_kind { failed = 1, end_of_list = 2 };

// Any failure inside the library; its text becomes the Pelerr text.
class pelmo_failure : public std::runtime_error {
public:
    explicit pelmo_failure(const std::string& text, failure_kind kind = failure_kind::failed)
        : std::runtime_error(text), kind_(kind) {}
    failure_kind kind() const { return kind_; }

private:
    failure_kind kind_;
};

[[noreturn]] void fail(const std::string& text);

// A name as it appears in a failure text: quoted, and shortened when absurdly long.
std::string quoted(std::string_view name);

// Owns one HDF5 id and releases it on destruction.
class h5_id {
public:
    h5_id() = default;
    explicit h5_id(hid_t id) : id_(id) {}
    h5_id(const h5_id&) = delete;
    h5_id& operator=(const h5_id&) = delete;
    h5_id(h5_id&& other) noexcept : id_(other.id_) { other.id_ = H5I_INVALID_HID; }
    h5_id& operator=(h5_id&& other) noexcept;
    ~h5_id() { reset(); }

    hid_t get() const { return id_; }
    bool valid() const { return id_ >= 0; }
    void reset();
    // Closes now, reporting a failure (a file close flushes).
    void close_checked(const std::string& what);

private:
    hid_t id_ = H5I_INVALID_HID;
};

// Switches off HDF5's printing of its error stack.
void silence_hdf5();

// The deepest message of HDF5's current error stack, then clears the stack.
std::string hdf5_reason();

// Turns an HDF5 result into an owned id or a failure "what: reason".
h5_id checked(hid_t id, const std::string& what);
// For calls that return herr_t or a count.
int64_t checked_status(int64_t status, const std::string& what);

// Fixed-length string type without terminator, of `length` bytes.
h5_id string_type(size_t length, H5T_str_t pad);

// Scalar int and fixed-string attributes.
void write_int_attribute(hid_t object, const char* name, int value, bool create);
int read_int_attribute(hid_t object, const char* name, const std::string& owner);
void write_ints_attribute(hid_t object, const char* name, const int* values, int count);
int read_ints_attribute(hid_t object, const char* name, int* values, int room, const std::string& owner);
void write_text_attribute(hid_t object, const char* name, std::string_view text);
std::string read_text_attribute(hid_t object, const char* name, size_t max_length, const std::string& owner);

// Checked size arithmetic: overflow is a failure.
uint64_t checked_mul(uint64_t a, uint64_t b, const std::string& what);

// The same checks for paths run once per read: the text is made only when the
// check fails.
template <class Text>
concept failure_text = std::is_invocable_r_v<std::string, Text>;

template <failure_text Text>
h5_id checked(hid_t id, Text&& what) {
    if (id < 0) fail(what() + ": " + hdf5_reason());
    return h5_id(id);
}

template <failure_text Text>
int64_t checked_status(int64_t status, Text&& what) {
    if (status < 0) fail(what() + ": " + hdf5_reason());
    return status;
}

template <failure_text Text>
uint64_t checked_mul(uint64_t a, uint64_t b, Text&& what) {
    uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) checked_mul(a, b, what());
    return product;
}

}  // namespace pelmo_lib
