// Opens damaged cases, solves their steady state and reads their output. Every input picks one of a set
// of valid cases with their output files (the installation's sample case and
// cases the case builder writes: a generated network, one with every kind of
// item, table and diagram record, and the empty case) and lists edits to a
// copy of one of its two files: a value stored in a column (numbers of every
// kind, keys and texts the case holds, in any cell and entry, the points of
// tables of values among them), a group attribute, or the size of a group
// that grows; or, for a quarter of the inputs, the file's own structure: a
// byte, an address or a count in the superblock, an object header, a node of
// a B-tree or a heap, with the block's checksum mostly redone, or any byte of
// the file. The case must then open, reload (now and then) and read its
// output indexes, messages and series, or fail with an exception the readers
// document for bad files; a crash, a sanitizer report or anything else thrown
// is a finding.
//
// Inputs that damage the structure are opened as users open files: the data-file
// library first has its checking program read the file in a child process,
// which refuses what crashes it; what it lets through is read here, in this
// process, and must not crash it. Inputs that edit values only leave the
// structure as HDF5 wrote it and skip the child. With OPEN_CASE_FUZZ_UNCHECKED
// set, no input is checked: a run then finds the structural damage that
// crashes HDF5, the inputs the seeds keep.
//
// Where each value lies in a file's image is learnt once from the valid file,
// so that an input edits a copy of the image in place, redoing the checksum
// of an edited object header: raw bytes would mostly find the HDF5 library's
// own checks, not ours. The images are opened in memory under the names of
// the unchanged files on disk that the model's existence tests look at, and
// every model shares one definitions database read at start-up.
#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <hdf5.h>

#include "case_builder.h"
#include "pelmo.h"
#include "pelmo_checksum.h"
#include "pelmo_file.h"
#include "torvo_def.h"
#include "torvo_hydraulics.h"
#include "torvo_model.h"
#include "torvo_output_writer.h"

namespace fs = std::filesystem;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;

// A stretch of the image holding values of one column, each value_bytes
// long: one chunk, or the column's contiguous storage. The first `used` bytes
// hold cells of the group; the rest of an edge chunk is never read.
struct value_run {
    std::size_t at;
    std::size_t bytes;
    std::size_t used;
};

struct column_place {
    char type;  // 'i', 'f' or 's'
    std::size_t value_bytes;
    std::vector<value_run> runs;
};

// An int attribute of a group in the image, with the object header chunk
// whose checksum covers it: the chunk's bytes from `chunk` up to `checksum`.
struct attribute_place {
    std::size_t at;
    std::size_t chunk;
    std::size_t checksum;
};

// Where edits go in one file, learnt once from the valid file: the columns of
// the groups the readers use most and of all groups apart, the group
// attributes, the highest index of each group that grows, and the texts the
// file holds.
// A block of the file's own structure in the image: the superblock, an
// object header or a continuation chunk of one, a node of a B-tree, a heap or
// a symbol table: bytes [at, end), then their checksum when `summed`.
struct block_place {
    std::size_t at;
    std::size_t end;
    bool summed;
};

struct file_target {
    std::string path;   // the valid file on disk, under whose name its image is opened
    std::string image;  // its bytes
    std::vector<column_place> preferred;
    std::vector<column_place> all;
    std::vector<attribute_place> attributes;
    std::vector<attribute_place> sizes;
    std::vector<block_place> blocks;
    std::vector<std::string> texts;
    mutable std::string edited;       // the image being edited, reused
    mutable bool held_as_is = false;  // the image held under path is the valid one
};

struct case_target {
    file_target input;
    file_target output;  // path empty for a case without an output file
};

const std::set<std::string> item_groups{"H_COMPONENTS", "H_OPE_SPEC_VAL", "H_COM_SPEC_VAL", "H_NODES",
                                        "C_COMPONENTS", "SIGNAL_LINES",   "TABLES",         "NUMCOLUMNS",
                                        "CHARCOLUMNS",  "LINES",          "DIAGRAM",        "CASE_INFORMATION"};

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An HDF5 id that closes itself; a failed call ends the run, since the
// valid files are ours.
struct h5 {
    hid_t id;
    herr_t (*close)(hid_t);
    h5(hid_t made, herr_t (*closer)(hid_t)) : id(made), close(closer) {
        if (id < 0) std::abort();
    }
    h5(const h5&) = delete;
    ~h5() { close(id); }
};

