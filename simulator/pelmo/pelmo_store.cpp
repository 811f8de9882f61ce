/*
 * Keeps pelmo's elements, cells and groups in an HDF5 file. A definitions group holds two growable
 * tables of element rows and cell rows, and each pelmo group is an HDF5 group whose element
 * columns are chunked datasets made on first write. open either creates that layout, or checks the
 * marker and then loads elements, cells and groups, in that order, into the in-memory tables every
 * lookup uses. read and write turn 1-based ranges into hyperslabs through plan, and open columns
 * lazily through column_of. A group with a variable dimension raises its highest index before its
 * columns grow. A file may also live as an image in a process-wide map.
 */
#include "pelmo_store.h"

#include "pelmo_checksum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace pelmo_lib {
namespace {

// File layout: the root carries a format marker and version; the group
// "pelmo_definitions" holds the element and cell tables; every pelmo group is
// an HDF5 group of the root carrying its definition as attributes, with one
// dataset per element once that element was written. Our own names are longer
// than any pelmo name, so they never meet a user's group or attribute.
constexpr const char* format_attribute = "pelmo_format";
constexpr const char* format_marker = "pelmo";
constexpr const char* version_attribute = "pelmo_version";
constexpr int format_version = 1;
constexpr const char* definitions_group = "pelmo_definitions";
constexpr const char* element_table_name = "elements";
constexpr const char* cell_table_name = "cells";
constexpr const char* cell_attribute = "pelmo_cell_definition";
constexpr const char* dims_attribute = "pelmo_group_dimensions";
constexpr const char* highest_attribute = "pelmo_highest_index";
// Names used only inside grow_column. A leftover of either, from a regrow that stopped part-way,
// is deleted before the next regrow.
constexpr const char* regrow_name = "pelmo_regrowing_column";
constexpr const char* retired_name = "pelmo_retired_column";

// The longest fixed string an element may declare, enforced in checked_cell_bytes.
constexpr int max_string_length = 1 << 20;
constexpr int max_cell_elements = 10000;
// Upper bound on the bytes of one cell, and of one slab (all the cells at one index of the chunked
// dimension). A chunk holding at least one slab therefore stays bounded.
constexpr uint64_t max_slab_bytes = 256ull << 20;
// Bounds on a chunk's bytes, applied in chunk_cells_for: at least 64 bytes, and at most 1 MiB
// unless a single slab is larger.
constexpr uint64_t min_chunk_bytes = 64;
constexpr uint64_t max_chunk_bytes = 1 << 20;
// A column is re-created with larger chunks once it holds this many chunks.
constexpr uint64_t regrow_factor = 8;
// The bytes copied per block while a column is regrown into larger chunks.
constexpr uint64_t copy_block_bytes = 16ull << 20;
// Blanks are written from one buffer again and again: a small one does.
constexpr uint64_t blank_block_bytes = 1ull << 20;
// A table claiming more rows than this is taken as damaged rather than read into memory.
constexpr hsize_t max_table_rows = 100000;
constexpr hsize_t element_table_chunk = 16;
constexpr hsize_t cell_table_chunk = 64;
// A dataset holds up to max_dims group dimensions, followed by up to max_dims element dimensions.
constexpr int max_rank = 2 * max_dims;

// The memory layout of one row of the element table. element_record_type maps each field by offset
// to a member of the same name, so the two must change together.
struct element_record {
    char name[name_max];
    int type;
    int value_size;
    int ndims;
    int dims[max_dims];
    char quantity[quantity_max];
    char unit[unit_max];
    char description[description_max];
};

struct cell_record {
    char cell[name_max];
    char element[name_max];
};

// Fixed fields are padded with NUL bytes and may fill their whole width with no terminator, so
// strnlen stops the read at size.
std::string field_text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

void set_field(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    // A text longer than the field is cut at the field's size and left without a terminator;
    // field_text still reads it back whole.
    text.copy(field, std::min(size, text.size()));
}

void insert_member(hid_t compound, const char* name, size_t offset, hid_t type) {
    checked_status(H5Tinsert(compound, name, offset, type), "cannot make a table type");
}

void insert_text(hid_t compound, const char* name, size_t offset, size_t length) {
    h5_id text = string_type(length, H5T_STR_NULLPAD);
    insert_member(compound, name, offset, text.get());
}

h5_id element_record_type() {
    h5_id type = checked(H5Tcreate(H5T_COMPOUND, sizeof(element_record)), "cannot make a table type");
    hid_t t = type.get();
    insert_text(t, "name", HOFFSET(element_record, name), name_max);
    insert_member(t, "type", HOFFSET(element_record, type), H5T_NATIVE_INT);
    insert_member(t, "value_size", HOFFSET(element_record, value_size), H5T_NATIVE_INT);
    insert_member(t, "ndims", HOFFSET(element_record, ndims), H5T_NATIVE_INT);
    // dims is stored as an array of max_dims ints; only the first ndims of them mean anything.
    hsize_t five = max_dims;
    h5_id dims = checked(H5Tarray_create2(H5T_NATIVE_INT, 1, &five), "cannot make a table type");
    insert_member(t, "dims", HOFFSET(element_record, dims), dims.get());
    insert_text(t, "quantity", HOFFSET(element_record, quantity), quantity_max);
    insert_text(t, "unit", HOFFSET(element_record, unit), unit_max);
    insert_text(t, "description", HOFFSET(element_record, description), description_max);
    return type;
}

h5_id cell_record_type() {
    h5_id type = checked(H5Tcreate(H5T_COMPOUND, sizeof(cell_record)), "cannot make a table type");
    insert_text(type.get(), "cell", HOFFSET(cell_record, cell), name_max);
    insert_text(type.get(), "element", HOFFSET(cell_record, element), name_max);
    return type;
}

h5_id create_table(hid_t location, const char* name, hid_t memory_type, hsize_t chunk_rows) {
    std::string what = std::string("cannot create the table ") + name;
    // The file type is a packed copy of the memory type, so stored rows carry none of the C
    // struct's padding. Reads convert back through the unpacked memory type.
    h5_id file_type = checked(H5Tcopy(memory_type), what);
    checked_status(H5Tpack(file_type.get()), what);
    // A table starts with 0 rows and no upper limit. Rows are added by extending it, which needs
    // the chunked layout set below.
    hsize_t size = 0, max = H5S_UNLIMITED;
    h5_id space = checked(H5Screate_simple(1, &size, &max), what);
    h5_id dcpl = checked(H5Pcreate(H5P_DATASET_CREATE), what);
    checked_status(H5Pset_chunk(dcpl.get(), 1, &chunk_rows), what);
    return checked(
        H5Dcreate2(location, name, file_type.get(), space.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT), what);
}

// A transfer list whose conversion buffers hold `rows` records and no more:
// HDF5's default allocates a megabyte for each, zeroed, on every move of a
// table that is mostly a few kilobytes.
h5_id table_transfer(hid_t memory_type, hsize_t rows, const std::string& what) {
    h5_id dxpl = checked(H5Pcreate(H5P_DATASET_XFER), what);
    const size_t record = H5Tget_size(memory_type);
    if (record == 0) fail(what + ": " + hdf5_reason());
    // Rows times record size, capped at 1 MiB but never below one record. For example, 3 records
    // of 200 bytes get 600 bytes, and 0 rows still get 200.
    const size_t bytes = std::max<size_t>(std::min<hsize_t>(std::max<hsize_t>(rows, 1) * record, 1 << 20), record);
    checked_status(H5Pset_buffer(dxpl.get(), bytes, nullptr, nullptr), what);
    return dxpl;
}

void append_rows(hid_t table, hid_t memory_type, const void* rows, hsize_t count, const char* name) {
    std::string what = std::string("cannot write the table ") + name;
    h5_id space = checked(H5Dget_space(table), what);
    hsize_t size = 0;
    checked_status(H5Sget_simple_extent_dims(space.get(), &size, nullptr), what);
    // The table is extended by count, and the new tail [size, size + count) is then selected and
    // written.
    hsize_t grown = size + count;
    checked_status(H5Dset_extent(table, &grown), what);
    // The space is fetched again, because the one taken before still has the old extent.
    space = checked(H5Dget_space(table), what);
    checked_status(H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, &size, nullptr, &count, nullptr), what);
    h5_id memory = checked(H5Screate_simple(1, &count, nullptr), what);
    h5_id transfer = table_transfer(memory_type, count, what);
    checked_status(H5Dwrite(table, memory_type, memory.get(), space.get(), transfer.get(), rows), what);
}

template <class record>
std::vector<record> read_table(hid_t table, hid_t memory_type, const char* name) {
    std::string what = std::string("cannot read the table ") + name;
    h5_id space = checked(H5Dget_space(table), what);
    if (H5Sget_simple_extent_ndims(space.get()) != 1) fail(std::string("table ") + name + " is not a list");
    hsize_t size = 0;
    checked_status(H5Sget_simple_extent_dims(space.get(), &size, nullptr), what);
    if (size > max_table_rows) fail(std::string("table ") + name + " holds too many rows");
    std::vector<record> rows(size);
    if (size > 0) {
        h5_id transfer = table_transfer(memory_type, size, what);
        checked_status(H5Dread(table, memory_type, H5S_ALL, H5S_ALL, transfer.get(), rows.data()), what);
    }
    return rows;
}

// Opens a member of a group, refusing soft and external links.
h5_id open_hard_link(hid_t location, const std::string& name, bool dataset, hid_t access,
                     const std::string& what) {
    H5L_info_t info;
    checked_status(H5Lget_info(location, name.c_str(), &info, H5P_DEFAULT), "cannot look up " + what);
    // Anything other than a hard link fails here, before it is opened.
    if (info.type != H5L_TYPE_HARD) fail(what + " is a link to elsewhere");
    return dataset ? checked(H5Dopen2(location, name.c_str(), access), "cannot open " + what)
                   : checked(H5Gopen2(location, name.c_str(), access), "cannot open " + what);
}

bool link_exists(hid_t location, const std::string& name, const std::string& what) {
    return checked_status(H5Lexists(location, name.c_str(), H5P_DEFAULT), "cannot look up " + what) > 0;
}

// Whether the location holds a hard link of the name, in one lookup where it
// does: a failed lookup counts as absence only when the link is not there.
// The text is made only on a failure.
template <failure_text Text>
bool hard_link_found(hid_t location, const std::string& name, Text&& what) {
    H5L_info_t info;
    // A failed lookup is the usual outcome for a column never written. H5Lexists then tells
    // absence apart from a real failure, and the second lookup reports that failure with its text.
    if (H5Lget_info(location, name.c_str(), &info, H5P_DEFAULT) < 0) {
        if (!link_exists(location, name, what())) return false;
        checked_status(H5Lget_info(location, name.c_str(), &info, H5P_DEFAULT),
                       [&] { return "cannot look up " + what(); });
    }
    if (info.type != H5L_TYPE_HARD) fail(what() + " is a link to elsewhere");
    return true;
}

