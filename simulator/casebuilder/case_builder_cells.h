#pragma once
// What the builder's sources share when they lay out item cells.
#include <cstddef>
#include <string>
#include <vector>

#include "case_builder.h"
#include "torvo_case_layout.h"
#include "torvo_def.h"

namespace case_builder_cells {

// Entries of one input set in a case cell.
constexpr int spec_entries = case_spec_entries;
// The key text that stands for no key.
inline const std::string no_key = "Unrefrnc";
// Cells a large case gathers per group before a write; bounds the memory it takes.
constexpr std::size_t gathered_cells = 1000;

// The test installation's definitions, opened once and never closed: a close
// at exit could come after the file library's own state is gone.
inline torvo_def& definitions() {
    static torvo_def* const def = new torvo_def(TORVO_TEST_BIN_DIR);
    return *def;
}

// The input entries of one cell as they are about to be written.
struct spec_arrays {
    std::vector<float> values = std::vector<float>(spec_entries, 0.0f);
    std::vector<std::string> status = std::vector<std::string>(spec_entries);
    std::vector<std::string> texts = std::vector<std::string>(spec_entries);

    void set(int entry, float value) {
        values.at(static_cast<std::size_t>(entry)) = value;
        // assign() rather than = "H": GCC 12 sees an overlap in the inlined
        // copy of the latter that cannot happen (-Wrestrict).
        status.at(static_cast<std::size_t>(entry)).assign(1, 'H');
    }
    void add_to(cell_values& cell, const std::string& suffix) const {
        cell["Spec_numval_" + suffix] = values;
        cell["Spec_status_" + suffix] = status;
        cell["Spec_chrval_" + suffix] = texts;
    }
};

}  // namespace case_builder_cells