// The stretches of the image holding the column's values, as HDF5 reports
// them; none when the column was never written.
std::vector<value_run> runs_of(hid_t file, const std::string& group, const std::string& name) {
    const std::string path = group + "/" + name.substr(0, name.find_last_not_of(' ') + 1);
    if (H5Lexists(file, group.c_str(), H5P_DEFAULT) <= 0 || H5Lexists(file, path.c_str(), H5P_DEFAULT) <= 0)
        return {};
    h5 dataset(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
    h5 type(H5Dget_type(dataset.id), H5Tclose);
    h5 space(H5Dget_space(dataset.id), H5Sclose);
    h5 creation(H5Dget_create_plist(dataset.id), H5Pclose);
    const std::size_t value_bytes = H5Tget_size(type.id);
    hsize_t dims[32];
    const int rank = H5Sget_simple_extent_dims(space.id, dims, nullptr);
    if (rank < 1 || rank > 32) return {};
    std::size_t slab = value_bytes;  // bytes of one index along the first dimension
    std::vector<value_run> runs;
    if (H5Pget_layout(creation.id) == H5D_CONTIGUOUS) {
        const haddr_t at = H5Dget_offset(dataset.id);
        const std::size_t bytes = H5Dget_storage_size(dataset.id);
        if (at != HADDR_UNDEF && bytes > 0) runs.push_back({at, bytes, bytes});
        return runs;
    }
    if (H5Pget_layout(creation.id) != H5D_CHUNKED) return runs;
    hsize_t chunk[32];
    if (H5Pget_chunk(creation.id, rank, chunk) != rank) std::abort();
    for (int h = 1; h < rank; ++h) slab *= chunk[h];
    hsize_t count = 0;
    if (H5Dget_num_chunks(dataset.id, space.id, &count) < 0) std::abort();
    for (hsize_t n = 0; n < count; ++n) {
        hsize_t offset[32];
        unsigned filters = 0;
        haddr_t at = HADDR_UNDEF;
        hsize_t bytes = 0;
        if (H5Dget_chunk_info(dataset.id, space.id, n, offset, &filters, &at, &bytes) < 0) std::abort();
        if (at == HADDR_UNDEF || filters != 0) continue;
        const std::size_t used = std::min<hsize_t>(dims[0] - offset[0], chunk[0]) * slab;
        runs.push_back({at, bytes, std::min<std::size_t>(used, bytes)});
    }
    return runs;
}

// An int attribute of a group, and a value for it.
struct attribute_value {
    std::string group, name;
    int value;
};

// The image with int attributes of groups set as HDF5 writes them.
std::string with_attributes(const std::string& image, const std::vector<attribute_value>& values) {
    h5 access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    H5Pset_fapl_core(access.id, 1 << 20, false);
    H5Pset_file_image(access.id, const_cast<char*>(image.data()), image.size());
    h5 file(H5Fopen("open_case_fuzz marking", H5F_ACC_RDWR, access.id), H5Fclose);
    for (const attribute_value& a : values) {
        // HDF5 writes an attribute opened through its group, not by path.
        h5 group(H5Gopen2(file.id, a.group.c_str(), H5P_DEFAULT), H5Gclose);
        h5 attribute(H5Aopen(group.id, a.name.c_str(), H5P_DEFAULT), H5Aclose);
        if (H5Awrite(attribute.id, H5T_NATIVE_INT, &a.value) < 0) std::abort();
    }
    H5Fflush(file.id, H5F_SCOPE_LOCAL);
    std::string marked(static_cast<std::size_t>(H5Fget_file_image(file.id, nullptr, 0)), '\0');
    H5Fget_file_image(file.id, marked.data(), marked.size());
    return marked;
}

// Whether HDF5 reads each attribute from the image with its value.
std::vector<bool> reads_as(const std::string& image, const std::vector<attribute_value>& values) {
    std::vector<bool> read(values.size(), false);
    h5 access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    H5Pset_fapl_core(access.id, 1 << 20, false);
    H5Pset_file_image(access.id, const_cast<char*>(image.data()), image.size());
    const hid_t file = H5Fopen("open_case_fuzz reading", H5F_ACC_RDONLY, access.id);
    if (file < 0) return read;
    h5 opened(file, H5Fclose);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const hid_t attribute =
            H5Aopen_by_name(file, values[i].group.c_str(), values[i].name.c_str(), H5P_DEFAULT, H5P_DEFAULT);
        if (attribute < 0) continue;
        h5 held(attribute, H5Aclose);
        int value = 0;
        read[i] = H5Aread(attribute, H5T_NATIVE_INT, &value) >= 0 && value == values[i].value;
    }
    return read;
}