// Rounds up to a number with at most four significant bits: chunks then come
// in few sizes and waste at most an eighth.
uint64_t round_up_coarse(uint64_t n) {
    // Example: 100 has 7 significant bits, so shift is 3, and ((99 >> 3) + 1) << 3 = 104. Values
    // up to 16 are kept as they are, and a power of two stays the same.
    if (n <= 16) return n;
    int shift = 64 - __builtin_clzll(n) - 4;
    return (((n - 1) >> shift) + 1) << shift;
}

std::string group_text(const std::string& name) {
    return "group " + quoted(name);
}

std::string column_text(const std::string& group, const std::string& element) {
    return "element " + quoted(element) + " of group " + quoted(group);
}

std::string range_text(int number, const int* range) {
    return "range " + std::to_string(number) + " {" + std::to_string(range[0]) + "," +
           std::to_string(range[1]) + "," + std::to_string(range[2]) + "}";
}

}  // namespace

// Trailing blanks are stripped before the checks, and the stripped name is returned, so "PIPE"
// followed by blanks and "PIPE" are the same name. "." and names holding "/" or a control
// character are refused, since HDF5 reads "." and "/" in a name as a path.
std::string checked_name(std::string_view name, const char* kind) {
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty()) fail(std::string(kind) + " name is empty");
    if (name.size() > name_max)
        fail(std::string(kind) + " name " + quoted(name) + " is longer than " + std::to_string(name_max) +
             " characters");
    bool bad = name == ".";
    for (char c : name) bad = bad || c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    if (bad) fail(std::string(kind) + " name " + quoted(name) + " holds a character names cannot hold");
    return std::string(name);
}

// ---- Opening and closing ----------------------------------------------------

void pelmo_store::check_access(char access) {
    if (access != 'r' && access != 'u' && access != 'c')
        fail(std::string("access must be 'r', 'u' or 'c', not '") + access + "'");
}

namespace {

// HDF5 frees the half megabyte of a file's metadata cache when the file
// closes, its free list being capped at 64 KiB: every open then takes fresh
// pages. Its free lists keep a few of them instead; the other limits stay.
void keep_file_structures() {
    // The initializer makes the call once per process. If it throws, the static stays
    // uninitialized, and the next call tries again.
    static const bool kept = [] {
        checked_status(H5set_free_list_limits(4 << 20, 2 << 20, 4 << 20, 256 << 10, 16 << 20, 1 << 20),
                       "cannot set the limits of the free lists");
        return true;
    }();
    (void)kept;
}

// HDF5's metadata cache starts at 2 MB and grows to 32 MB while its hit rate
// is low, as it is for a file read column by column, each column's index
// read once: its entries are megabytes of fresh memory that a run touches
// for nothing. A read-only file keeps its cache small (steady.exe on the
// sample case: 43 MB to 31 MB resident, no slower on a case of 100,000 links).
void small_metadata_cache(hid_t fapl, const std::string& file) {
    H5AC_cache_config_t config;
    // The version must be set before H5Pget_mdc_config fills in the structure.
    config.version = H5AC__CURR_CACHE_CONFIG_VERSION;
    checked_status(H5Pget_mdc_config(fapl, &config), "cannot open " + file);
    config.set_initial_size = true;
    config.initial_size = 64 << 10;
    // min_size may not exceed initial_size. With max_size equal to it and every resize mode off,
    // the cache stays at 64 KiB.
    config.min_size = std::min<size_t>(config.min_size, config.initial_size);
    config.max_size = config.initial_size;
    config.incr_mode = H5C_incr__off;
    config.flash_incr_mode = H5C_flash_incr__off;
    config.decr_mode = H5C_decr__off;
    checked_status(H5Pset_mdc_config(fapl, &config), "cannot open " + file);
}

// A file to open from disk: there, a regular file, not empty, HDF5. Gives
// its size.
off_t check_on_disk(const std::string& path, const std::string& file) {
    struct stat status;
    // A missing file gets its own text; any other stat failure carries the system's reason.
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) fail(file + " does not exist");
        fail("cannot read " + file + ": " + std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) fail(file + " is not a regular file");
    if (status.st_size == 0) fail(file + " is empty");
    htri_t hdf5 = H5Fis_hdf5(path.c_str());
    if (hdf5 < 0) fail("cannot read " + file + ": " + hdf5_reason());
    if (hdf5 == 0) fail(file + " is not a pelmo file: it is not an HDF5 file");
    return status.st_size;
}

// A small file only read is read whole at its opening, in one call, rather
// than in the thousand small reads of its metadata and columns that reading
// it takes: the definitions and small cases.
constexpr off_t largest_read_whole = off_t{4} << 20;

// The file images held under path names. The library runs on one thread at
// a time, as HDF5 does.
std::map<std::string, std::shared_ptr<const std::string>>& held_images() {
    // Allocated once and never destroyed, so the map stays valid for the whole life of the
    // process, including during static destruction.
    static auto* images = new std::map<std::string, std::shared_ptr<const std::string>>;
    return *images;
}

}  // namespace

// Replaces any image already held under the path. Stores opened on the path afterwards read or
// write this image instead of a file on disk.
void pelmo_store::put_image(const std::string& path, std::string image) {
    if (path.empty()) fail("no file name given");
    held_images()[path] = std::make_shared<const std::string>(std::move(image));
}

// The shared pointer keeps the bytes alive for a store using them, even if the image is later
// dropped or replaced.
std::shared_ptr<const std::string> pelmo_store::image_of(const std::string& path) {
    auto held = held_images().find(path);
    return held == held_images().end() ? nullptr : held->second;
}

// True only when an image was held under the path.
bool pelmo_store::drop_image(const std::string& path) { return held_images().erase(path) != 0; }

namespace {

// Callbacks that hand HDF5 the held image itself wherever it would copy it:
// a file read from the image never writes to it, and the store keeps the
// image until the file is closed.
void* shared_image(size_t size, H5FD_file_image_op_t, void* image) {
    // HDF5 asks for a buffer of the image's size to copy into. Handing back the held bytes
    // themselves avoids the copy, and a request of any other size gets null, a failure.
    const auto* held = static_cast<const std::string*>(image);
    return size == held->size() ? const_cast<char*>(held->data()) : nullptr;
}

void* same_bytes(void* dest, const void* src, size_t, H5FD_file_image_op_t, void*) {
    // A copy onto the same bytes does nothing and succeeds; a copy anywhere else fails.
    return dest == src ? dest : nullptr;
}

// A file read from the image never grows, so any request to reallocate fails.
void* no_growth(void*, size_t, H5FD_file_image_op_t, void*) { return nullptr; }

// Frees do nothing: the store's shared pointer owns the image.
herr_t kept_image(void*, H5FD_file_image_op_t, void*) { return 0; }

void* same_image(void* image) { return image; }

herr_t kept_data(void*) { return 0; }

}  // namespace

// The file lives in memory only. HDF5 copies the image a writable file
// starts from; one only read shares the held image.
void pelmo_store::use_image(hid_t fapl, std::shared_ptr<const std::string> image, const std::string& file) {
    // The store is marked as in memory even for a new file, so that close puts a writable file's
    // image back under its path.
    in_image_ = true;
    // Core driver growing in 1 MiB steps, with no backing store: nothing is written to disk when
    // the file closes.
    checked_status(H5Pset_fapl_core(fapl, 1 << 20, false), "cannot open " + file);
    // A created file starts empty; only an existing image is handed to HDF5.
    if (!image) return;
    if (image->empty()) fail(file + " is empty");
    // A read-only store keeps the image and lends it to HDF5 through the callbacks. A writable
    // store lets HDF5 copy it, so the held image is left unchanged until keep_image replaces it.
    if (!writable_) {
        image_ = std::move(image);
        H5FD_file_image_callbacks_t shared{shared_image, same_bytes, no_growth, kept_image,
                                           same_image,   kept_data,  const_cast<std::string*>(image_.get())};
        checked_status(H5Pset_file_image_callbacks(fapl, &shared), "cannot open " + file);
    }
    // image was moved into image_ for a read-only store, so the bytes come from whichever pointer
    // still holds them.
    const std::string& bytes = writable_ ? *image : *image_;
    checked_status(H5Pset_file_image(fapl, const_cast<char*>(bytes.data()), bytes.size()), "cannot open " + file);
}

namespace {

// H5Fget_file_image clears the status flags of a version 2 or 3 superblock
// in the image it gives, but leaves the superblock's checksum as it was:
// the image would not open again. Its checksum is made anew.
void repair_superblock(std::string& image) {
    // Only an image of at least 12 bytes, starting with the signature and holding a version 2 or 3
    // superblock, is changed.
    constexpr size_t signature = 8;
    if (image.size() < signature + 4 || image.compare(0, signature, "\x89HDF\r\n\x1a\n") != 0) return;
    const auto* bytes = reinterpret_cast<unsigned char*>(image.data());
    const int version = bytes[signature];
    if (version != 2 && version != 3) return;
    // The checksum covers 12 fixed bytes plus four addresses of the size given in the byte after
    // the version. With 8-byte addresses, 44 bytes are covered, and the sum is written
    // little-endian into bytes 44 to 47.
    const size_t covered = signature + 4 + 4 * static_cast<size_t>(bytes[signature + 1]);
    if (image.size() < covered + 4) return;
    const uint32_t sum = metadata_checksum(bytes, covered);
    for (size_t i = 0; i < 4; ++i) image[covered + i] = static_cast<char>((sum >> (8 * i)) & 0xffu);
}

}  // namespace

// What a writable store leaves in its image; nothing once the image was dropped.
void pelmo_store::keep_image() {
    // A writable in-memory store whose image was dropped meanwhile leaves nothing behind.
    if (!image_of(path_)) return;
    const std::string what = "cannot keep the image of file " + path_;
    // The flush puts all pending metadata into the image first. The call with no buffer that
    // follows only gives the image's size.
    checked_status(H5Fflush(file_.get(), H5F_SCOPE_LOCAL), what);
    const int64_t size = checked_status(H5Fget_file_image(file_.get(), nullptr, 0), what);
    std::string bytes(static_cast<size_t>(size), '\0');
    checked_status(H5Fget_file_image(file_.get(), bytes.data(), bytes.size()), what);
    repair_superblock(bytes);
    put_image(path_, std::move(bytes));
}

