// Column reads and range writes through the file layer, against the same values moved
// straight through HDF5 on one contiguous dataset.
#include <benchmark/benchmark.h>
#include <hdf5.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pelmo.h"
#include "pelmo_file.h"

namespace fs = std::filesystem;

namespace {

// Both sides hold this many float values, so the read and write figures of the file layer and of
// plain HDF5 cover the same data.
constexpr int cells = 100000;

std::string temp_path(const std::string& name) {
    return (fs::temp_directory_path() / ("torvo_bench_" + name)).string();
}

// A file with one variable group of scalar float cells, written in one range.
std::string make_pelmo_file(const std::string& name, int count) {
    const std::string path = temp_path(name);
    int h = 0;
    pelmo_create_file(&h, path.c_str());
    pelmo_define_element(&h, "Value", PELMO_FLOAT, 4, 0, nullptr, nullptr, nullptr, nullptr);
    const char* cell[] = {"Value"};
    pelmo_define_cell(&h, "POINT", 1, cell);
    const int variable[] = {0};
    pelmo_define_group(&h, "COLUMN", "POINT", 1, variable);
    // The definitions are closed through the handle before the same path is opened again through
    // pelmo_file to write the values.
    Clspel(&h);
    // A count of 0 leaves the group defined but with no values written.
    if (count > 0) {
        pelmo_file f(path, false);
        f.open();
        std::vector<float> values(count);
        for (int i = 0; i < count; ++i) values[i] = static_cast<float>(i);
        // Ranges are 1-based and inclusive: a count of 100,000 gives {1, 100000, 1}, every cell in
        // one write.
        f.write_float_elements("COLUMN", "Value", {1, count, 1}, values);
        f.close();
    }
    return path;
}

std::string make_hdf5_file(const std::string& name) {
    const std::string path = temp_path(name);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t dims[1] = {cells};
    const hid_t space = H5Screate_simple(1, dims, nullptr);
    const hid_t set = H5Dcreate2(file, "Value", H5T_NATIVE_FLOAT, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    std::vector<float> values(cells);
    for (int i = 0; i < cells; ++i) values[i] = static_cast<float>(i);
    H5Dwrite(set, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Dclose(set);
    H5Sclose(space);
    H5Fclose(file);
    return path;
}

// The file is made once per run, outside the timed loop, so only the repeated column read is
// measured.
void column_read_pelmo(benchmark::State& state) {
    const std::string path = make_pelmo_file("read.dat", cells);
    pelmo_file f(path, true);
    f.open();
    std::vector<float> out(cells);
    for (auto _ : state) {
        f.get_float_element("COLUMN", "Value", {1, cells, 1}, out);
        benchmark::DoNotOptimize(out.data());
    }
    f.close();
    fs::remove(path);
    // Counting cells rather than calls lets the report give cells per second, directly comparable
    // with column_read_hdf5.
    state.SetItemsProcessed(state.iterations() * cells);
}

void column_read_hdf5(benchmark::State& state) {
    const std::string path = make_hdf5_file("read.h5");
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t set = H5Dopen2(file, "Value", H5P_DEFAULT);
    std::vector<float> out(cells);
    for (auto _ : state) {
        // H5S_ALL on both sides reads the whole dataset in one call, the same span as the full
        // range read through pelmo_file.
        H5Dread(set, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    H5Dclose(set);
    H5Fclose(file);
    fs::remove(path);
    state.SetItemsProcessed(state.iterations() * cells);
}

// Writes every cell again, state.range(0) cells per call, as a save writes its items.
void range_write_pelmo(benchmark::State& state) {
    const int per_call = static_cast<int>(state.range(0));
    const std::string path = make_pelmo_file("write.dat", cells);
    pelmo_file f(path, false);
    f.open();
    std::vector<float> values(per_call, 1.0f);
    for (auto _ : state) {
        // With 1,000 per call, first runs 1, 1001, … 99001, and the last range is {99001, 100000,
        // 1}: 100 writes per pass. Both Args divide 100,000, so no range runs past the last cell.
        for (int first = 1; first <= cells; first += per_call)
            f.write_float_elements("COLUMN", "Value", {first, first + per_call - 1, 1}, values);
    }
    f.close();
    fs::remove(path);
    state.SetItemsProcessed(state.iterations() * cells);
}

void range_write_hdf5(benchmark::State& state) {
    const hsize_t per_call = static_cast<hsize_t>(state.range(0));
    const std::string path = make_hdf5_file("write.h5");
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    const hid_t set = H5Dopen2(file, "Value", H5P_DEFAULT);
    std::vector<float> values(per_call, 1.0f);
    // The memory space holds one range and is made once; only the file selection changes from
    // write to write.
    const hid_t memory = H5Screate_simple(1, &per_call, nullptr);
    for (auto _ : state) {
        // Offsets here are 0-based: 0, 1000, … 99000 cover the same 100 ranges as the 1-based loop
        // of range_write_pelmo.
        for (hsize_t first = 0; first < cells; first += per_call) {
            // A fresh file space is taken for each write and closed after it, so each selection
            // starts clean.
            const hid_t space = H5Dget_space(set);
            H5Sselect_hyperslab(space, H5S_SELECT_SET, &first, nullptr, &per_call, nullptr);
            H5Dwrite(set, H5T_NATIVE_FLOAT, memory, space, H5P_DEFAULT, values.data());
            H5Sclose(space);
        }
    }
    H5Sclose(memory);
    H5Dclose(set);
    H5Fclose(file);
    fs::remove(path);
    state.SetItemsProcessed(state.iterations() * cells);
}

}  // namespace

BENCHMARK(column_read_pelmo)->Unit(benchmark::kMicrosecond);
BENCHMARK(column_read_hdf5)->Unit(benchmark::kMicrosecond);
// Arg 1000 means 100 writes per pass and Arg 100 means 1,000, showing what each call costs on top
// of the bytes moved.
BENCHMARK(range_write_pelmo)->Arg(1000)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(range_write_hdf5)->Arg(1000)->Arg(100)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