void put_int(std::string& image, std::size_t at, int value) {
    std::memcpy(image.data() + at, &value, sizeof value);
}

int int_at(const std::string& image, std::size_t at) {
    int value = 0;
    std::memcpy(&value, image.data() + at, sizeof value);
    return value;
}

void redo_checksum(std::string& image, const attribute_place& a) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
    put_int(image, a.checksum, static_cast<int>(pelmo_lib::metadata_checksum(bytes + a.chunk, a.checksum - a.chunk)));
}

// The header chunk holding a value that HDF5 changed at `at` in `marked`: it
// starts with a chunk signature before the value and ends in the checksum of
// its bytes, among the next bytes that changed.
std::optional<attribute_place> chunk_of(const std::string& image, const std::string& marked, std::size_t at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
    const std::size_t size = std::min(image.size(), marked.size());
    std::vector<std::size_t> ends;
    for (std::size_t d = at + 4; d < size && ends.size() < 64; ++d)
        if (image[d] != marked[d])
            for (std::size_t c = std::max(d, at + 7) - 3; c <= d && c + 4 <= size; ++c) ends.push_back(c);
    std::vector<std::size_t> starts;
    for (const char* signature : {"OHDR", "OCHK"})
        for (std::size_t s = image.rfind(signature, at), n = 0; s != std::string::npos && n < 2 && s > 0;
             s = image.rfind(signature, s - 1), ++n)
            starts.push_back(s);
    std::sort(starts.rbegin(), starts.rend());
    for (std::size_t s : starts)
        for (std::size_t c : ends)
            if (static_cast<int>(pelmo_lib::metadata_checksum(bytes + s, c - s)) == int_at(image, c))
                return attribute_place{at, s, c};
    return std::nullopt;
}

// Where the attributes lie in the image, learnt by having HDF5 write a marker
// in their places. A place is kept only once HDF5 reads the marker from a
// copy of the image edited there: a marker that stood elsewhere too (in
// bytes never initialised, say) gives no place. An attribute without one is
// left out.
std::vector<attribute_place> places_of(const std::string& image, std::vector<attribute_value> attributes) {
    constexpr unsigned first_marker = 0x5a170000;
    std::vector<attribute_value> markers = attributes;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        markers[i].value = static_cast<int>(first_marker + 2 * i);
        if (markers[i].value == attributes[i].value) ++markers[i].value;
    }
    const std::string marked = with_attributes(image, markers);
    // Where each marker stands in place of its attribute's value.
    std::vector<std::vector<attribute_place>> found(markers.size());
    for (std::size_t at = 0; at + 4 <= std::min(image.size(), marked.size()); ++at) {
        const auto i = static_cast<std::size_t>((static_cast<unsigned>(int_at(marked, at)) - first_marker) / 2);
        if (i >= markers.size() || int_at(marked, at) != markers[i].value ||
            int_at(image, at) != attributes[i].value)
            continue;
        if (auto place = chunk_of(image, marked, at)) found[i].push_back(*place);
    }
    // All at their first places in one copy; the others one by one.
    std::string edited = image;
    for (std::size_t i = 0; i < markers.size(); ++i)
        if (!found[i].empty()) put_int(edited, found[i][0].at, markers[i].value);
    for (std::size_t i = 0; i < markers.size(); ++i)
        if (!found[i].empty()) redo_checksum(edited, found[i][0]);
    const std::vector<bool> read = reads_as(edited, markers);
    std::vector<attribute_place> places;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        if (read[i]) {
            places.push_back(found[i][0]);
            continue;
        }
        for (std::size_t k = found[i].empty() ? 0 : 1; k < found[i].size(); ++k) {
            edited = image;
            put_int(edited, found[i][k].at, markers[i].value);
            redo_checksum(edited, found[i][k]);
            if (reads_as(edited, {markers[i]})[0]) {
                places.push_back(found[i][k]);
                break;
            }
        }
    }
    return places;
}