namespace {

// The whole file, for a store to read from memory.
std::shared_ptr<const std::string> read_whole(const std::string& path, const std::string& file, off_t size) {
    // Reads up to the end of the file in 64 KiB pieces and retries a read interrupted by a signal.
    // The size from the stat only reserves room, since the file may have changed since.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot read " + file + ": " + std::strerror(errno));
    std::string bytes;
    bytes.reserve(static_cast<size_t>(size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            fail("cannot read " + file + ": " + std::strerror(error));
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    if (bytes.empty()) fail(file + " is empty");
    return std::make_shared<const std::string>(std::move(bytes));
}

}  // namespace

// 'r' opens an existing file read-only, 'u' opens it for update, and 'c' creates it, truncating
// any file already there. Any failure throws before a store is returned, so callers never receive
// a half-opened store.
std::unique_ptr<pelmo_store> pelmo_store::open(const std::string& path, char access, bool fresh) {
    check_access(access);
    if (path.empty()) fail("no file name given");
    // Done on every open, so HDF5's stack is not printed and stays for hdf5_reason.
    silence_hdf5();
    keep_file_structures();
    std::unique_ptr<pelmo_store> store(new pelmo_store);
    store->path_ = path;
    store->writable_ = access != 'r';
    // One access list, made once per store, serves every column the store opens or creates.
    store->column_access_ = make_column_access();
    const std::string file = "file " + path;

    h5_id fapl = checked(H5Pcreate(H5P_FILE_ACCESS), "cannot open " + file);
    // New files take the 1.8 format, which keeps no open-for-write mark in
    // the file, so a file whose writer was killed still opens. Existing files
    // open in the format they have.
    if (access == 'c')
        checked_status(H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_EARLIEST, H5F_LIBVER_V18), "cannot create " + file);
    // Lock where the file system can, and still work where it cannot.
    checked_status(H5Pset_file_locking(fapl.get(), true, true), "cannot open " + file);
    if (access == 'r') small_metadata_cache(fapl.get(), file);
    // An image held under the path takes the place of the file on disk, for every access mode.
    const std::shared_ptr<const std::string> image = image_of(path);
    // Creating over a held image starts an empty file in memory; opening starts from the held
    // bytes.
    if (image) store->use_image(fapl.get(), access == 'c' ? nullptr : image, file);
    // HDF5 refuses an image under the name of a file on disk: it gets a name
    // that no file has.
    std::string hdf5_name = image ? "pelmo image\n" + path : path;
    // Taken before the file is read: a write meanwhile marks it changed.
    store->opened_state_ = key_of(path).value_or(file_key{});
    if (access == 'c') {
        h5_id fcpl = checked(H5Pcreate(H5P_FILE_CREATE), "cannot create " + file);
        // Tracking and indexing the order in which links are created lets load_groups list the
        // groups in the order they were defined.
        checked_status(H5Pset_link_creation_order(fcpl.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED),
                       "cannot create " + file);
        // Up to 64 links stay in the root's compact storage before it switches to dense storage;
        // it switches back below 48.
        checked_status(H5Pset_link_phase_change(fcpl.get(), 64, 48), "cannot create " + file);
        store->file_ =
            checked(H5Fcreate(hdf5_name.c_str(), H5F_ACC_TRUNC, fcpl.get(), fapl.get()), "cannot create " + file);
        store->create_layout();
    } else {
        if (!image) {
            const off_t size = check_on_disk(path, file);
            // A fresh read copies the whole file into memory first. Under a name of its own, HDF5
            // does not share it with an earlier open of the same path.
            if (fresh && access == 'r') {
                // Under a name of its own: HDF5 shares the opens of one name.
                static unsigned long fresh_reads = 0;
                store->use_image(fapl.get(), read_whole(path, file, size), file);
                // Example: the third fresh read of x.h5 opens as "pelmo fresh read 3", a newline,
                // then x.h5.
                hdf5_name = "pelmo fresh read " + std::to_string(++fresh_reads) + "\n" + path;
            } else if (access == 'r' && size <= largest_read_whole) {
                // A read-only file of up to 4 MiB uses the core driver, which reads the file into
                // memory when it opens. With no backing store, nothing is written back.
                checked_status(H5Pset_fapl_core(fapl.get(), 1 << 20, false), "cannot open " + file);
            }
        }
        // 'u' opens the file read-write, 'r' read-only.
        store->file_ =
            checked(H5Fopen(hdf5_name.c_str(), store->writable_ ? H5F_ACC_RDWR : H5F_ACC_RDONLY, fapl.get()),
                    "cannot open " + file);
        // The order matters: cells name their elements, and groups name their cells, so each table
        // is loaded before the tables that refer to it. Any failure is reported again as the file
        // not being a valid pelmo file.
        try {
            store->check_marker();
            store->load_elements();
            store->load_cells();
            store->load_groups();
        } catch (const pelmo_failure& failure) {
            fail(file + " is not a valid pelmo file: " + failure.what());
        }
    }
    struct stat status;
    // Device and inode are recorded only when the path exists on disk; an image with no file
    // behind it leaves identity_ as it was.
    if (::stat(path.c_str(), &status) == 0) store->identity_ = {status.st_dev, status.st_ino};
    return store;
}

pelmo_store::~pelmo_store() = default;

void pelmo_store::close() {
    // A writable in-memory file puts its image back under the path before any id is closed.
    if (in_image_ && writable_) keep_image();
    // Every other id is released before the file id, so the file's close, which flushes, comes
    // last, and its failure is the one reported.
    groups_.clear();
    element_table_.reset();
    cell_table_.reset();
    definitions_.reset();
    column_access_.reset();
    file_.close_checked("cannot close file " + path_);
}

void pelmo_store::flush() {
    // For a read-only file this does nothing.
    if (writable_) checked_status(H5Fflush(file_.get(), H5F_SCOPE_LOCAL), "cannot flush file " + path_);
}

void pelmo_store::create_layout() {
    hid_t root = file_.get();
    // The marker and the version are what check_marker requires when the file is opened again.
    write_text_attribute(root, format_attribute, format_marker);
    write_int_attribute(root, version_attribute, format_version, true);
    definitions_ = checked(H5Gcreate2(root, definitions_group, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                           "cannot create the definitions");
    h5_id elements = element_record_type();
    h5_id cells = cell_record_type();
    element_table_ =
        create_table(definitions_.get(), element_table_name, elements.get(), element_table_chunk);
    cell_table_ = create_table(definitions_.get(), cell_table_name, cells.get(), cell_table_chunk);
}

void pelmo_store::check_marker() {
    hid_t root = file_.get();
    // A root without the marker, or with some other text in it, is taken as another program's HDF5
    // file.
    if (checked_status(H5Aexists(root, format_attribute), "cannot read the root group") == 0 ||
        read_text_attribute(root, format_attribute, name_max, "the root group") != format_marker)
        fail("it has no pelmo format marker (an HDF5 file made by another program?)");
    // Only format_version is read. Any other version fails, with both numbers in the text.
    int version = read_int_attribute(root, version_attribute, "the root group");
    if (version != format_version)
        fail("its format version is " + std::to_string(version) + ", this library reads version " +
             std::to_string(format_version));
}

h5_id pelmo_store::make_column_access() {
    h5_id dapl = checked(H5Pcreate(H5P_DATASET_ACCESS), "cannot make a dataset access list");
    // No chunk cache: whole chunks move straight between file and caller, and
    // hundreds of open columns hold no memory.
    checked_status(H5Pset_chunk_cache(dapl.get(), 0, 0, 1.0), "cannot make a dataset access list");
    return dapl;
}

void pelmo_store::load_elements() {
    // The definitions group must exist and be a hard link; a file without it is not a pelmo file.
    if (!link_exists(file_.get(), definitions_group, "the definitions")) fail("it has no pelmo definitions");
    definitions_ = open_hard_link(file_.get(), definitions_group, false, H5P_DEFAULT, "the definitions");
    element_table_ =
        open_hard_link(definitions_.get(), element_table_name, true, H5P_DEFAULT, "the element table");
    h5_id type = element_record_type();
    // Each row becomes an element_def. A name defined twice, an ndims outside 0..max_dims, or an
    // invalid type, size or dimension fails the whole open; checked_cell_bytes checks the last
    // three.
    for (const element_record& record :
         read_table<element_record>(element_table_.get(), type.get(), element_table_name)) {
        element_def element;
        element.name = checked_name(field_text(record.name, name_max), "element");
        if (element_index_.count(element.name)) fail("element " + quoted(element.name) + " is defined twice");
        element.type = record.type;
        element.value_size = record.value_size;
        if (record.ndims < 0 || record.ndims > max_dims)
            fail("element " + quoted(element.name) + " has " + std::to_string(record.ndims) + " dimensions");
        element.dims.assign(record.dims, record.dims + record.ndims);
        element.quantity = field_text(record.quantity, quantity_max);
        element.unit = field_text(record.unit, unit_max);
        element.description = field_text(record.description, description_max);
        element.cell_bytes = checked_cell_bytes(element);
        // The index maps a name to its position in elements_, and cells refer to elements by that
        // position.
        element_index_.emplace(element.name, static_cast<int>(elements_.size()));
        elements_.push_back(std::move(element));
    }
}

void pelmo_store::load_cells() {
    cell_table_ = open_hard_link(definitions_.get(), cell_table_name, true, H5P_DEFAULT, "the cell table");
    h5_id type = cell_record_type();
    // There is one row per element of a cell, in the cell's order. The rows of one cell need not
    // be next to each other: the first row with a new name creates that cell.
    for (const cell_record& record :
         read_table<cell_record>(cell_table_.get(), type.get(), cell_table_name)) {
        std::string cell = checked_name(field_text(record.cell, name_max), "cell");
        std::string element = checked_name(field_text(record.element, name_max), "element");
        auto found = element_index_.find(element);
        if (found == element_index_.end())
            fail("cell " + quoted(cell) + " holds the undefined element " + quoted(element));
        auto [at, added] = cell_index_.emplace(cell, static_cast<int>(cells_.size()));
        // A cell_def holds the name, the positions of its elements in elements_, and a map from
        // each element's name to its place in the cell.
        if (added) cells_.push_back(cell_def{cell, {}, {}});
        cell_def& definition = cells_[at->second];
        // position maps each element name to its place within the cell; a name repeated in one
        // cell fails.
        if (!definition.position.emplace(element, static_cast<int>(definition.elements.size())).second)
            fail("cell " + quoted(cell) + " holds element " + quoted(element) + " twice");
        if (definition.elements.size() >= max_cell_elements)
            fail("cell " + quoted(cell) + " holds too many elements");
        definition.elements.push_back(found->second);
    }
}

namespace {
struct link_list {
    std::vector<std::string> names;
    bool soft = false;
};

// Records every name the iteration meets, and notes whether any of them is not a hard link.
// Returning 0 lets the iteration go on.
herr_t collect_link(hid_t, const char* name, const H5L_info_t* info, void* data) {
    auto* list = static_cast<link_list*>(data);
    if (info->type != H5L_TYPE_HARD) list->soft = true;
    list->names.emplace_back(name);
    return 0;
}
}  // namespace

void pelmo_store::load_groups() {
    link_list links;
    hsize_t at = 0;
    // A root that does not track creation order fails the first iteration. The names are then
    // listed in name order, which changes only the order of the groups.
    if (H5Literate(file_.get(), H5_INDEX_CRT_ORDER, H5_ITER_INC, &at, collect_link, &links) < 0) {
        // Link order not tracked: fall back to name order.
        links = link_list{};
        at = 0;
        checked_status(H5Literate(file_.get(), H5_INDEX_NAME, H5_ITER_INC, &at, collect_link, &links),
                       "cannot list the groups");
    }
    // Any soft or external link in the root makes the file invalid.
    if (links.soft) fail("the root group holds a link to elsewhere");
    // Every member of the root except the definitions group is taken as a pelmo group.
    for (const std::string& name : links.names)
        if (name != definitions_group) load_group(name);
}

void pelmo_store::load_group(const std::string& stored_name) {
    auto group = std::make_unique<group_def>();
    group->name = checked_name(stored_name, "group");
    // checked_name strips trailing blanks. A stored name that had any could never be found under
    // its stripped name, so it is refused.
    if (group->name != stored_name) fail("group name " + quoted(stored_name) + " ends in a blank");
    const std::string what = group_text(group->name);
    group->id = open_hard_link(file_.get(), group->name, false, H5P_DEFAULT, what);
    hid_t id = group->id.get();
    // A damaged index of the group's members hides some of them from a
    // lookup, which takes them for columns never written (and a write then
    // inserts into the damaged index): every member listed must be found.
    link_list members;
    hsize_t at = 0;
    // The group's members are listed through the name index, and each one is then looked up, which
    // finds an index that lists names a lookup cannot reach.
    checked_status(H5Literate(id, H5_INDEX_NAME, H5_ITER_NATIVE, &at, collect_link, &members),
                   "cannot list the elements of " + what);
    for (const std::string& member : members.names)
        if (checked_status(H5Lexists(id, member.c_str(), H5P_DEFAULT), "cannot look up " + quoted(member)) <= 0)
            fail("the index of the elements of " + what + " is damaged: " + quoted(member) +
                 " is listed but not found");
    std::string cell = read_text_attribute(id, cell_attribute, name_max, what);
    auto found = cell_index_.find(cell);
    if (found == cell_index_.end()) fail(what + " is of the undefined cell " + quoted(cell));
    group->cell = found->second;
    int dims[max_dims];
    // At most max_dims dimensions are read; a longer attribute fails rather than overrunning dims.
    int ndims = read_ints_attribute(id, dims_attribute, dims, max_dims, what);
    group->dims.assign(dims, dims + ndims);
    group->highest = read_int_attribute(id, highest_attribute, what);
    // The dimensions, the highest index and the slab sizes are checked before the group can be
    // found by any lookup.
    check_group(*group);
    // One column slot per element of the cell, in the cell's order, each unknown until it is first
    // used.
    group->columns.resize(cells_[group->cell].elements.size());
    // group_index_ maps a group's name to its position in groups_.
    group_index_.emplace(group->name, groups_.size());
    groups_.push_back(std::move(group));
}

// ---- Validation shared by definitions and loading ---------------------------

uint64_t pelmo_store::checked_cell_bytes(const element_def& element) const {
    // Returns the bytes of one cell of the element: value_size times each element dimension. A
    // float (4 bytes) with dims {2, 3} takes 24 bytes; a 12-character string with no dims takes
    // 12.
    const std::string what = "element " + quoted(element.name);
    switch (element.type) {
        case integer_value:
        case float_value:
            if (element.value_size != 4)
                fail(what + ": an int or float value has 4 bytes, not " + std::to_string(element.value_size));
            break;
        case string_value:
            if (element.value_size < 1 || element.value_size > max_string_length)
                fail(what + ": string length " + std::to_string(element.value_size) + " is outside 1.." +
                     std::to_string(max_string_length));
            break;
        default:
            fail(what + ": unknown value type " + std::to_string(element.type));
    }
    // ndims is read as at most max_dims from the table, but a definition passes its dims as given,
    // so both paths are checked here.
    if (element.dims.size() > max_dims) fail(what + " has more than 5 dimensions");
    uint64_t bytes = static_cast<uint64_t>(element.value_size);
    for (int size : element.dims) {
        if (size < 1) fail(what + " has a dimension of size " + std::to_string(size));
        bytes = checked_mul(bytes, static_cast<uint64_t>(size), what);
    }
    // A cell larger than 256 MiB is refused.
    if (bytes > max_slab_bytes) fail(what + " is too large");
    if (element.quantity.size() > quantity_max || element.unit.size() > unit_max ||
        element.description.size() > description_max)
        fail(what + ": quantity and unit hold at most 23 characters, the description 79");
    return bytes;
}

int pelmo_store::chunk_dim(const group_def& group) const {
    // The dimension along which a column is chunked and grown: the variable dimension if there is
    // one, otherwise the last group dimension.
    return group.variable_dim >= 0 ? group.variable_dim : static_cast<int>(group.dims.size()) - 1;
}

// The bytes of every cell sharing one index of the chunked dimension. For group dims {10, 0} and a
// float element with dims {2}: 8 bytes per cell times 10 gives 80.
uint64_t pelmo_store::slab_bytes(const group_def& group, const element_def& element) const {
    uint64_t bytes = element.cell_bytes;
    for (int j = 0; j < static_cast<int>(group.dims.size()); ++j)
        if (j != chunk_dim(group))
            bytes = checked_mul(bytes, static_cast<uint64_t>(group.dims[j]), group_text(group.name));
    return bytes;
}

void pelmo_store::check_group(group_def& group) const {
    const std::string what = group_text(group.name);
    if (group.dims.empty() || group.dims.size() > max_dims)
        fail(what + " has " + std::to_string(group.dims.size()) + " dimensions, not 1 to 5");
    // variable_dim is worked out from the dims on every check, so a loaded group and a newly
    // defined one agree.
    group.variable_dim = -1;
    for (int j = 0; j < static_cast<int>(group.dims.size()); ++j) {
        if (group.dims[j] < 0) fail(what + " has a dimension of size " + std::to_string(group.dims[j]));
        // A size of 0 marks the variable dimension, and there can be only one: {5, 0, 0} fails.
        if (group.dims[j] == 0) {
            if (group.variable_dim >= 0) fail(what + " has more than one variable dimension");
            group.variable_dim = j;
        }
    }
    // A group without a variable dimension must have highest index 0; a group with one may have
    // any value from 0 up.
    if (group.highest < 0 || (group.variable_dim < 0 && group.highest != 0))
        fail(what + " has the highest index " + std::to_string(group.highest));
    // Every element of the cell must fit within max_slab_bytes for one slab of this group.
    for (int index : cells_[group.cell].elements)
        if (slab_bytes(group, elements_[index]) > max_slab_bytes)
            fail(what + " is too large for element " + quoted(elements_[index].name));
}

void pelmo_store::require_writable(const char* what) const {
    if (!writable_) fail(std::string("cannot ") + what + ": file " + path_ + " is open read-only");
}

// ---- Definitions --------------------------------------------------------------

void pelmo_store::define_element(const std::string& name, int type, int value_size,
                                 const std::vector<int>& dims, const std::string& quantity,
                                 const std::string& unit, const std::string& description) {
    require_writable("define an element");
    if (element_index_.count(name)) fail("element " + quoted(name) + " is already defined");
    // The definition is checked before any row is written, so an invalid element leaves the table
    // unchanged.
    element_def element{name, type, value_size, dims, quantity, unit, description, 0};
    element.cell_bytes = checked_cell_bytes(element);
    element_record record{};
    set_field(record.name, name_max, name);
    record.type = type;
    record.value_size = value_size;
    record.ndims = static_cast<int>(dims.size());
    std::copy(dims.begin(), dims.end(), record.dims);
    set_field(record.quantity, quantity_max, quantity);
    set_field(record.unit, unit_max, unit);
    set_field(record.description, description_max, description);
    h5_id record_type = element_record_type();
    // The in-memory tables change only after the row has been appended.
    append_rows(element_table_.get(), record_type.get(), &record, 1, element_table_name);
    element_index_.emplace(name, static_cast<int>(elements_.size()));
    elements_.push_back(std::move(element));
}

void pelmo_store::define_cell(const std::string& name, const std::vector<std::string>& elements) {
    require_writable("define a cell");
    if (cell_index_.count(name)) fail("cell " + quoted(name) + " is already defined");
    // A cell holds 1 to max_cell_elements elements; load_cells enforces the same limit when a file
    // is read.
    if (elements.empty() || elements.size() > max_cell_elements)
        fail("cell " + quoted(name) + " must hold 1 to " + std::to_string(max_cell_elements) + " elements");
    cell_def cell{name, {}, {}};
    std::vector<cell_record> records(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        // element_index fails for an element that is not defined, before any row is appended.
        cell.elements.push_back(element_index(elements[i]));
        if (!cell.position.emplace(elements[i], static_cast<int>(i)).second)
            fail("cell " + quoted(name) + " lists element " + quoted(elements[i]) + " twice");
        set_field(records[i].cell, name_max, name);
        set_field(records[i].element, name_max, elements[i]);
    }
    h5_id record_type = cell_record_type();
    // All the rows of the cell are appended in one write.
    append_rows(cell_table_.get(), record_type.get(), records.data(), records.size(), cell_table_name);
    cell_index_.emplace(name, static_cast<int>(cells_.size()));
    cells_.push_back(std::move(cell));
}

void pelmo_store::define_group(const std::string& name, const std::string& cell,
                               const std::vector<int>& dims) {
    require_writable("define a group");
    const std::string what = group_text(name);
    if (group_index_.count(name)) fail(what + " is already defined");
    auto group = std::make_unique<group_def>();
    group->name = name;
    // cell_index fails for a cell that does not exist, before anything is created.
    group->cell = cell_index(cell);
    group->dims = dims;
    check_group(*group);
    h5_id gcpl = checked(H5Pcreate(H5P_GROUP_CREATE), "cannot create " + what);
    // Tracking the creation order of attributes lets attribute_at number a group's attributes in
    // the order they were created.
    checked_status(H5Pset_attr_creation_order(gcpl.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED),
                   "cannot create " + what);
    // Up to 64 attributes and columns live in the group's own header.
    checked_status(H5Pset_attr_phase_change(gcpl.get(), 64, 48), "cannot create " + what);
    checked_status(H5Pset_link_phase_change(gcpl.get(), 64, 48), "cannot create " + what);
    group->id = checked(H5Gcreate2(file_.get(), name.c_str(), H5P_DEFAULT, gcpl.get(), H5P_DEFAULT),
                        "cannot create " + what);
    hid_t id = group->id.get();
    write_text_attribute(id, cell_attribute, cell);
    write_ints_attribute(id, dims_attribute, dims.data(), static_cast<int>(dims.size()));
    // A new group starts with highest index 0, including a group with a variable dimension.
    write_int_attribute(id, highest_attribute, 0, true);
    group->columns.resize(cells_[group->cell].elements.size());
    group_index_.emplace(name, groups_.size());
    groups_.push_back(std::move(group));
}

// ---- Lookups --------------------------------------------------------------------

size_t pelmo_store::group_index(const std::string& name) const {
    auto found = group_index_.find(name);
    if (found == group_index_.end()) fail(group_text(name) + " does not exist");
    return found->second;
}

int pelmo_store::cell_index(const std::string& name) const {
    auto found = cell_index_.find(name);
    if (found == cell_index_.end()) fail("cell " + quoted(name) + " does not exist");
    return found->second;
}

int pelmo_store::element_index(const std::string& name) const {
    auto found = element_index_.find(name);
    if (found == element_index_.end()) fail("element " + quoted(name) + " does not exist");
    return found->second;
}

const cell_def& pelmo_store::cell(const std::string& name) const {
    return cells_[cell_index(name)];
}

const element_def& pelmo_store::element(const std::string& name) const {
    return elements_[element_index(name)];
}

int pelmo_store::position_in(const group_def& group, const std::string& element) const {
    const cell_def& cell = cells_[group.cell];
    auto found = cell.position.find(element);
    if (found == cell.position.end()) {
        // Called for its failure: an element that does not exist fails as such, before the text
        // about the cell can be reached.
        element_index(element);
        fail("element " + quoted(element) + " is not in cell " + quoted(cell.name) + " of " +
             group_text(group.name));
    }
    return found->second;
}

int pelmo_store::highest_index(const std::string& name) {
    group_def& group = group_for(name);
    check_highest(group);
    // A variable group gives its highest index, a fixed one its last dimension. Dims {4, 0} with
    // highest 7 give 7; dims {4, 6} give 6.
    const int cells = group.variable_dim >= 0 ? group.highest : group.dims.back();
    // Readers make room for every cell. A damaged size (a dimension, or a
    // column's extent with the highest index) may claim billions of cells
    // that the file has no bytes for.
    hsize_t bytes = 0;
    // The count is compared with the file's size in bytes: 10,000 cells in a file of 5,000 bytes
    // fail. When the size cannot be had, no check is made.
    if (cells > 0 && H5Fget_filesize(file_.get(), &bytes) >= 0 && static_cast<hsize_t>(cells) > bytes)
        fail(group_text(group.name) + " claims " + std::to_string(cells) + " cells, more than its file of " +
             std::to_string(bytes) + " bytes can hold");
    return cells;
}

// Every write that grows a group grows a column with it, so some column
// reaches the highest index. One that claims more cells than any column
// holds would have readers make room for cells that are not there.
void pelmo_store::check_highest(group_def& group) {
    // highest_held remembers a check that passed. A fixed group, or one with highest index 0,
    // needs no check.
    if (group.highest_held || group.variable_dim < 0 || group.highest == 0) return;
    uint64_t longest = 0;
    // Columns already open first: a read has usually opened one that reaches it.
    for (bool opening : {false, true})
        for (int position = 0; position < static_cast<int>(group.columns.size()); ++position) {
            // The first pass looks only at columns already opened. The second opens the rest, one
            // after another, until one of them reaches the highest index.
            if (!opening && group.columns[position].status == column::state::unknown) continue;
            const column& c = column_of(group, position);
            // An absent column counts as holding 0 cells.
            if (c.status == column::state::present) longest = std::max(longest, c.extent);
            if (longest >= static_cast<uint64_t>(group.highest)) {
                group.highest_held = true;
                return;
            }
        }
    // Reached when no column reaches the highest index: for example, highest 10 with columns of
    // extent 4 and 7.
    fail(group_text(group.name) + " has the highest index " + std::to_string(group.highest) +
         ", but its columns hold " + std::to_string(longest) + " cells");
}

// ---- Attributes -------------------------------------------------------------------

void pelmo_store::create_attribute(const std::string& group, const std::string& name, int value) {
    require_writable("create an attribute");
    const group_def& definition = this->group(group);
    std::string what = "attribute " + quoted(name) + " of " + group_text(group);
    // An attribute of that name that already exists makes the call fail, rather than being
    // overwritten.
    if (checked_status(H5Aexists(definition.id.get(), name.c_str()), "cannot look up " + what) > 0)
        fail(what + " already exists");
    write_int_attribute(definition.id.get(), name.c_str(), value, true);
}

void pelmo_store::require_attribute(const group_def& group, const std::string& name) const {
    std::string what = "attribute " + quoted(name) + " of " + group_text(group.name);
    // H5Aexists returns 0 when the attribute is absent, which fails as "does not exist". A
    // negative result fails as a lookup error.
    if (checked_status(H5Aexists(group.id.get(), name.c_str()), "cannot look up " + what) == 0)
        fail(what + " does not exist");
}

int pelmo_store::get_attribute(const std::string& group, const std::string& name) const {
    const group_def& definition = this->group(group);
    require_attribute(definition, name);
    return read_int_attribute(definition.id.get(), name.c_str(), group_text(group));
}

void pelmo_store::put_attribute(const std::string& group, const std::string& name, int value) {
    require_writable("set an attribute");
    const group_def& definition = this->group(group);
    require_attribute(definition, name);
    get_attribute(group, name);  // must be an integer attribute
    write_int_attribute(definition.id.get(), name.c_str(), value, false);
}

std::pair<std::string, int> pelmo_store::attribute_at(const std::string& group, int index) const {
    const group_def& definition = this->group(group);
    const std::string what = group_text(group);
    // Attributes are numbered from 1.
    if (index < 1) fail("attribute number " + std::to_string(index) + " is below 1");
    hid_t id = definition.id.get();
    H5O_info_t info;
    checked_status(H5Oget_info2(id, &info, H5O_INFO_NUM_ATTRS), "cannot list the attributes of " + what);
    H5_index_t order = H5_INDEX_CRT_ORDER;
    // A group created without attribute order tracked fails the first lookup by creation order.
    // Its error stack is cleared, and the names are walked in name order instead.
    if (info.num_attrs > 0 &&
        H5Aget_name_by_idx(id, ".", order, H5_ITER_INC, 0, nullptr, 0, H5P_DEFAULT) < 0) {
        H5Eclear2(H5E_DEFAULT);
        order = H5_INDEX_NAME;
    }
    int seen = 0;
    for (hsize_t n = 0; n < info.num_attrs; ++n) {
        ssize_t length =
            checked_status(H5Aget_name_by_idx(id, ".", order, H5_ITER_INC, n, nullptr, 0, H5P_DEFAULT),
                           "cannot list the attributes of " + what);
        // The call with no buffer gives only the length of the name. Names longer than name_max
        // belong to the library and are skipped without being counted.
        if (length > static_cast<ssize_t>(name_max)) continue;  // our own
        char name[name_max + 1] = {};
        checked_status(H5Aget_name_by_idx(id, ".", order, H5_ITER_INC, n, name, sizeof name, H5P_DEFAULT),
                       "cannot list the attributes of " + what);
        // The library's three attributes are created first, at positions 0 to 2. A user attribute
        // at position 4 is therefore number 2.
        if (++seen == index) return {name, read_int_attribute(id, name, what)};
    }
    // A number past the last user attribute fails with end_of_list, not the plain failed kind.
    if (index == 1) throw pelmo_failure(what + " has no attributes", failure_kind::end_of_list);
    throw pelmo_failure(what + " has no attribute number " + std::to_string(index),
                        failure_kind::end_of_list);
}

// ---- Element values -----------------------------------------------------------------

// One selection of a transfer, in HDF5 order (the last dimension of the
// pelmo group first, the first element dimension last).
struct pelmo_store::transfer {
    int rank = 0;
    // Zero-based start, stride and count for each HDF5 dimension of the dataset.
    hsize_t start[max_rank] = {};
    hsize_t stride[max_rank] = {};
    hsize_t count[max_rank] = {};
    int chunk_h = 0;    // HDF5 dimension of the chunked group dimension
    uint64_t last = 0;  // last index selected along it
    // The number of values selected; it stays 0 for an empty selection.
    uint64_t values = 0;
    uint64_t bytes = 0;
};

// Checks the caller's ranges against the group and the element, and turns them into a hyperslab.
// Each dimension has a triple {start, last, step}, 1-based and inclusive, group dimensions first;
// {0, 0, 0} takes the whole dimension. Group dims {10} with element dims {3} and ranges {2, 6, 2,
// 0, 0, 0} give group start 1, stride 2, count 3, element count 3: 9 values.
pelmo_store::transfer pelmo_store::plan(const group_def& group, const element_def& element, const int* ranges,
                                        const int* order, bool writing) const {
    const int n = static_cast<int>(group.dims.size());
    const int m = static_cast<int>(element.dims.size());
    // A scalar element still takes one triple. used counts it as a dimension of size 1 that has no
    // HDF5 dimension (h is -1 below).
    const int used = n + std::max(m, 1);  // a scalar counts as one dimension of size 1
    auto what = [&] { return column_text(group.name, element.name); };
    // Only the identity order is accepted: order[k] must be k + 1 for each dimension used, up to
    // max_dims of them.
    if (order)
        for (int k = 0; k < std::min(used, max_dims); ++k)
            if (order[k] != k + 1) fail("only the natural order 1, 2, 3, ... is supported");
    transfer t;
    t.rank = n + m;
    // Group dimensions run in reverse in HDF5 order, so pelmo dimension j is HDF5 dimension n - 1
    // - j. With 3 group dimensions, a chunked dimension 2 is HDF5 dimension 0.
    t.chunk_h = n - 1 - chunk_dim(group);
    uint64_t counts[max_rank + 1];
    bool empty = false;
    static const int whole[3] = {0, 0, 0};
    for (int k = 0; k < used; ++k) {
        const bool in_group = k < n;
        const bool variable = in_group && k == group.variable_dim;
        // A variable dimension's extent is the group's highest index, a fixed one's is its size,
        // an element dimension's is its size, and the scalar's extra dimension has extent 1.
        const int64_t extent = variable    ? group.highest
                               : in_group  ? group.dims[k]
                               : k - n < m ? element.dims[k - n]
                                           : 1;
        // Dimensions beyond the first max_dims take no triple from the caller and are selected
        // whole.
        const int* range = k < max_dims ? ranges + 3 * k : whole;
        int64_t start = 1, step = 1, count = extent;
        if (range[0] != 0 || range[1] != 0 || range[2] != 0) {
            step = range[2];
            if (step < 1) fail(range_text(k + 1, range) + " has a step below 1");
            // With step 1, {5, 4, 1} gives count 0 and selects nothing, while {5, 3, 1} gives -1
            // and fails.
            count = (static_cast<int64_t>(range[1]) - range[0]) / step + 1;
            if (count < 0) fail(range_text(k + 1, range) + " selects a negative count");
            start = range[0];
            if (count > 0) {
                const int64_t last = start + (count - 1) * step;
                if (start < 1) fail(range_text(k + 1, range) + " starts below index 1");
                // A write may go past the highest index of a variable dimension, which then grows
                // the group; a read may not.
                if (last > extent && !(writing && variable)) {
                    if (variable)
                        fail(range_text(k + 1, range) + " reads past the highest index " +
                             std::to_string(extent) + " of " + group_text(group.name));
                    fail(range_text(k + 1, range) + " goes past size " + std::to_string(extent) +
                         " of dimension " + std::to_string(k + 1) + " of " + what());
                }
                // Indexes must stay within int, since the highest index is stored as an int.
                if (last > INT32_MAX) fail(range_text(k + 1, range) + " goes past the largest index");
            }
        }
        empty = empty || count == 0;
        counts[k] = static_cast<uint64_t>(count);
        // Group dimensions take HDF5 dimensions n - 1 down to 0; element dimensions follow them,
        // also in reverse.
        int h = in_group ? n - 1 - k : k - n < m ? n + (m - 1 - (k - n)) : -1;
        if (h < 0) continue;  // the scalar's own dimension
        t.start[h] = static_cast<hsize_t>(start - 1);
        t.stride[h] = static_cast<hsize_t>(step);
        t.count[h] = static_cast<hsize_t>(count);
        // last is the 1-based index of the last cell selected along the chunked dimension. write
        // compares it with the highest index and with the column's extent.
        if (in_group && k == chunk_dim(group)) t.last = count > 0 ? start + (count - 1) * step : 0;
    }
    if (!empty) {
        auto selection = [&] { return "the selection of " + what(); };
        t.values = 1;
        // The product of all the counts, checked for overflow; the text is built only when it
        // overflows.
        for (int k = 0; k < used; ++k) t.values = checked_mul(t.values, counts[k], selection);
        t.bytes = checked_mul(t.values, static_cast<uint64_t>(element.value_size), selection);
    }
    return t;
}

hid_t pelmo_store::memory_type(const column& c, const element_def& element) const {
    switch (element.type) {
        case integer_value:
            return H5T_NATIVE_INT;
        case float_value:
            return H5T_NATIVE_FLOAT;
        default:
            // A string column uses its own stored fixed-length type in memory as well, so values
            // move with no conversion.
            return c.string_memory_type.get();
    }
}

// The dataset's dimensions, in HDF5 order, for `extent` cells along the chunked dimension.
void pelmo_store::dataset_dims(const group_def& group, const element_def& element, uint64_t extent,
                               hsize_t* dims, hsize_t* maxdims) const {
    const int n = static_cast<int>(group.dims.size());
    const int m = static_cast<int>(element.dims.size());
    for (int j = 0; j < n; ++j) {
        int h = n - 1 - j;
        bool variable = j == group.variable_dim;
        // The variable dimension takes the given extent and is unlimited. Every other dimension is
        // fixed at its size.
        dims[h] = variable ? extent : static_cast<hsize_t>(group.dims[j]);
        if (maxdims) maxdims[h] = variable ? H5S_UNLIMITED : dims[h];
    }
    for (int i = 0; i < m; ++i) {
        int h = n + (m - 1 - i);
        dims[h] = static_cast<hsize_t>(element.dims[i]);
        if (maxdims) maxdims[h] = dims[h];
    }
}

// The extent is rounded coarsely, raised so a chunk has at least 64 bytes, and lowered to stay
// within 1 MiB (but at least one slab) and within a fixed chunked dimension. Slab 80 and extent
// 1000: rounding gives 1024, the floor is 1 and the ceiling 13107, so 1024 cells.
uint64_t pelmo_store::chunk_cells_for(const group_def& group, const element_def& element,
                                      uint64_t extent) const {
    const uint64_t slab = slab_bytes(group, element);
    uint64_t cells = round_up_coarse(std::max<uint64_t>(extent, 1));
    cells = std::max(cells, (min_chunk_bytes + slab - 1) / slab);
    cells = std::min(cells, std::max<uint64_t>(1, max_chunk_bytes / slab));
    if (group.variable_dim < 0) cells = std::min(cells, static_cast<uint64_t>(group.dims[chunk_dim(group)]));
    return cells;
}

h5_id pelmo_store::create_dataset(group_def& group, const element_def& element, const char* name,
                                  uint64_t extent, uint64_t chunk_cells) {
    const std::string what = "cannot create the dataset of " + column_text(group.name, element.name);
    const int rank = static_cast<int>(group.dims.size() + element.dims.size());
    hsize_t dims[max_rank], maxdims[max_rank], chunk[max_rank];
    dataset_dims(group, element, extent, dims, maxdims);
    // Each chunk spans every other dimension whole and chunk_cells along the chunked one. This
    // overwrites the unlimited maximum copied in for a variable dimension.
    std::copy(maxdims, maxdims + rank, chunk);
    chunk[static_cast<int>(group.dims.size()) - 1 - chunk_dim(group)] = chunk_cells;
    h5_id space = checked(H5Screate_simple(rank, dims, maxdims), what);
    h5_id dcpl = checked(H5Pcreate(H5P_DATASET_CREATE), what);
    checked_status(H5Pset_chunk(dcpl.get(), rank, chunk), what);
    // Columns carry no attributes: their headers need no room for any.
    checked_status(H5Pset_dset_no_attrs_hint(dcpl.get(), true), what);
    // No fill value for strings: it would sit in the dataset's header at full
    // length. Cells of a string column are blanked when the column grows instead.
    h5_id file_type =
        element.type == string_value
            ? string_type(static_cast<size_t>(element.value_size), H5T_STR_SPACEPAD)
            : checked(H5Tcopy(element.type == integer_value ? H5T_STD_I32LE : H5T_IEEE_F32LE), what);
    // The dataset is created with the store's shared access list, like every column that is
    // opened.
    return checked(H5Dcreate2(group.id.get(), name, file_type.get(), space.get(), H5P_DEFAULT, dcpl.get(),
                              column_access_.get()),
                   what);
}

column& pelmo_store::column_of(group_def& group, int position) {
    column& c = group.columns[position];
    // A slot is opened on first use and then kept, whether present or absent, so a missing link is
    // looked up only once.
    if (c.status == column::state::unknown) open_column(group, position);
    return c;
}

void pelmo_store::open_column(group_def& group, int position) {
    column& c = group.columns[position];
    const element_def& element = elements_[cells_[group.cell].elements[position]];
    // Every column of a file read is opened once: its texts are made only on a failure.
    auto what = [&] { return "the dataset of " + column_text(group.name, element.name); };
    // A missing link means the element was never written to this group. Reads then give blanks or
    // zeros, and a write creates the column.
    if (!hard_link_found(group.id.get(), element.name, what)) {
        c.status = column::state::absent;
        return;
    }
    h5_id dataset = checked(H5Dopen2(group.id.get(), element.name.c_str(), column_access_.get()),
                            [&] { return "cannot open " + what(); });
    h5_id type = checked(H5Dget_type(dataset.get()), [&] { return "cannot read " + what(); });
    H5T_class_t type_class = H5Tget_class(type.get());
    size_t size = H5Tget_size(type.get());
    // A number takes all the bytes of its size: a conversion of other bits
    // writes past them.
    const bool whole_bits = type_class == H5T_STRING ||
                            (H5Tget_precision(type.get()) == 8 * size && H5Tget_offset(type.get()) == 0);
    // The stored type must match the definition in size, bit width and class: a 4-byte integer,
    // for example, needs 32 bits of precision at offset 0. Strings must be of fixed length.
    bool type_ok =
        size == static_cast<size_t>(element.value_size) && whole_bits &&
        (element.type == integer_value ? type_class == H5T_INTEGER
         : element.type == float_value ? type_class == H5T_FLOAT
                                       : type_class == H5T_STRING && H5Tis_variable_str(type.get()) == 0);
    if (!type_ok) fail(what() + " does not hold the values of its definition");
    h5_id space = checked(H5Dget_space(dataset.get()), [&] { return "cannot read " + what(); });
    const int rank = static_cast<int>(group.dims.size() + element.dims.size());
    if (H5Sget_simple_extent_ndims(space.get()) != rank)
        fail(what() + " does not have the shape of its definition");
    hsize_t dims[max_rank], maxdims[max_rank], expected[max_rank];
    checked_status(H5Sget_simple_extent_dims(space.get(), dims, maxdims),
                   [&] { return "cannot read " + what(); });
    const int chunk_h = static_cast<int>(group.dims.size()) - 1 - chunk_dim(group);
    // The expected shape is built with the column's own extent along the chunked dimension, so
    // only the other dimensions can differ. A variable column must also stay within the highest
    // index and be unlimited.
    dataset_dims(group, element, dims[chunk_h], expected, nullptr);
    bool shape_ok = std::equal(dims, dims + rank, expected);
    if (group.variable_dim >= 0)
        shape_ok = shape_ok && dims[chunk_h] <= static_cast<hsize_t>(group.highest) &&
                   maxdims[chunk_h] == H5S_UNLIMITED;
    if (!shape_ok) fail(what() + " does not have the shape of its definition");
    // A string column reads and writes with its stored type.
    if (element.type == string_value) c.string_memory_type = std::move(type);
    c.extent = dims[chunk_h];
    c.dataset = std::move(dataset);
    c.status = column::state::present;
    // Only a column that grows, or is walked chunk by chunk, needs its
    // chunks: a file only read spares the copy of the creation list.
    if (writable_) read_chunking(group, position);
}

void pelmo_store::read_chunking(group_def& group, int position) {
    column& c = group.columns[position];
    if (c.chunking_read) return;
    const element_def& element = elements_[cells_[group.cell].elements[position]];
    const std::string what = "the dataset of " + column_text(group.name, element.name);
    const int rank = static_cast<int>(group.dims.size() + element.dims.size());
    const int chunk_h = static_cast<int>(group.dims.size()) - 1 - chunk_dim(group);
    h5_id dcpl = checked(H5Dget_create_plist(c.dataset.get()), "cannot read " + what);
    // A contiguous column of fixed size counts as one chunk of its whole extent. A contiguous
    // column in a variable group cannot be extended, so it fails.
    uint64_t chunk_cells = c.extent;
    if (H5Pget_layout(dcpl.get()) == H5D_CHUNKED) {
        hsize_t chunk[max_rank];
        if (H5Pget_chunk(dcpl.get(), rank, chunk) != rank) fail("cannot read the chunks of " + what);
        chunk_cells = chunk[chunk_h];
    } else if (group.variable_dim >= 0) {
        fail(what + " cannot grow");
    }
    c.chunk_cells = chunk_cells;
    c.chunking_read = true;
}

void pelmo_store::create_column(group_def& group, int position, uint64_t extent) {
    column& c = group.columns[position];
    const element_def& element = elements_[cells_[group.cell].elements[position]];
    // Chunks for the cells the group holds already: the column will likely
    // reach them, and would otherwise be copied into larger chunks on its way.
    const uint64_t reach = group.variable_dim >= 0 ? std::max<uint64_t>(extent, group.highest) : extent;
    // A group with highest index 500 gives its first column chunks sized for 512 cells (before the
    // byte bounds), even when the first write covers only 10.
    uint64_t chunk_cells = chunk_cells_for(group, element, reach);
    c.dataset = create_dataset(group, element, element.name.c_str(), extent, chunk_cells);
    // A string column keeps the dataset's type to use in memory.
    if (element.type == string_value)
        c.string_memory_type =
            checked(H5Dget_type(c.dataset.get()), "cannot read the dataset of " + element.name);
    c.chunk_cells = chunk_cells;
    c.chunking_read = true;
    c.extent = extent;
    c.status = column::state::present;
}

void pelmo_store::set_extent(group_def& group, const element_def& element, column& c, uint64_t extent) {
    hsize_t dims[max_rank];
    dataset_dims(group, element, extent, dims, nullptr);
    // H5Dset_extent takes every dimension, so the fixed ones are filled in again at their sizes.
    checked_status(H5Dset_extent(c.dataset.get(), dims),
                   "cannot resize the dataset of " + column_text(group.name, element.name));
    c.extent = extent;
}

// Walks the cells [first, end) of the chunked dimension in blocks of block_bytes / slab cells (at
// least one), spanning the other dimensions whole. For each block it hands visit a memory space,
// the start, the count and the byte size. Slab 80 with 1 MiB blocks gives 13107 cells per block.
void pelmo_store::for_each_block(const group_def& group, const element_def& element, uint64_t extent,
                                 uint64_t first, uint64_t end, uint64_t block_bytes,
                                 const block_visitor& visit) const {
    const std::string what = "cannot copy " + column_text(group.name, element.name);
    const int rank = static_cast<int>(group.dims.size() + element.dims.size());
    const int chunk_h = static_cast<int>(group.dims.size()) - 1 - chunk_dim(group);
    const uint64_t slab = slab_bytes(group, element);
    const uint64_t block = std::max<uint64_t>(1, block_bytes / slab);
    hsize_t start[max_rank] = {}, count[max_rank];
    dataset_dims(group, element, extent, count, nullptr);
    for (uint64_t at = first; at < end; at += block) {
        start[chunk_h] = at;
        count[chunk_h] = std::min(block, end - at);
        h5_id memory = checked(H5Screate_simple(rank, count, nullptr), what);
        visit(memory.get(), start, count, count[chunk_h] * slab);
    }
}

void pelmo_store::blank_cells(group_def& group, const element_def& element, column& c, uint64_t first,
                              uint64_t end) {
    const std::string what = "cannot write " + column_text(group.name, element.name);
    std::vector<char> blanks;
    for_each_block(group, element, c.extent, first, end, blank_block_bytes,
                   [&](hid_t memory, const hsize_t* start, const hsize_t* count, size_t bytes) {
                       // Blocks are equal except for a smaller last one. Resizing fills only bytes
                       // newly added with blanks, and shrinking keeps the blanks already there, so
                       // every byte written is a blank.
                       blanks.resize(bytes, ' ');
                       h5_id space = checked(H5Dget_space(c.dataset.get()), what);
                       checked_status(
                           H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr),
                           what);
                       // Only string columns are blanked. Their memory type is the stored type, so
                       // the blanks are written unconverted.
                       checked_status(H5Dwrite(c.dataset.get(), memory_type(c, element), memory, space.get(),
                                               H5P_DEFAULT, blanks.data()),
                                      what);
                   });
}

void pelmo_store::grow_column(group_def& group, int position, uint64_t extent) {
    column& c = group.columns[position];
    const element_def& element = elements_[cells_[group.cell].elements[position]];
    // Chunks at their largest size (a slab rarely divides it evenly) gain
    // nothing from a copy: the column grows in place.
    const uint64_t chunk_cells = chunk_cells_for(group, element, extent);
    // With chunks of 64 cells, a new extent of 400 (at most 8 times 64) just extends the column.
    // At 600 the column is copied into chunks sized for 600, if those are larger.
    if (chunk_cells <= c.chunk_cells || extent <= c.chunk_cells * regrow_factor) {
        set_extent(group, element, c, extent);
        return;
    }
    // Too many small chunks: copy the column into one with chunks for its new size.
    const std::string what = "cannot regrow the dataset of " + column_text(group.name, element.name);
    hid_t id = group.id.get();
    // Leftovers of a regrow that stopped part-way are removed first, so creating the fresh dataset
    // cannot collide with them.
    for (const char* leftover : {regrow_name, retired_name})
        if (link_exists(id, leftover, what)) checked_status(H5Ldelete(id, leftover, H5P_DEFAULT), what);
    h5_id fresh = create_dataset(group, element, regrow_name, extent, chunk_cells);
    std::vector<char> buffer;
    // All of the old extent is copied, 16 MiB at a time. The fresh dataset's cells beyond it are
    // left as created.
    for_each_block(
        group, element, c.extent, 0, c.extent, copy_block_bytes,
        [&](hid_t memory, const hsize_t* start, const hsize_t* count, size_t bytes) {
            buffer.resize(bytes);
            h5_id from = checked(H5Dget_space(c.dataset.get()), what);
            h5_id to = checked(H5Dget_space(fresh.get()), what);
            checked_status(H5Sselect_hyperslab(from.get(), H5S_SELECT_SET, start, nullptr, count, nullptr),
                           what);
            checked_status(H5Sselect_hyperslab(to.get(), H5S_SELECT_SET, start, nullptr, count, nullptr),
                           what);
            hid_t type = memory_type(c, element);
            checked_status(H5Dread(c.dataset.get(), type, memory, from.get(), H5P_DEFAULT, buffer.data()),
                           what);
            checked_status(H5Dwrite(fresh.get(), type, memory, to.get(), H5P_DEFAULT, buffer.data()), what);
        });
    // Swap names so that a failure part-way leaves the old column in place.
    const char* name = element.name.c_str();
    checked_status(H5Lmove(id, name, id, retired_name, H5P_DEFAULT, H5P_DEFAULT), what);
    checked_status(H5Lmove(id, regrow_name, id, name, H5P_DEFAULT, H5P_DEFAULT), what);
    // The old dataset's id is replaced before its retired link is deleted.
    c.dataset = std::move(fresh);
    checked_status(H5Ldelete(id, retired_name, H5P_DEFAULT), what);
    c.chunk_cells = chunk_cells;
    c.extent = extent;
}

void pelmo_store::set_highest(group_def& group, int highest) {
    // The attribute is written before the value in memory changes, so a failed write leaves both
    // at the old value.
    write_int_attribute(group.id.get(), highest_attribute, highest, false);
    group.highest = highest;
}

namespace {
// Selects the transfer's cells in `space`, with `inside` of them along the chunked dimension.
template <failure_text Text>
void select(hid_t space, const hsize_t* start, const hsize_t* stride, const hsize_t* count, int chunk_h,
            hsize_t inside, Text&& what) {
    // All 2 * max_dims counts are copied whatever the rank, and only the chunked dimension is
    // limited to the cells inside.
    hsize_t counts[2 * max_dims];
    std::copy(count, count + 2 * max_dims, counts);
    counts[chunk_h] = inside;
    checked_status(H5Sselect_hyperslab(space, H5S_SELECT_SET, start, stride, counts, nullptr), what);
}
}  // namespace

// Reads the selection into buffer, which has room bytes. Cells never written read as zeros, or
// blanks in a string column: a missing column fills the whole selection, and cells past a column's
// extent are filled, with only the cells inside it read from the file.
void pelmo_store::read(const std::string& group_name, const std::string& element_name, const int* ranges,
                       const int* order, uint64_t room, void* buffer) {
    group_def& group = group_for(group_name);
    const int position = position_in(group, element_name);
    const element_def& element = elements_[cells_[group.cell].elements[position]];
    auto what = [&] { return column_text(group.name, element.name); };
    const transfer t = plan(group, element, ranges, order, false);
    if (t.bytes > room)
        fail("a buffer of " + std::to_string(room) + " bytes is too small for the " +
             std::to_string(t.bytes) + " bytes of " + what());
    // An empty selection succeeds without a buffer.
    if (t.values == 0) return;
    if (!buffer) fail("no buffer given for " + what());
    column& c = column_of(group, position);
    check_highest(group);
    // Unwritten cells read as blanks in a string column, and as zero bytes otherwise.
    const int fill = element.type == string_value ? ' ' : 0;
    if (c.status == column::state::absent) {
        std::memset(buffer, fill, t.bytes);
        return;
    }
    // Cells past the column's own extent, up to the group's, were never written.
    hsize_t inside = t.count[t.chunk_h];
    if (group.variable_dim >= 0) {
        const uint64_t first = t.start[t.chunk_h];
        // Counts the selected cells below the column's extent. Start 3 (0-based), stride 2, count
        // 5 and extent 8 give (8 - 1 - 3) / 2 + 1 = 3 cells, at 3, 5 and 7; the other two keep the
        // fill.
        inside = first >= c.extent
                     ? 0
                     : std::min<uint64_t>(inside, (c.extent - 1 - first) / t.stride[t.chunk_h] + 1);
        if (inside < t.count[t.chunk_h]) std::memset(buffer, fill, t.bytes);
        if (inside == 0) return;
    }
    hsize_t dims[max_rank];
    dataset_dims(group, element, c.extent, dims, nullptr);
    // whole means the selection covers the column exactly, so the H5S_ALL spaces replace
    // hyperslabs.
    bool whole = inside == t.count[t.chunk_h];
    for (int h = 0; h < t.rank; ++h) whole = whole && t.start[h] == 0 && t.count[h] == dims[h];
    auto failed = [&] { return "cannot read " + what(); };
    if (whole) {
        checked_status(
            H5Dread(c.dataset.get(), memory_type(c, element), H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer), failed);
        // A column read whole from a file only read is seldom read again,
        // and an open column holds some kilobytes of HDF5's: a case holds
        // hundreds of them. It opens again when it is read again.
        if (!writable_) c = column{};
        return;
    }
    h5_id file_space = checked(H5Dget_space(c.dataset.get()), failed);
    select(file_space.get(), t.start, t.stride, t.count, t.chunk_h, inside, failed);
    h5_id memory = checked(H5Screate_simple(t.rank, t.count, nullptr), failed);
    // The memory space has the full selection's shape. When only part is read, the first inside
    // positions along the chunked dimension are selected in it, so the other positions keep their
    // fill.
    if (inside < t.count[t.chunk_h]) {
        static const hsize_t zero[max_rank] = {};
        select(memory.get(), zero, nullptr, t.count, t.chunk_h, inside, failed);
    }
    checked_status(H5Dread(c.dataset.get(), memory_type(c, element), memory.get(), file_space.get(),
                           H5P_DEFAULT, buffer),
                   failed);
}

// Writes the selection from buffer. It raises the group's highest index first, then creates or
// grows the column, then blanks new string cells this write leaves out, and last writes the
// values.
void pelmo_store::write(const std::string& group_name, const std::string& element_name, const int* ranges,
                        const int* order, const void* buffer) {
    require_writable("write element values");
    group_def& group = group_for(group_name);
    const int position = position_in(group, element_name);
    const element_def& element = elements_[cells_[group.cell].elements[position]];
    auto what = [&] { return column_text(group.name, element.name); };
    const transfer t = plan(group, element, ranges, order, true);
    // An empty selection succeeds without a buffer and changes nothing.
    if (t.values == 0) return;
    if (!buffer) fail("no buffer given for " + what());
    column& c = column_of(group, position);
    const bool variable = group.variable_dim >= 0;
    // The group grows before its column: a column never reaches past its group.
    if (variable && t.last > static_cast<uint64_t>(group.highest))
        set_highest(group, static_cast<int>(t.last));
    // A column not yet written counts as having extent 0.
    const uint64_t old_extent = c.status == column::state::present ? c.extent : 0;
    if (c.status == column::state::absent) {
        // A new column covers the cells up to this write's last index in a variable group, or the
        // whole chunked dimension in a fixed one.
        create_column(group, position,
                      variable ? t.last : static_cast<uint64_t>(group.dims[chunk_dim(group)]));
    } else if (variable && t.last > c.extent) {
        // Only a variable group grows a column; in a fixed group, plan has already kept the
        // selection within the sizes.
        grow_column(group, position, t.last);
    }
    auto failed = [&] { return "cannot write " + what(); };
    hsize_t dims[max_rank];
    dataset_dims(group, element, c.extent, dims, nullptr);
    bool whole = true;
    for (int h = 0; h < t.rank; ++h) whole = whole && t.start[h] == 0 && t.count[h] == dims[h];
    if (element.type == string_value && c.extent > old_extent) {
        // New cells read as blanks: those this write leaves out are blanked.
        // A write of whole cells from its first to the new end covers the rest.
        bool whole_cells = t.last >= c.extent && (t.stride[t.chunk_h] == 1 || t.count[t.chunk_h] == 1);
        // Every other dimension must be selected whole, with no gaps, for the write to cover whole
        // cells.
        for (int h = 0; h < t.rank; ++h)
            if (h != t.chunk_h)
                whole_cells =
                    whole_cells && t.start[h] == 0 && t.count[h] == dims[h] && (t.stride[h] == 1 || dims[h] == 1);
        // Old extent 4 and a whole-cell write of 1-based cells 7 to 10 blank the 0-based cells 4
        // and 5 only. Any write that does not cover whole cells has every new cell blanked first.
        const uint64_t left_out = whole_cells ? std::max<uint64_t>(t.start[t.chunk_h], old_extent) : c.extent;
        if (left_out > old_extent) blank_cells(group, element, c, old_extent, left_out);
    }
    if (whole) {
        checked_status(
            H5Dwrite(c.dataset.get(), memory_type(c, element), H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer),
            failed);
    } else {
        h5_id file_space = checked(H5Dget_space(c.dataset.get()), failed);
        // After any growth the whole selection lies inside the column, so the full count is
        // selected.
        select(file_space.get(), t.start, t.stride, t.count, t.chunk_h, t.count[t.chunk_h], failed);
        h5_id memory = checked(H5Screate_simple(t.rank, t.count, nullptr), failed);
        checked_status(H5Dwrite(c.dataset.get(), memory_type(c, element), memory.get(), file_space.get(),
                                H5P_DEFAULT, buffer),
                       failed);
    }
}

// Cuts a variable group back to count cells: each written column longer than count is truncated,
// then the highest index is set. Highest 10 shrunk to 6 cuts columns of extent 10 and 8 to 6, and
// leaves one of extent 4 as it is.
void pelmo_store::shrink(const std::string& group_name, int count) {
    require_writable("shrink a group");
    group_def& group = group_for(group_name);
    const std::string what = group_text(group.name);
    if (group.variable_dim < 0) fail(what + " has no variable dimension");
    // Any count from 0 up to the current highest index is allowed; growing the group this way is
    // not.
    if (count < 0 || count > group.highest)
        fail("cannot shrink " + what + " to " + std::to_string(count) + " cells: its highest index is " +
             std::to_string(group.highest));
    for (int position = 0; position < static_cast<int>(group.columns.size()); ++position) {
        // column_of opens every column, since one not yet opened may be longer than count.
        column& c = column_of(group, position);
        if (c.status == column::state::present && c.extent > static_cast<uint64_t>(count))
            set_extent(group, elements_[cells_[group.cell].elements[position]], c,
                       static_cast<uint64_t>(count));
    }
    // The columns are cut before the index changes, so a failure part-way leaves the index at its
    // old, larger value.
    set_highest(group, count);
}

}  // namespace pelmo_lib

