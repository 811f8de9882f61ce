// The C interface of pelmo: argument checks, the handle table and the text of
// the last failure. The files themselves are pelmo_store's.
#include "pelmo.h"

#include "pelmo_check.h"
#include "pelmo_store.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <vector>

using namespace pelmo_lib;

namespace {

// Longest name or path text looked at; a name is refused long before.
constexpr size_t text_scan_max = 4096;
// Width of one name field in the buffer of Inqcel3: 16 characters, blank-padded, plus one trailing
// blank, so name i starts at byte i * 17.
constexpr size_t field = PELMO_NAME_MAX + 1;

// All the process-wide state behind the C calls: the open stores by handle, the handle counter and
// the text Pelerr returns.
struct library_state {
    // Owns every open store; a handle leaves this map on close, so a closed handle fails in
    // store_of like an unknown one.
    std::map<int, std::unique_ptr<pelmo_store>> open;
    // Only ever incremented, and before use, so the first handle is 1 and no handle is handed out
    // twice.
    int last_handle = 0;
    // Set only by guarded on a failure; a success leaves the previous text in place for Pelerr.
    std::string last_error;
};

// Never destroyed: the files still open at exit are closed by
// close_at_exit, and HDF5 must not see ids released after that.
library_state& state() {
    // A function-local static is built on its first call, so the exit handler and every C call
    // reach the same table whatever the order of static initialisation.
    static library_state* instance = new library_state;
    return *instance;
}

// The files still open for writing at exit are closed (flushed) here, and
// HDF5 is left as it is: HDF5 1.10 frees a file whose close failed (its
// flush could not write: a full disk, a file-size limit) but keeps its id,
// and its own exit handler would close that id again and crash the process.
// When HDF5 was started before this library was loaded, its own handler
// stays. A file open for reading has nothing to write: taking apart its
// open columns and caches only costs the end of a run its time, and the
// system lets go of it and its lock with the process.
void close_at_exit() {
    library_state& s = state();
    // The iterator is advanced before extract, because extract invalidates the element it removes;
    // read-only stores are stepped over and stay in the map.
    for (auto it = s.open.begin(); it != s.open.end();) {
        if (!it->second->writable()) {
            ++it;
            continue;
        }
        auto node = s.open.extract(it++);
        // Exceptions are swallowed because one escaping a handler registered with atexit would end
        // the process through std::terminate, and the files after this one would never be closed.
        try {
            node.mapped()->close();
        } catch (...) {
        }
    }
}

// Runs when the library loads. If H5dont_atexit reports failure, close_at_exit is never registered
// and the open files are left as they are.
[[maybe_unused]] const bool closes_at_exit = [] {
    if (H5dont_atexit() < 0) return false;
    std::atexit(close_at_exit);
    return true;
}();

// Fails on a null pointer or on a handle absent from the table; every call that takes a handle
// resolves it here first.
pelmo_store& store_of(const int* handle) {
    if (!handle) fail("no handle given");
    auto found = state().open.find(*handle);
    if (found == state().open.end()) fail("handle " + std::to_string(*handle) + " is not open");
    return *found->second;
}

// A null text gives an empty string, which is how the optional quantity, unit and description
// become empty. strnlen reads at most 4096 bytes, and a text that reaches that limit without a NUL
// is refused.
std::string text_of(const char* text) {
    if (!text) return std::string();
    size_t length = strnlen(text, text_scan_max);
    if (length == text_scan_max)
        fail("a text of " + std::to_string(text_scan_max) + " characters or more was given");
    return std::string(text, length);
}

// Unlike text_of, a null name fails, with the kind in the message (for example "no group name
// given"); the length is bounded before checked_name sees the text.
std::string name_of(const char* text, const char* kind) {
    if (!text) fail(std::string("no ") + kind + " name given");
    return checked_name(std::string_view(text, strnlen(text, text_scan_max)), kind);
}

// Returns a reference, so one call both checks the pointer and lets the caller read an in-value or
// write a result through it, as Inqmxi and pelmo_get_file_image do.
template <class T>
T& required(T* pointer, const char* what) {
    if (!pointer) fail(std::string("no ") + what + " given");
    return *pointer;
}

// Writes a name and its NUL into a field of 17 bytes.
void put_name(char* out, const std::string& name) {
    // A null out buffer means the caller does not want the name.
    if (!out) return;
    // Copies the name and its NUL without any bound, so the 17-byte field holds it only for names
    // of at most 16 characters.
    std::memcpy(out, name.c_str(), name.size() + 1);
}

// Copies at most room - 1 bytes and always ends with a NUL. For example, a 30-character text with
// room 24 gives 23 characters and a NUL at index 23. Every caller passes a room of at least 16.
void put_text(char* out, const std::string& text, size_t room) {
    if (!out) return;
    size_t length = std::min(text.size(), room - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// Every C entry point runs its body here so that no exception crosses the C boundary. A
// pelmo_failure keeps its own kind as the result, and any other exception gives failed. The
// message is prefixed with the function name, for example "Inqnxt: no more groups". A success
// returns 0 without touching last_error.
template <class body>
int guarded(const char* function, body&& run) {
    try {
        run();
        return 0;
    } catch (const pelmo_failure& failure) {
        state().last_error = std::string(function) + ": " + failure.what();
        return static_cast<int>(failure.kind());
    } catch (const std::bad_alloc&) {
        state().last_error = std::string(function) + ": out of memory";
    } catch (const std::exception& error) {
        state().last_error = std::string(function) + ": " + error.what();
    } catch (...) {
        state().last_error = std::string(function) + ": unexpected failure";
    }
    return static_cast<int>(failure_kind::failed);
}

// Converts the key's device and inode to the types of store->identity(), so the two can be
// compared directly.
std::pair<dev_t, ino_t> identity_of(const file_key& key) {
    return {static_cast<dev_t>(key.device), static_cast<ino_t>(key.inode)};
}

// Whether a store of this process read the file before it was written in
// place: HDF5 would hand another open of it that store's file and caches.
bool held_as_before(const file_key& now) {
    // Same device and inode but a different key means the file changed (size or times) after that
    // store opened it.
    for (const auto& [other, store] : state().open)
        if (store->identity() == identity_of(now) && store->opened_state() != now) return true;
    return false;
}

// The handle is written only after the store has opened, so a failed open leaves *handle unchanged
// and consumes no handle number.
void open_file(int* handle, const char* path, char access) {
    required(handle, "handle");
    if (!path) fail("no file name given");
    const std::string name = text_of(path);
    pelmo_store::check_access(access);
    library_state& s = state();
    const std::optional<file_key> now = key_of(name);
    // Without a key the conflict test is skipped. Otherwise a read-only open clashes only with a
    // store that writes the same file, while an 'u' or 'c' open clashes with any store of it; two
    // 'r' opens may coexist.
    if (now) {
        // Our caches assume that nobody else writes the file while it is open.
        for (const auto& [other, store] : s.open)
            if (store->identity() == identity_of(*now) && (access != 'r' || store->writable()))
                fail("file " + name + " is already open through handle " + std::to_string(other));
    }
    // last_handle only grows, so at INT_MAX the increment below would overflow.
    if (s.last_handle == INT_MAX) fail("no handles left");
    const std::shared_ptr<const std::string> image = pelmo_store::image_of(name);
    // A create on disk starts sound because the file is made fresh; a create over a held image
    // does not. Opens with 'r' or 'u' take the result of the structure check, or stay unsound when
    // checks are off. Only sound stores that write are vouched for at Clspel.
    bool sound = access == 'c' && !image;
    if (access != 'c' && structure_check().enabled) sound = check_structure(name, "file " + name, image.get());
    std::unique_ptr<pelmo_store> store = pelmo_store::open(name, access, now && held_as_before(*now));
    store->opened_sound = sound;
    *handle = ++s.last_handle;
    s.open.emplace(*handle, std::move(store));
}

// Shared by Getelt and Getels, which differ only in the buffer's pointer type. The length is
// refused when negative and only then widened to uint64_t; ranges are required, while order may be
// null.
int read_values(const char* function, int* handle, const char* group, const char* element, const int* ranges,
                const int* order, int* buffer_length, void* buffer) {
    return guarded(function, [&] {
        pelmo_store& store = store_of(handle);
        int length = required(buffer_length, "buffer length");
        if (length < 0) fail("the buffer length " + std::to_string(length) + " is negative");
        store.read(name_of(group, "group"), name_of(element, "element"), &required(ranges, "ranges"), order,
                   static_cast<uint64_t>(length), buffer);
    });
}

// Shared by Inqfia, fixed at index 1, and pelmo_inquire_attribute. A null value skips the value,
// and a null attribute skips the name.
int inquire_attribute(const char* function, int* handle, const char* group, int index, char* attribute,
                      int* value) {
    return guarded(function, [&] {
        pelmo_store& store = store_of(handle);
        auto [name, number] = store.attribute_at(name_of(group, "group"), index);
        put_name(attribute, name);
        if (value) *value = number;
    });
}

// least is 0 for elements (a scalar has no dimensions) and 1 for groups. With ndims 0 and null
// dims the copied range is empty, so the result is an empty vector.
std::vector<int> dims_of(int ndims, const int* dims, int least) {
    if (ndims < least || ndims > PELMO_MAX_DIMS)
        fail(std::to_string(ndims) + " dimensions given, not " + std::to_string(least) + " to 5");
    if (ndims > 0 && !dims) fail("no dimensions given");
    return std::vector<int>(dims, dims + ndims);
}

}  // namespace

extern "C" {

// The definition file name and the coding are unnamed and ignored; only data_file and access are
// used.
int Crepel(int* handle, const char* data_file, const char*, char, char access) {
    return guarded("Crepel", [&] { open_file(handle, data_file, access); });
}

int Clspel(int* handle) {
    return guarded("Clspel", [&] {
        store_of(handle);
        // The node is taken out of the table before close, so the handle is gone even when close
        // throws. The store is destroyed when the node leaves scope.
        auto node = state().open.extract(*handle);
        node.mapped()->close();
        // Reached only when close did not throw, so a failed close never vouches for the file.
        if (node.mapped()->opened_sound && node.mapped()->writable()) note_sound_close(node.mapped()->path());
    });
}

// Flsdef and Flsdat make the same flush call.
int Flsdef(int* handle) {
    return guarded("Flsdef", [&] { store_of(handle).flush(); });
}

int Flsdat(int* handle) {
    return guarded("Flsdat", [&] { store_of(handle).flush(); });
}

// Not run through guarded, so reading the text never replaces it. The handle is ignored, and a
// null buffer returns failed with last_error unchanged.
int Pelerr(int*, char* text) {
    if (!text) return static_cast<int>(failure_kind::failed);
    put_text(text, state().last_error, PELMO_ERROR_TEXT);
    return 0;
}

int Inqfst(int* handle, char* group, char* cell) {
    return guarded("Inqfst", [&] {
        pelmo_store& store = store_of(handle);
        if (store.group_count() == 0)
            throw pelmo_failure("the file has no groups", failure_kind::end_of_list);
        // The cursor is kept per store, so walks over the groups through different handles do not
        // disturb each other.
        store.cursor = 0;
        const group_def& first = store.group_at(0);
        put_name(group, first.name);
        put_name(cell, store.cell_of(first).name);
    });
}

int Inqnxt(int* handle, char* group, char* cell) {
    return guarded("Inqnxt", [&] {
        pelmo_store& store = store_of(handle);
        // At the end the cursor is not advanced, so repeated calls keep failing with end_of_list.
        // For example, with 3 groups a cursor of 2 gives 3 >= 3.
        if (store.cursor + 1 >= static_cast<long>(store.group_count()))
            throw pelmo_failure("no more groups", failure_kind::end_of_list);
        const group_def& next = store.group_at(static_cast<size_t>(++store.cursor));
        put_name(group, next.name);
        put_name(cell, store.cell_of(next).name);
    });
}

int Inqgrp(int* handle, const char* group, char* cell, int* ndims, int* dims, int* order) {
    return guarded("Inqgrp", [&] {
        pelmo_store& store = store_of(handle);
        const std::string name = name_of(group, "group");
        const int highest = store.highest_index(name);
        const group_def& definition = store.group(name);
        // The room is read before anything is written. *ndims then receives the full count even
        // when the room is smaller, so a caller learns the room it needs.
        int room = required(ndims, "dimension count");
        if (room < 0) fail("the room for " + std::to_string(room) + " dimensions is negative");
        put_name(cell, store.cell_of(definition).name);
        const int count = static_cast<int>(definition.dims.size());
        for (int j = 0; j < std::min(room, count); ++j) {
            // For example, dims {3, 0} with dimension 1 variable and highest index 7 report {3, 7}
            // and order {1, 2}.
            if (dims) dims[j] = j == definition.variable_dim ? highest : definition.dims[j];
            if (order) order[j] = j + 1;
        }
        *ndims = count;
    });
}

int Inqmxi(int* handle, const char* group, int* maxindex) {
    return guarded("Inqmxi", [&] {
        pelmo_store& store = store_of(handle);
        int& out = required(maxindex, "result");
        out = store.highest_index(name_of(group, "group"));
    });
}

int Inqcel3(int* handle, const char* cell, int* count, char* names) {
    return guarded("Inqcel3", [&] {
        pelmo_store& store = store_of(handle);
        const cell_def& definition = store.cell(name_of(cell, "cell"));
        const int room = required(count, "name count");
        const int n = static_cast<int>(definition.elements.size());
        // Checked before anything is written, so a too-small room leaves the names buffer
        // untouched.
        if (n > room)
            fail("cell " + quoted(definition.name) + " has " + std::to_string(n) +
                 " elements, more than the room for " + std::to_string(room));
        if (!names) fail("no name buffer given");
        for (int i = 0; i < n; ++i) {
            const std::string& name = store.element_at(definition.elements[i]).name;
            char* out = names + static_cast<size_t>(i) * field;
            // Blank-filling the whole 17-byte field before copying the name, without its NUL,
            // gives the 16-character padding and the separating blank.
            std::memset(out, ' ', field);
            std::memcpy(out, name.data(), name.size());
        }
        // For example, 2 names with room 3 fill bytes 0 to 33 and put the NUL at byte 34; when the
        // room equals the count no NUL is written.
        if (room > n) names[static_cast<size_t>(n) * field] = '\0';
        *count = n;
    });
}

int Inqelm(int* handle, const char* element, char* type, int* value_size, char* quantity, char* unit,
           char* description, int* ndims, int* dims) {
    return guarded("Inqelm", [&] {
        pelmo_store& store = store_of(handle);
        const element_def& definition = store.element(name_of(element, "element"));
        // Indexed by the element's type: 1, 2 and 3 match PELMO_INT, PELMO_FLOAT and PELMO_STRING,
        // and entry 0 is empty.
        static const char* const type_names[] = {"", "INTEGER", "REAL", "CHARACTER"};
        put_text(type, type_names[definition.type], 16);
        if (value_size) *value_size = definition.value_size;
        put_text(quantity, definition.quantity, 24);
        put_text(unit, definition.unit, 24);
        put_text(description, definition.description, 80);
        // A scalar is reported as one dimension of size 1.
        std::vector<int> sizes = definition.dims.empty() ? std::vector<int>{1} : definition.dims;
        // A null ndims skips the dimensions altogether; a null dims with a room still reports the
        // count.
        if (ndims) {
            if (*ndims < 0) fail("the room for " + std::to_string(*ndims) + " dimensions is negative");
            if (dims) std::copy_n(sizes.begin(), std::min<size_t>(*ndims, sizes.size()), dims);
            *ndims = static_cast<int>(sizes.size());
        }
    });
}

int Inqfia(int* handle, const char* group, char* attribute, int* value) {
    return inquire_attribute("Inqfia", handle, group, 1, attribute, value);
}

int Getiat(int* handle, const char* group, const char* attribute, int* value) {
    return guarded("Getiat", [&] {
        pelmo_store& store = store_of(handle);
        int& out = required(value, "value");
        out = store.get_attribute(name_of(group, "group"), name_of(attribute, "attribute"));
    });
}

int Putiat(int* handle, const char* group, const char* attribute, const int* value) {
    return guarded("Putiat", [&] {
        pelmo_store& store = store_of(handle);
        store.put_attribute(name_of(group, "group"), name_of(attribute, "attribute"),
                            required(value, "value"));
    });
}

int Getelt(int* handle, const char* group, const char* element, const int* ranges, const int* order,
           int* buffer_length, void* buffer) {
    return read_values("Getelt", handle, group, element, ranges, order, buffer_length, buffer);
}

int Getels(int* handle, const char* group, const char* element, const int* ranges, const int* order,
           int* buffer_length, char* buffer) {
    return read_values("Getels", handle, group, element, ranges, order, buffer_length, buffer);
}

int Putelt(int* handle, const char* group, const char* element, const int* ranges, const int* order,
           const void* buffer) {
    return guarded("Putelt", [&] {
        pelmo_store& store = store_of(handle);
        store.write(name_of(group, "group"), name_of(element, "element"), &required(ranges, "ranges"), order,
                    buffer);
    });
}

int pelmo_create_file(int* handle, const char* path) {
    return guarded("pelmo_create_file", [&] { open_file(handle, path, 'c'); });
}

int pelmo_define_element(int* handle, const char* name, int type, int value_size, int ndims, const int* dims,
                         const char* quantity, const char* unit, const char* description) {
    return guarded("pelmo_define_element", [&] {
        pelmo_store& store = store_of(handle);
        store.define_element(name_of(name, "element"), type, value_size, dims_of(ndims, dims, 0),
                             text_of(quantity), text_of(unit), text_of(description));
    });
}

int pelmo_define_cell(int* handle, const char* name, int count, const char* const* elements) {
    return guarded("pelmo_define_cell", [&] {
        pelmo_store& store = store_of(handle);
        std::string cell = name_of(name, "cell");
        // Checked before the loop reads count pointers from elements.
        if (count < 1 || count > 10000) fail("cell " + quoted(cell) + " must hold 1 to 10000 elements");
        if (!elements) fail("no element names given");
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) names.push_back(name_of(elements[i], "element"));
        store.define_cell(cell, names);
    });
}

int pelmo_define_group(int* handle, const char* name, const char* cell, int ndims, const int* dims) {
    return guarded("pelmo_define_group", [&] {
        pelmo_store& store = store_of(handle);
        store.define_group(name_of(name, "group"), name_of(cell, "cell"), dims_of(ndims, dims, 1));
    });
}

int pelmo_create_attribute(int* handle, const char* group, const char* attribute, int value) {
    return guarded("pelmo_create_attribute", [&] {
        pelmo_store& store = store_of(handle);
        store.create_attribute(name_of(group, "group"), name_of(attribute, "attribute"), value);
    });
}

int pelmo_inquire_attribute(int* handle, const char* group, int index, char* attribute, int* value) {
    return inquire_attribute("pelmo_inquire_attribute", handle, group, index, attribute, value);
}

int pelmo_shrink_group(int* handle, const char* group, int count) {
    return guarded("pelmo_shrink_group", [&] { store_of(handle).shrink(name_of(group, "group"), count); });
}

// A null image is accepted only with size 0, which holds an empty image.
int pelmo_put_file_image(const char* path, const void* image, size_t size) {
    return guarded("pelmo_put_file_image", [&] {
        if (!path) fail("no file name given");
        if (!image && size > 0) fail("no image given");
        const auto* bytes = static_cast<const char*>(image);
        pelmo_store::put_image(text_of(path), std::string(bytes, bytes + size));
    });
}

int pelmo_get_file_image(const char* path, void* buffer, size_t* size) {
    return guarded("pelmo_get_file_image", [&] {
        if (!path) fail("no file name given");
        size_t& room = required(size, "size");
        const std::string name = text_of(path);
        const std::shared_ptr<const std::string> image = pelmo_store::image_of(name);
        if (!image) fail("no image is held under " + name);
        // A null buffer asks only for the size. For example, a room of 100 with an image of 4096
        // bytes fails without copying, while a null buffer returns 4096 in *size.
        if (buffer) {
            if (room < image->size())
                fail("the buffer of " + std::to_string(room) + " bytes cannot hold the image of " +
                     std::to_string(image->size()) + " bytes");
            std::memcpy(buffer, image->data(), image->size());
        }
        room = image->size();
    });
}

int pelmo_drop_file_image(const char* path) {
    return guarded("pelmo_drop_file_image", [&] {
        if (!path) fail("no file name given");
        const std::string name = text_of(path);
        if (!pelmo_store::drop_image(name)) fail("no image is held under " + name);
    });
}

int pelmo_walk_file(const char* path) { return pelmo_walk_file_part(path, 0, 1); }

// Opens the file read-only without a handle, so the store never enters the open table, is never
// checked itself and is closed before returning. Running it on a file that could crash the process
// is left to a separate process such as pelmo_check.
int pelmo_walk_file_part(const char* path, int part, int parts) {
    return guarded("pelmo_walk_file_part", [&] {
        if (!path) fail("no file name given");
        if (parts < 1 || part < 0 || part >= parts)
            fail("no part " + std::to_string(part) + " of " + std::to_string(parts) + " parts");
        const std::string name = text_of(path);
        const std::optional<file_key> now = key_of(name);
        // Held-as-before is still passed so that the walk reads the file as it is now on disk.
        std::unique_ptr<pelmo_store> store = pelmo_store::open(name, 'r', now && held_as_before(*now));
        store->walk(part, parts);
        store->close();
    });
}

int pelmo_start_structure_check(const char* path) {
    return guarded("pelmo_start_structure_check", [&] {
        if (!path) fail("no file name given");
        const std::string name = text_of(path);
        // Does nothing while checks are off, or for a path that has a held image, since an image
        // is checked when it opens.
        if (structure_check().enabled && !pelmo_store::image_of(name)) start_check(name);
    });
}

int pelmo_note_checked_copy(int source_fd, int copy_fd) {
    return guarded("pelmo_note_checked_copy", [&] { note_checked_copy(source_fd, copy_fd); });
}

int pelmo_note_written_file(int fd) {
    return guarded("pelmo_note_written_file", [&] { note_written_file(fd); });
}

int pelmo_get_structure_checks(int* checks) {
    return guarded("pelmo_get_structure_checks", [&] { required(checks, "checks") = pelmo_lib::checks(); });
}

int pelmo_get_structure_check_seconds(double* seconds) {
    return guarded("pelmo_get_structure_check_seconds", [&] { required(seconds, "seconds") = check_seconds(); });
}

int pelmo_set_structure_check(int enabled, const char* program, int timeout_ms) {
    return guarded("pelmo_set_structure_check", [&] {
        // A negative timeout is refused before any setting changes. A null program becomes an
        // empty program text.
        if (timeout_ms < 0) fail("the timeout " + std::to_string(timeout_ms) + " ms is negative");
        check_settings& settings = structure_check();
        settings.enabled = enabled != 0;
        settings.program = text_of(program);
        settings.timeout_ms = timeout_ms;
    });
}

}  // extern "C"
