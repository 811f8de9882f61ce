#pragma once
// The key elements of the four item groups, read once per save and kept
// current as cells are freed and taken.
#include "torvo_case_keys.h"
#include "torvo_model.h"

struct torvo_model::save_keys {
    torvo_case_keys nodes{"H_NODES", "H_node_key"};
    torvo_case_keys phys{"H_COMPONENTS", "H_comp_key"};
    torvo_case_keys ctrl{"C_COMPONENTS", "C_comp_key"};
    torvo_case_keys lines{"SIGNAL_LINES", "Sig_line_key"};

    void read(const pelmo_file& file) {
        for (torvo_case_keys* k : {&nodes, &phys, &ctrl, &lines})
            k->read(file, std::max(file.get_maxdim_index(k->group()), 0));
    }
    void write(pelmo_file& file) {
        for (torvo_case_keys* k : {&nodes, &phys, &ctrl, &lines}) k->write(file);
    }
};