// ---- The walk of the checking program -------------------------------------------------

namespace pelmo_lib {

namespace {
// A piece that fails cleanly is passed over: the pieces after it must be read too.
template <class body>
void attempt(body&& run) {
    // Any std::exception is caught, and HDF5's stack is cleared, so the next piece starts with an
    // empty stack.
    try {
        run();
    } catch (const std::exception&) {
        H5Eclear2(H5E_DEFAULT);
    }
}
}  // namespace

// Every attribute by position and by name, the link of every element of the
// group's cell (absent ones too: a lookup walks the link index either way),
// and one value of every chunk, which looks the chunk up in its index.
void pelmo_store::walk(int part, int parts) {
    // Columns are dealt out one by one: a few groups may hold most of them.
    int dealt = 0;
    // A group's attributes go to the part equal to the group's position modulo parts. Columns are
    // counted across all groups and dealt out in turn: with 2 parts and groups of 3 and 1 columns,
    // part 0 reads the first and third columns of the first group, and part 1 reads the second of
    // the first and the only column of the second.
    for (size_t at = 0; at < groups_.size(); ++at) {
        group_def& group = *groups_[at];
        if (static_cast<int>(at % static_cast<size_t>(parts)) == part) {
            attempt([&] { check_highest(group); });
            bool listed = true;
            // Attributes are taken by number until a number is not listed, and each name found is
            // then read again by name.
            for (int index = 1; listed; ++index) {
                listed = false;
                attempt([&] {
                    const std::string name = attribute_at(group.name, index).first;
                    // listed is set only after attribute_at succeeds, so the first failing number
                    // ends the loop.
                    listed = true;
                    get_attribute(group.name, name);
                });
            }
        }
        for (int position = 0; position < static_cast<int>(group.columns.size()); ++position) {
            if (dealt++ % parts != part) continue;
            attempt([&] { read_each_chunk(group, position); });
            // Closed again, so that the walk holds one column at a time.
            group.columns[position] = column{};
        }
    }
}

// Reads one value at the first index of each chunk along the chunked dimension, with every other
// dimension at index 0. Extent 100 with chunks of 32 reads the values at 0, 32, 64 and 96.
void pelmo_store::read_each_chunk(group_def& group, int position) {
    column& c = column_of(group, position);
    if (c.status != column::state::present) return;
    // The chunking is read here even for a read-only file, for which open_column skips it.
    read_chunking(group, position);
    // A step of 0 would never advance the loop below.
    if (c.chunk_cells == 0) return;
    const element_def& element = elements_[cells_[group.cell].elements[position]];
    const std::string what = "cannot read " + column_text(group.name, element.name);
    const int chunk_h = static_cast<int>(group.dims.size()) - 1 - chunk_dim(group);
    hsize_t start[max_rank] = {}, one[max_rank];
    std::fill(one, one + max_rank, 1);
    // A memory space of one value matches the selection of one cell.
    h5_id memory = checked(H5Screate_simple(1, one, nullptr), what);
    std::vector<char> value(static_cast<size_t>(element.value_size));
    for (uint64_t at = 0; at < c.extent; at += c.chunk_cells) {
        start[chunk_h] = at;
        h5_id space = checked(H5Dget_space(c.dataset.get()), what);
        checked_status(H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, one, nullptr), what);
        checked_status(H5Dread(c.dataset.get(), memory_type(c, element), memory.get(), space.get(), H5P_DEFAULT,
                               value.data()),
                       what);
    }
}

}  // namespace pelmo_lib