// The int attributes of a group, with their values.
std::vector<attribute_value> int_attributes(hid_t file, const std::string& group,
                                           const std::vector<std::string>& names) {
    std::vector<attribute_value> values;
    h5 opened(H5Gopen2(file, group.c_str(), H5P_DEFAULT), H5Gclose);
    for (const std::string& name : names) {
        h5 attribute(H5Aopen(opened.id, name.c_str(), H5P_DEFAULT), H5Aclose);
        int value = 0;
        if (H5Aread(attribute.id, H5T_NATIVE_INT, &value) < 0) std::abort();
        values.push_back({group, name, value});
    }
    return values;
}

// A group grows when its stored dimensions hold a variable one, a 0.
bool grows(hid_t file, const std::string& group) {
    h5 opened(H5Gopen2(file, group.c_str(), H5P_DEFAULT), H5Gclose);
    h5 attribute(H5Aopen(opened.id, "pelmo_group_dimensions", H5P_DEFAULT), H5Aclose);
    h5 space(H5Aget_space(attribute.id), H5Sclose);
    std::vector<int> dims(static_cast<std::size_t>(std::max<hssize_t>(H5Sget_simple_extent_npoints(space.id), 0)));
    if (H5Aread(attribute.id, H5T_NATIVE_INT, dims.data()) < 0) std::abort();
    return std::find(dims.begin(), dims.end(), 0) != dims.end();
}

// Blocks of the structure, found by their signatures, the checksum at the
// end of each found from the size an object header gives, else by trying
// each end in turn up to a few kilobytes; object headers of version 1,
// which have neither, by the addresses HDF5 gives them. Blocks without a
// checksum are taken as far as their fields reach, at most 256 bytes.
herr_t collect_header(hid_t, const char*, const H5O_info_t* info, void* addresses) {
    static_cast<std::vector<haddr_t>*>(addresses)->push_back(info->addr);
    return 0;
}

std::vector<block_place> blocks_of(const std::string& image, hid_t file) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
    const std::size_t size = image.size();
    std::map<std::size_t, block_place> blocks;
    constexpr std::size_t unsummed = 256;
    constexpr std::size_t longest = 2048;
    if (size > 12 && (bytes[8] == 2 || bytes[8] == 3)) {
        const std::size_t covered = 12 + 4 * static_cast<std::size_t>(bytes[9]);
        if (covered + 4 <= size) blocks[0] = {0, covered, true};
    } else {
        blocks[0] = {0, std::min<std::size_t>(size, 96), false};
    }
    auto summed_at = [&](std::size_t at, std::size_t end) {
        return end + 4 <= size && pelmo_lib::metadata_checksum(bytes + at, end - at) ==
                                      static_cast<unsigned>(int_at(image, end));
    };
    // An object header of version 2 gives the size of its first chunk.
    for (std::size_t at = image.find("OHDR"); at != std::string::npos; at = image.find("OHDR", at + 1)) {
        if (at + 6 > size) continue;
        const unsigned flags = bytes[at + 5];
        const std::size_t field = at + 6 + (flags & 0x20 ? 16 : 0) + (flags & 0x10 ? 4 : 0);
        const std::size_t width = std::size_t{1} << (flags & 3);
        if (field + width > size) continue;
        std::size_t chunk = 0;
        for (std::size_t i = 0; i < width; ++i) chunk |= static_cast<std::size_t>(bytes[field + i]) << (8 * i);
        if (chunk < size && summed_at(at, field + width + chunk)) blocks[at] = {at, field + width + chunk, true};
    }
    for (const char* signature : {"OCHK", "BTHD", "BTIN", "BTLF", "FRHP", "FHDB", "FHIB", "FSHD", "FSSE", "SMTB",
                                  "SMLI"}) {
        for (std::size_t at = image.find(signature); at != std::string::npos; at = image.find(signature, at + 1)) {
            for (std::size_t end = at + 8; end + 4 <= size && end <= at + longest; ++end) {
                if (pelmo_lib::metadata_checksum(bytes + at, end - at) == static_cast<unsigned>(int_at(image, end))) {
                    blocks[at] = {at, end, true};
                    break;
                }
            }
        }
    }
    for (const char* signature : {"TREE", "HEAP", "SNOD", "GCOL"})
        for (std::size_t at = image.find(signature); at != std::string::npos; at = image.find(signature, at + 1))
            blocks.emplace(at, block_place{at, std::min(size, at + unsummed), false});
    std::vector<haddr_t> headers;
    if (H5Ovisit2(file, H5_INDEX_NAME, H5_ITER_NATIVE, collect_header, &headers, H5O_INFO_BASIC) < 0) std::abort();
    for (haddr_t at : headers)
        if (at + 16 <= size && bytes[at] == 1) {
            const std::size_t end = at + 16 + static_cast<unsigned>(int_at(image, at + 8));
            blocks.emplace(at, block_place{at, std::min(size, end), false});
        }
    std::vector<block_place> found;
    for (const auto& [at, block] : blocks) found.push_back(block);
    return found;
}

