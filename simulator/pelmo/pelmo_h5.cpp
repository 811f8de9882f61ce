/*
 * Turns the results of HDF5's C calls into pelmo_failure exceptions whose text reads "what:
 * reason". hdf5_reason takes the reason from HDF5's error stack and then clears the stack. h5_id
 * owns each id and drops its reference when the id is replaced or destroyed. Attribute helpers sit
 * on top of these: readers open an attribute, check its class, size and count against the caller's
 * room, then read it; writers create a scalar or one-dimensional attribute and write it.
 * silence_hdf5 turns off HDF5's printing of its stack, so the stack stays for hdf5_reason to read.
 */
#include "pelmo_h5.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace pelmo_lib {

void fail(const std::string& text) {
    throw pelmo_failure(text);
}

std::string quoted(std::string_view name) {
    // Names of up to 64 characters are quoted whole. A 100-character name shows its first 64
    // characters, then "...", inside the quotes.
    constexpr size_t shown = 64;
    if (name.size() > shown) return "\"" + std::string(name.substr(0, shown)) + "...\"";
    return "\"" + std::string(name) + "\"";
}

h5_id& h5_id::operator=(h5_id&& other) noexcept {
    if (this != &other) {
        // The id held now is released before the other's id is taken over. The other is left
        // invalid, so its destructor releases nothing; assigning an object to itself changes
        // nothing.
        reset();
        id_ = other.id_;
        other.id_ = H5I_INVALID_HID;
    }
    return *this;
}

void h5_id::reset() {
    // Dropping a reference, instead of calling a close for each type, lets one class own ids of
    // any kind. The result of the call is not checked.
    if (id_ >= 0) H5Idec_ref(id_);
    id_ = H5I_INVALID_HID;
}

void h5_id::close_checked(const std::string& what) {
    if (id_ < 0) return;
    hid_t id = id_;
    // The member is made invalid before closing. If the close fails and checked_status throws, the
    // destructor then does not release the id a second time.
    id_ = H5I_INVALID_HID;
    // A file id goes through H5Fclose; any other id only loses a reference.
    herr_t status = H5Iget_type(id) == H5I_FILE ? H5Fclose(id) : H5Idec_ref(id);
    checked_status(status, what);
}

void silence_hdf5() {
    // With automatic printing off, HDF5 still records each failure on its error stack, where
    // hdf5_reason reads it.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

namespace {

// What HDF5's error stack holds: its deepest message, and the first one that
// carries the system's reason for a failed read or write of the file.
struct stack_messages {
    std::string deepest;
    std::string system;
};

// This marker precedes the system's message in a description. system_reason takes the message from
// the quote after the marker up to the next quote.
constexpr std::string_view system_told = "error message = '";

// Called for each entry while the stack is walked upward, with n = 0 for the deepest entry.
// Entries without a description are skipped, and the first description holding the marker is kept
// as the system message.
herr_t note_message(unsigned n, const H5E_error2_t* error, void* data) {
    if (!error->desc) return 0;
    auto& found = *static_cast<stack_messages*>(data);
    const std::string_view desc = error->desc;
    if (n == 0) found.deepest = desc;
    if (found.system.empty() && desc.find(system_told) != std::string_view::npos) found.system = desc;
    return 0;
}

// The system's reason among the driver's own state (time, descriptor,
// buffer, offsets), with what failed; a full disk said as such.
std::string system_reason(const std::string& reason) {
    // Example: "write failed: errno = N, error message = 'M', ..." gives "write failed: M". If N
    // equals ENOSPC, it gives "the disk is full (M)" instead.
    const size_t at = reason.find(system_told);
    const size_t colon = reason.find(':');
    const size_t from = at + system_told.size();
    const size_t to = reason.find('\'', from);
    // A reason with no colon ahead of the marker, or without the message's closing quote, is
    // returned as it stands.
    if (colon > at || to == std::string::npos) return reason;
    const std::string message = reason.substr(from, to - from);
    constexpr std::string_view number_told = "errno = ";
    const size_t number = reason.find(number_told);
    if (number != std::string::npos && std::atoi(reason.c_str() + number + number_told.size()) == ENOSPC)
        return "the disk is full (" + message + ")";
    return reason.substr(0, colon) + ": " + message;
}

}  // namespace

std::string hdf5_reason() {
    stack_messages found;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, note_message, &found);
    // The stack is cleared once it has been read, so that the next failure's text is built from
    // its own entries only.
    H5Eclear2(H5E_DEFAULT);
    // A write or flush that fails after an earlier failure of the file is
    // deepest in HDF5's own state ("slist already enabled?"): the system's
    // reason, where the stack holds one, says what went wrong.
    if (!found.system.empty()) return system_reason(found.system);
    if (found.deepest.empty()) return "HDF5 call failed";
    return found.deepest;
}