file_target learn(const std::string& path, bool every_group_preferred) {
    file_target t;
    t.path = path;
    t.image = bytes_of(path);
    pelmo_file f(path, true);
    f.open('r');
    std::set<std::string> texts{"Unrefrnc", "Free", ""};
    // The file says it has no more groups by refusing the next.
    std::vector<std::string> groups{f.get_first_groupname()};
    for (;;) {
        try {
            groups.push_back(f.get_next_groupname());
        } catch (const pelmo_exception&) {
            break;
        }
    }
    h5 file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    std::vector<attribute_value> attributes, sizes;
    for (const std::string& group : groups) {
        const int cells = f.get_maxdim_index(group);
        for (const std::string& name : f.get_element_names(f.get_cel_name(group))) {
            const std::string type = f.get_element_type(name);
            const int count = f.get_element_dimension(name);
            if (type == "CHARACTER" && cells > 0) {
                std::vector<std::string> held(static_cast<std::size_t>(cells) * count);
                f.get_string_element(group, name, {1, cells, 1}, 0, held);
                texts.insert(held.begin(), held.end());
            }
            column_place c{type == "INTEGER" ? 'i' : type == "REAL" ? 'f' : 's',
                           type == "CHARACTER" ? static_cast<std::size_t>(f.get_string_length(name)) : 4,
                           runs_of(file.id, group, name)};
            if (c.runs.empty()) continue;
            if (every_group_preferred || item_groups.count(group) != 0) t.preferred.push_back(c);
            t.all.push_back(std::move(c));
        }
        std::vector<std::string> names;
        char attribute[PELMO_NAME_MAX + 1];
        int value = 0;
        for (int index = 1; pelmo_inquire_attribute(&f.descriptor, group.c_str(), index, attribute, &value) == 0;
             ++index)
            names.push_back(attribute);
        for (attribute_value& a : int_attributes(file.id, group, names)) attributes.push_back(std::move(a));
        if (grows(file.id, group)) sizes.push_back(int_attributes(file.id, group, {"pelmo_highest_index"})[0]);
    }
    t.attributes = places_of(t.image, attributes);
    t.sizes = places_of(t.image, sizes);
    t.blocks = blocks_of(t.image, file.id);
    f.close();
    t.texts.assign(texts.begin(), texts.end());
    if (t.preferred.empty()) t.preferred = t.all;
    return t;
}

// The run's own directory, removed when the run ends.
struct run_dir {
    std::string path = (fs::temp_directory_path() / "torvo_open_case_fuzz_XXXXXX").string();
    run_dir() {
        if (::mkdtemp(path.data()) == nullptr) std::abort();
    }
    ~run_dir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// A case with every kind of item the builder writes: controls of every
// class with their tables, signal lines, drawn lines and text boxes, tables
// and text columns of physical components, species, a disused pipe.
void write_every_kind(const std::string& path) {
    case_builder b(path, bin);
    const std::string n1 = b.add_node({.name = "N1", .keywords = "a"});
    const std::string n2 = b.add_node({.name = "N2", .keywords = "\"b c\""});
    const std::string n3 = b.add_node({.name = "N3"});
    const std::string zone = b.add_node({.node_class = "ZNODE", .name = "Z1"});
    b.add_component({.sort = "SUPPLY1", .name = "R1", .nodes = {n1}});
    const std::string pipe = b.add_pipe("P1", n1, n2, 120.0f);
    b.add_component({.sort = "PIPE1", .name = "P2", .nodes = {n3, n1}, .elements = 2, .disused = true});
    const std::string valve = b.add_component({.sort = "VALVE1",
                                               .name = "V1",
                                               .nodes = {n2, n3},
                                               .action_first = {0.0f, 1.0f, 2.0f},
                                               .action_second = {1.0f, 0.5f, 0.0f},
                                               .use_action_table = true});
    b.add_component({.sort = "PUMP1", .name = "PMP1", .nodes = {n3, ""}});
    b.add_component({.sort = "TNK1_MS2", .name = "T1", .nodes = {zone}, .elements = 1});
    b.add_component({.sort = "TNK1_MS2", .name = "T2", .nodes = {zone}, .elements = 1});
    const std::string sensor = b.add_control({.class_key = "SENSOR", .name = "S1", .measures = n2});
    const std::string table = b.add_control({.class_key = "TIMETAB", .name = "TT1"});
    const std::string pid = b.add_control({.class_key = "PIDCTRL", .name = "PID1", .keywords = "route"});
    const std::string adder = b.add_control({.class_key = "ADDER", .name = "A1"});
    const std::string limit = b.add_control({.class_key = "LIMSWTCH", .name = "L1"});
    const std::string measure = b.add_sig_line({.from = sensor, .to = pid, .name = "L1"});
    b.add_sig_line({.from = table, .to = pid, .to_channel = 2, .name = "L2"});
    b.add_sig_line({.from = pid, .to = valve, .to_channel = 3, .name = "L3"});
    b.add_sig_line({.from = sensor, .to = adder, .name = "L4"});
    b.add_sig_line({.from = adder, .to = limit, .name = "L5"});
    b.add_line({.owner = n2, .x = {0, 1, 2}, .y = {0, 1, 0}, .from = pipe, .to = valve});
    b.add_line({.owner = measure, .x = {0, 5}, .y = {0, 5}});
    b.add_text_box({.text = "note"});
    b.store_key_counter();
    b.finish();
}

// The valid cases, written once, each with its output file as a run leaves
// it (the empty case has none).
std::vector<case_target> make_targets(const std::string& dir) {
    std::vector<std::string> cases;
    cases.push_back(dir + "/sample.tvi");
    fs::copy_file(bin + "sample.tvi", cases.back());
    fs::copy_file(bin + "sample.tvo", output_path_of(cases.back()));

    cases.push_back(dir + "/generated.tvi");
    {
        case_builder b(cases.back(), bin);
        b.add_generated_network(16);
        b.store_key_counter();
        b.finish();
    }
    cases.push_back(dir + "/every_kind.tvi");
    write_every_kind(cases.back());
    for (std::size_t i = 1; i < cases.size(); ++i) {
        output_run run;
        run.times = {0.0f, 0.5f, 1.0f};
        run.steady_messages = {{"H9999999", 'E', "about nothing", 0.0f}};
        write_case_output(cases[i], bin, run);
    }
    cases.push_back(dir + "/empty.tvi");
    fs::copy_file(bin + "untitled.tvi", cases.back());

    std::vector<case_target> targets;
    for (const std::string& path : cases) {
        case_target t;
        t.input = learn(path, false);
        if (fs::exists(output_path_of(path))) t.output = learn(output_path_of(path), true);
        targets.push_back(std::move(t));
    }
    return targets;
}

// A static of its own: the state is never taken apart, and the directory is
// removed as the process exits.
const run_dir& the_run_dir() {
    static const run_dir dir;
    return dir;
}

struct fuzz_state {
    bool unchecked = std::getenv("OPEN_CASE_FUZZ_UNCHECKED") != nullptr;
    const run_dir& dir = the_run_dir();
    std::shared_ptr<torvo_def> definitions = std::make_shared<torvo_def>(bin);
    std::vector<case_target> cases = make_targets(dir.path);
};

// Every valid case opens from its images and reads its output, or the
// fuzzing would only ever meet refusals.
void require_valid(const fuzz_state& s) {
    for (const case_target& t : s.cases) {
        for (const file_target* f : {&t.input, &t.output})
            if (!f->path.empty()) pelmo_file::put_file_image(f->path, f->image);
        torvo_model m(t.input.path, s.definitions);
        m.reload_input();
        if (!t.output.path.empty()) m.reload_output();
    }
}

fuzz_state& state() {
    static fuzz_state* s = [] {
        auto* made = new fuzz_state;
        try {
            require_valid(*made);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "open_case_fuzz: a valid case does not open: %s\n", e.what());
            std::abort();
        }
        // HDF5 keeps what it frees without bound: each input then frees as much
        // as it takes, where a free list emptied past its limit would have the
        // next input take more, and libFuzzer run it again to look for a leak.
        H5set_free_list_limits(-1, -1, -1, -1, -1, -1);
        return made;
    }();
    return *s;
}