// Ownership passes to the returned h5_id only on success. A negative id throws, and there is
// nothing to release.
h5_id checked(hid_t id, const std::string& what) {
    if (id < 0) fail(what + ": " + hdf5_reason());
    return h5_id(id);
}

int64_t checked_status(int64_t status, const std::string& what) {
    if (status < 0) fail(what + ": " + hdf5_reason());
    return status;
}

h5_id string_type(size_t length, H5T_str_t pad) {
    // A copy of the C string type is given a fixed length. The padding decides how shorter texts
    // are filled: NUL bytes for NULLPAD, blanks for SPACEPAD.
    h5_id type = checked(H5Tcopy(H5T_C_S1), "cannot make a string type");
    checked_status(H5Tset_size(type.get(), length), "cannot make a string type");
    checked_status(H5Tset_strpad(type.get(), pad), "cannot make a string type");
    return type;
}

namespace {

std::string attribute_text(const char* name, const std::string& owner) {
    return "attribute " + quoted(name) + " of " + owner;
}

struct opened_attribute {
    h5_id attribute, type, space;
};

// Opens an attribute that must exist, with its type and dataspace.
opened_attribute open_attribute(hid_t object, const char* name, const std::string& what) {
    // H5Aexists returns 0 for a missing attribute, which fails as "missing". A negative result
    // fails as a lookup error.
    if (checked_status(H5Aexists(object, name), "cannot look up " + what) == 0) fail(what + " is missing");
    opened_attribute opened;
    opened.attribute = checked(H5Aopen(object, name, H5P_DEFAULT), "cannot open " + what);
    opened.type = checked(H5Aget_type(opened.attribute.get()), "cannot read " + what);
    opened.space = checked(H5Aget_space(opened.attribute.get()), "cannot read " + what);
    return opened;
}

// Opens an attribute that must hold 1 to `max` integer values.
h5_id open_int_attribute(hid_t object, const char* name, const std::string& owner, int64_t max,
                         int64_t& count) {
    std::string what = attribute_text(name, owner);
    opened_attribute opened = open_attribute(object, name, what);
    count = checked_status(H5Sget_simple_extent_npoints(opened.space.get()), "cannot read " + what);
    int rank = H5Sget_simple_extent_ndims(opened.space.get());
    // An integer class of any width is accepted, held as a scalar or as a one-dimensional list of
    // 1 to max values. A list of 5 read with max 3 fails here rather than overrunning the caller's
    // room.
    if (H5Tget_class(opened.type.get()) != H5T_INTEGER || rank > 1 || count < 1 || count > max)
        fail(what + " is not an integer attribute of the expected size");
    // Only the attribute is kept; its type and space ids are released when opened goes out of
    // scope.
    return std::move(opened.attribute);
}

}  // namespace

void write_int_attribute(hid_t object, const char* name, int value, bool create) {
    std::string what = std::string("cannot write attribute ") + quoted(name);
    h5_id attribute;
    // With create set, a new scalar attribute is made, stored as a 32-bit little-endian integer.
    // Otherwise the existing attribute is opened and overwritten.
    if (create) {
        h5_id space = checked(H5Screate(H5S_SCALAR), what);
        attribute =
            checked(H5Acreate2(object, name, H5T_STD_I32LE, space.get(), H5P_DEFAULT, H5P_DEFAULT), what);
    } else {
        attribute = checked(H5Aopen(object, name, H5P_DEFAULT), what);
    }
    // The native int in memory is converted by HDF5 to the stored type.
    checked_status(H5Awrite(attribute.get(), H5T_NATIVE_INT, &value), what);
}