int pick_int(FuzzedDataProvider& in, int count) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: return in.ConsumeIntegralInRange(-2, 12);
    // The count may itself come from an earlier edit: keep the range valid.
    case 1: return in.ConsumeIntegralInRange(-1, std::clamp(count, -1, 1 << 20) + 1);
    case 2: return in.PickValueInArray({INT_MIN, INT_MAX, -1, 0, 100, 101, 1000000});
    default: return in.ConsumeIntegral<int>();
    }
}

float pick_float(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return static_cast<float>(in.ConsumeIntegralInRange(-3, 40));
    case 1:
        return in.PickValueInArray({std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(), FLT_MAX, -FLT_MAX, 1e-30f, 0.0f, -0.0f,
                                    2147483648.0f, -2147483904.0f});
    default: return in.ConsumeFloatingPoint<float>();
    }
}

std::string pick_text(FuzzedDataProvider& in, const file_target& t, std::size_t width) {
    std::string text = in.ConsumeBool() ? t.texts[in.ConsumeIntegralInRange<std::size_t>(0, t.texts.size() - 1)]
                                        : in.ConsumeRandomLengthString(width);
    text.resize(width, ' ');
    return text;
}

// One edit of the image: a value of a column (in a cell the group holds or
// just past it), a group attribute, or the highest index of a group that
// grows.
void edit_value(std::string& image, FuzzedDataProvider& in, const file_target& t) {
    const int kind = in.ConsumeIntegralInRange(0, 7);
    const auto& attributes = kind == 0 ? t.attributes : t.sizes;
    if (kind < 2 && !attributes.empty()) {
        const attribute_place& a = attributes[in.ConsumeIntegralInRange<std::size_t>(0, attributes.size() - 1)];
        put_int(image, a.at, pick_int(in, int_at(image, a.at)));
        redo_checksum(image, a);
        return;
    }
    const auto& columns = in.ConsumeIntegralInRange(0, 3) != 0 ? t.preferred : t.all;
    if (columns.empty()) return;
    const column_place& c = columns[in.ConsumeIntegralInRange<std::size_t>(0, columns.size() - 1)];
    const value_run& run = c.runs[in.ConsumeIntegralInRange<std::size_t>(0, c.runs.size() - 1)];
    const std::size_t values = run.bytes / c.value_bytes;
    if (values == 0) return;
    const std::size_t value = in.ConsumeIntegralInRange<std::size_t>(0, std::min(run.used / c.value_bytes, values - 1));
    const std::size_t at = run.at + c.value_bytes * value;
    if (c.type == 'i') {
        put_int(image, at, pick_int(in, 1));
    } else if (c.type == 'f') {
        const float value = pick_float(in);
        std::memcpy(image.data() + at, &value, sizeof value);
    } else {
        image.replace(at, c.value_bytes, pick_text(in, t, c.value_bytes));
    }
}

void put_address(std::string& image, std::size_t at, std::uint64_t address) {
    std::memcpy(image.data() + at, &address, sizeof address);
}

// One edit of the structure: a byte anywhere in the file, or in a block a bit,
// a byte, an address (nowhere, past the end, of another block) or a count,
// among the block's first fields half the time; the block's checksum is
// redone but now and then.
void edit_structure(std::string& image, FuzzedDataProvider& in, const file_target& t) {
    if (in.ConsumeIntegralInRange(0, 7) == 0 || t.blocks.empty()) {
        const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, image.size() - 1);
        image[at] = static_cast<char>(in.ConsumeIntegral<std::uint8_t>());
        return;
    }
    const block_place& b = t.blocks[in.ConsumeIntegralInRange<std::size_t>(0, t.blocks.size() - 1)];
    const std::size_t length = b.end - b.at;
    const std::size_t reach = in.ConsumeBool() ? std::min<std::size_t>(length, 64) : length;
    const std::size_t at = b.at + in.ConsumeIntegralInRange<std::size_t>(0, reach - 1);
    const std::size_t room = b.end - at;
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: image[at] = static_cast<char>(image[at] ^ (1 << in.ConsumeIntegralInRange(0, 7))); break;
    case 1: image[at] = static_cast<char>(in.ConsumeIntegral<std::uint8_t>()); break;
    case 2:
        if (room >= 8) {
            const block_place& other = t.blocks[in.ConsumeIntegralInRange<std::size_t>(0, t.blocks.size() - 1)];
            put_address(image, at,
                        in.PickValueInArray<std::uint64_t>({0, ~std::uint64_t{0}, image.size(), image.size() - 1,
                                                            other.at, other.at + 1, other.end,
                                                            in.ConsumeIntegral<std::uint64_t>()}));
        }
        break;
    case 3:
        if (room >= 4) put_int(image, at, pick_int(in, int_at(image, at)));
        break;
    default:
        if (room >= 2) {
            const auto value = in.ConsumeIntegral<std::uint16_t>();
            std::memcpy(image.data() + at, &value, sizeof value);
        }
    }
    if (b.summed && in.ConsumeIntegralInRange(0, 7) != 0)
        redo_checksum(image, attribute_place{b.at, b.at, b.end});
}

// Holds the image of the file after the edits of the input, or as it is when
// spared.
void damage(const file_target& t, FuzzedDataProvider& in, bool spared, bool structural) {
    if (t.path.empty()) return;
    const int edits = spared ? 0 : in.ConsumeIntegralInRange(0, 12);
    if (edits == 0) {
        // Models only read: the valid image is put back once damaged.
        if (!t.held_as_is) pelmo_file::put_file_image(t.path, t.image);
        t.held_as_is = true;
        return;
    }
    t.edited.assign(t.image);
    for (int n = 0; n < edits && in.remaining_bytes() > 0; ++n) {
        if (structural) edit_structure(t.edited, in, t);
        else edit_value(t.edited, in, t);
    }
    pelmo_file::put_file_image(t.path, t.edited);
    t.held_as_is = false;
}

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "open_case_fuzz: %s\n", what.c_str());
    std::abort();
}

// A refusal of a bad file must be one the readers document: a runtime error
// (the file layer's among them), an invalid argument, a text over its length
// limit or a missing table key. Anything else, the standard
// library's own logic errors in particular, is a bug.
void require_documented(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::out_of_range& e) {
        if (std::string(e.what()) != "invalid unordered_map<K, T> key")
            finding(std::string("std::out_of_range: ") + e.what());
    } catch (const std::length_error& e) {
        if (std::strstr(e.what(), " is longer than ") == nullptr) finding(std::string("std::length_error: ") + e.what());
    } catch (const std::invalid_argument&) {
    } catch (const std::runtime_error&) {
    } catch (const std::exception& e) {
        finding(std::string(typeid(e).name()) + ": " + e.what());
    } catch (...) {
        finding("something that is not an exception of the library");
    }
}

template <typename Call>
bool survives(Call call) {
    try {
        call();
        return true;
    } catch (...) {
        require_documented(std::current_exception());
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_state& s = state();
    if (size == 0) return 0;
    const case_target& t = s.cases[data[0] % s.cases.size()];
    // The first byte's next bits pick damage of the structure, for a quarter
    // of the inputs (the older seeds edit values).
    const bool structural = data[0] / s.cases.size() % 4 == 1;
    FuzzedDataProvider in(data + 1, size - 1);
    // One of the two files is damaged, the other opens as it is: every edit
    // costs an open of the file, and each reader meets damage of one file.
    const bool output_damaged = !t.output.path.empty() && in.ConsumeBool();
    const bool reloaded = in.ConsumeBool();
    damage(output_damaged ? t.input : t.output, in, true, false);
    damage(output_damaged ? t.output : t.input, in, false, structural);
    if (pelmo_set_structure_check(structural && !s.unchecked, nullptr, 0) != 0) finding("the check cannot be set");

    std::unique_ptr<torvo_model> m;
    if (!survives([&] { m = std::make_unique<torvo_model>(t.input.path, s.definitions); })) return 0;
    if (reloaded) survives([&] { m->reload_input(); });
    // The solver reads every case it is given into a network, or reports why.
    survives([&] {
        hydraulic_network network = build_network(*m);
        solve_steady(network);
    });
    if (survives([&] { m->reload_output(); })) {
        for (torvo_component* c : m->get_all_components()) survives([&] { m->read_component_output(*c); });
        for (torvo_node* n : m->get_all_nodes()) survives([&] { m->read_node_output(*n); });
    }
    survives([&] { m->load_steady_messages(); });
    survives([&] { m->load_unsteady_messages(); });
    survives([&] { m.reset(); });
    return 0;
}