int read_int_attribute(hid_t object, const char* name, const std::string& owner) {
    int64_t count = 0;
    // With max 1, only a single value passes the check, so reading into one int cannot overflow.
    h5_id attribute = open_int_attribute(object, name, owner, 1, count);
    int value = 0;
    checked_status(H5Aread(attribute.get(), H5T_NATIVE_INT, &value),
                   "cannot read " + attribute_text(name, owner));
    return value;
}

void write_ints_attribute(hid_t object, const char* name, const int* values, int count) {
    std::string what = std::string("cannot write attribute ") + quoted(name);
    // count values become a one-dimensional list. They are stored as 32-bit little-endian
    // integers, whatever the size of the platform's int.
    hsize_t size = static_cast<hsize_t>(count);
    h5_id space = checked(H5Screate_simple(1, &size, nullptr), what);
    h5_id attribute =
        checked(H5Acreate2(object, name, H5T_STD_I32LE, space.get(), H5P_DEFAULT, H5P_DEFAULT), what);
    checked_status(H5Awrite(attribute.get(), H5T_NATIVE_INT, values), what);
}

int read_ints_attribute(hid_t object, const char* name, int* values, int room, const std::string& owner) {
    int64_t count = 0;
    h5_id attribute = open_int_attribute(object, name, owner, room, count);
    checked_status(H5Aread(attribute.get(), H5T_NATIVE_INT, values),
                   "cannot read " + attribute_text(name, owner));
    // The number of values stored, which open_int_attribute has limited to room.
    return static_cast<int>(count);
}

void write_text_attribute(hid_t object, const char* name, std::string_view text) {
    std::string what = std::string("cannot write attribute ") + quoted(name);
    // An empty text is stored as a single NUL byte, because the string type always has at least
    // one byte.
    const size_t length = std::max<size_t>(text.size(), 1);
    h5_id type = string_type(length, H5T_STR_NULLPAD);
    h5_id space = checked(H5Screate(H5S_SCALAR), what);
    h5_id attribute =
        checked(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT), what);
    std::vector<char> buffer(length, '\0');
    text.copy(buffer.data(), std::min(length, text.size()));
    checked_status(H5Awrite(attribute.get(), type.get(), buffer.data()), what);
}

std::string read_text_attribute(hid_t object, const char* name, size_t max_length, const std::string& owner) {
    std::string what = attribute_text(name, owner);
    opened_attribute opened = open_attribute(object, name, what);
    hid_t type = opened.type.get();
    size_t size = H5Tget_size(type);
    // Only a fixed-length string of 1 to max_length bytes, holding exactly one value, is read. The
    // buffer below is sized from the stored type itself.
    if (H5Tget_class(type) != H5T_STRING || H5Tis_variable_str(type) != 0 || size == 0 || size > max_length ||
        H5Sget_simple_extent_npoints(opened.space.get()) != 1)
        fail(what + " is not a text of at most " + std::to_string(max_length) + " characters");
    std::vector<char> buffer(size, '\0');
    checked_status(H5Aread(opened.attribute.get(), type, buffer.data()), "cannot read " + what);
    std::string text(buffer.data(), size);
    // The text ends at the first NUL. A text stored with blank padding keeps its blanks.
    return text.substr(0, text.find('\0'));
}

uint64_t checked_mul(uint64_t a, uint64_t b, const std::string& what) {
    uint64_t result = 0;
    // The compiler's overflow check does the multiplication: 2^32 times 2^32 fails here instead of
    // wrapping to 0.
    if (__builtin_mul_overflow(a, b, &result)) fail(what + " is too large");
    return result;
}

}  // namespace pelmo_lib
