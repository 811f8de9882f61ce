// The save walks only the items changed since the last save or read: an edit
// made by any path reaches the file, also through a property held across a
// save or a reload, and a refused or failed save leaves the next one to write
// what it did not.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_builder.h"
#include "model_snapshot.h"

#include <fstream>
#include <iterator>
#include "model_test_access.h"
#include "scratch_dir.h"
#include "torvo_model.h"

namespace fs = std::filesystem;
using inner = torvo_model_test_access;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;

struct edit_kind {
    std::string what;
    std::function<void(torvo_model&)> edit;
};

torvo_component& first_control(torvo_model& m) {
    for (auto& [key, c] : inner::ctrl_comps(m)) return c;
    throw std::logic_error("no control component");
}

// The first input table of the component with values in a number column,
// each value raised; through the item's property, as a user reaches it.
void raise_a_table(torvo_component& c) {
    std::vector<std::string> tables;
    for (const auto& [description, property] : c)
        if (property.has_table() && property.is_input()) tables.push_back(description);
    for (const std::string& description : tables) {
        torvo_table& table = c.get_property(description).get_table();
        for (const std::string& d : table.get_descriptions()) {
            if (table.get_table_type(d) == 'S') continue;
            auto values = table.get_float_column(d);
            if (values.empty()) continue;
            for (float& v : values) v += 1.5f;
            table.set_float_column(d, values);
            return;
        }
    }
    throw std::logic_error(c.get_complete_name_spec() + " has no table with values");
}

torvo_component& component_with_table(torvo_model& m) {
    for (torvo_component* c : m.get_all_components())
        for (const auto& [description, property] : *c)
            if (property.has_table() && property.is_input())
                for (const std::string& d : property.get_table().get_descriptions())
                    if (property.get_table().get_table_type(d) != 'S' &&
                        !property.get_table().get_float_column(d).empty())
                        return *c;
    throw std::logic_error("no component with a table");
}

const std::vector<edit_kind>& edit_kinds() {
    static const std::vector<edit_kind> kinds{
        {"a property through get_property",
         [](torvo_model& m) { m.get_component("P Main 2").get_property("Inner diameter").set_scalar(0.75f); }},
        {"a property through operator[]",
         [](torvo_model& m) { m.get_component("P Main 2")["Inner diameter"].set_scalar(0.7f); }},
        {"a property through get_all_properties",
         [](torvo_model& m) {
             for (torvo_property* p : m.get_component("P Main 2").get_all_properties())
                 if (p->get_description() == "Inner diameter") p->set_scalar(0.65f);
         }},
        {"a table column", [](torvo_model& m) { raise_a_table(component_with_table(m)); }},
        {"a node input",
         [](torvo_model& m) { m.get_all_nodes().at(0)->get_property("Elevation").set_scalar(12.5f); }},
        {"a control input",
         [](torvo_model& m) {
             for (auto& [key, c] : inner::ctrl_comps(m))
                 for (torvo_property* p : c.get_all_properties())
                     if (p->get_property_type() == torvo_property_types::CIS && !p->has_table() &&
                     p->get_property_spec_inp_fld() != 'C' && p->get_property_spec_inp_fld() != 'S' &&
                     p->get_spec_status()) {
                         p->set_scalar(p->get_scalar_float() + 1.0f);
                         return;
                     }
             throw std::logic_error("no control input with a value");
         }},
        {"a global variable", [](torvo_model& m) { m.get_property("Density").set_scalar(1010.0f); }},
        {"keywords added", [](torvo_model& m) { m.get_all_nodes().at(0)->add_keyword("edited"); }},
        {"keywords removed",
         [](torvo_model& m) {
             torvo_component& c = m.get_component("P Main 2");
             c.add_keyword("gone");
             m.save_model_input();
             c.remove_keyword("gone");
         }},
        {"a position", [](torvo_model& m) { first_control(m).set_position({11.0f, 12.0f}); }},
        {"an angle and a flip",
         [](torvo_model& m) {
             m.get_component("P Main 2").set_angle(1.25f);
             m.get_component("P Main 2").set_flipped(true);
         }},
        {"a comment and a reference", [](torvo_model& m) {
             m.get_all_nodes().at(0)->set_comment("changed");
             m.get_all_nodes().at(0)->set_ref_id("R7");
         }},
        {"a rename on the item", [](torvo_model& m) { m.get_component("P Main 2").set_name("Renamed"); }},
        {"a rename through the model",
         [](torvo_model& m) { m.change_component_name(m.get_component("P Main 2"), "Renamed"); }},
        {"a material", [](torvo_model& m) { m.get_component("P Main 2").set_material_name("Steel"); }},
        {"a component added and connected",
         [](torvo_model& m) {
             torvo_component& pipe = m.add_component("Pipe", {5.0f, 5.0f});
             m.connect(pipe, 1, *m.get_all_nodes().at(0));
         }},
        {"a component copied", [](torvo_model& m) { m.add_component(&m.get_component("P Main 2"), {7.0f, 7.0f}); }},
        {"a component deleted", [](torvo_model& m) { m.delete_component(m.get_component("P Main 2")); }},
        {"a signal line deleted", [](torvo_model& m) { m.delete_sig_line(*m.get_all_signal_lines().at(0)); }},
        {"a component retyped", [](torvo_model& m) { m.change_comp_type("PMP Booster", "Centrifugal pump"); }},
        {"a pipe split",
         [](torvo_model& m) {
             torvo_component& main2 = m.get_component("P Main 2");
             for (const char* input : {"Minor loss coefficient", "Wall heat conductivity"})
                 main2.get_property(input).set_scalar(0.0f);
             m.split_pipe(main2, 275.0f);
         }},
        {"a profile filled on the item", [](torvo_model& m) { m.get_component("P Main 2").fill_profile_table(); }},
    };
    return kinds;
}

class model_change_list : public testing::Test {
protected:
    void open() {
        model.reset();
        fs::copy_file(bin + "sample.tvi", path, fs::copy_options::overwrite_existing);
        model = std::make_unique<torvo_model>(path, bin, false);
    }
    // Compared once the model's edits are saved: a snapshot takes every property.
    void expect_reopens_equal(const std::string& what) {
        torvo_model second(path, bin, false);
        const auto want = snapshot_of(*model);
        const auto got = snapshot_of(second);
        EXPECT_EQ(want, got) << what << "\n" << snapshot_difference(want, got);
    }
    void TearDown() override { inner::save_stage_hook() = nullptr; }

    scratch_dir dir;
    const std::string path = dir.path("case.tvi");
    std::unique_ptr<torvo_model> model;
};

// Each kind of edit, made after a save that left nothing to write, is in the
// file when the next save ends.
TEST_F(model_change_list, an_edit_of_every_kind_reaches_the_file) {
    for (const edit_kind& kind : edit_kinds()) {
        open();
        model->save_model_input();
        kind.edit(*model);
        model->save_model_input();
        expect_reopens_equal(kind.what);
    }
}

// The answers of the test before a run found by asking every item.
bool any_item_modified(torvo_model& m) {
    auto any = [](auto& map) {
        for (auto& [key, item] : map)
            if (item.is_modified()) return true;
        return false;
    };
    return any(inner::phys_comps(m)) || any(inner::ctrl_comps(m)) || any(inner::nodes(m)) ||
           any(inner::sig_lines(m));
}

bool any_item_unsaved(torvo_model& m) {
    auto inputs = [](auto& map, torvo_property_types kind) {
        for (auto& [key, item] : map)
            for (const auto& [description, p] : item)
                if ((p.get_property_type() == kind && p.is_modified()) || (p.has_table() && p.get_table().is_modified()))
                    return true;
        return false;
    };
    return any_item_modified(m) || inner::globals_or_switches_changed(m) || !inner::deleted_phys_comps(m).empty() ||
           !inner::deleted_ctrl_comps(m).empty() || !inner::deleted_nodes(m).empty() ||
           !inner::deleted_sig_lines(m).empty() || inputs(inner::ctrl_comps(m), torvo_property_types::CIS) ||
           inputs(inner::nodes(m), torvo_property_types::NIS);
}

// The test before a run, which asks the listed items only, answers as asking
// every item does after each kind of edit, also one made through a property
// held across a save, and lists nothing itself.
TEST_F(model_change_list, the_test_before_a_run_sees_every_kind_of_edit_and_lists_nothing) {
    auto expect_answers = [&](const std::string& what) {
        const std::size_t listed = inner::changed_items(*model);
        EXPECT_EQ(model->is_modified(), any_item_modified(*model)) << what;
        EXPECT_EQ(inner::has_unsaved_changes(*model), any_item_unsaved(*model)) << what;
        EXPECT_EQ(inner::changed_items(*model), listed) << what;
    };
    int unsaved = 0;
    for (const edit_kind& kind : edit_kinds()) {
        open();
        model->save_model_input();
        EXPECT_FALSE(inner::has_unsaved_changes(*model)) << kind.what;
        kind.edit(*model);
        expect_answers(kind.what);
        unsaved += inner::has_unsaved_changes(*model) ? 1 : 0;
    }
    // Only filling a profile the sample has filled already leaves nothing to save.
    EXPECT_EQ(unsaved, static_cast<int>(edit_kinds().size()) - 1);
    open();
    torvo_property& held = model->get_all_nodes().at(0)->get_property("Elevation");
    model->save_model_input();
    EXPECT_FALSE(inner::has_unsaved_changes(*model));
    held.set_scalar(held.get_scalar_float() + 3.0f);
    expect_answers("a held node input");
    EXPECT_TRUE(inner::has_unsaved_changes(*model));
}

// A property held across a save, or across a reload of the input, changes
// the saved file when it is set afterwards.
TEST_F(model_change_list, a_property_held_across_a_save_or_a_reload_still_reaches_the_file) {
    const std::vector<edit_kind> betweens{
        {"a save", [](torvo_model& m) { m.save_model_input(); }},
        {"a reload", [](torvo_model& m) { m.reload_input(); }},
        {"a save and a reload",
         [](torvo_model& m) {
             m.save_model_input();
             m.reload_input();
         }},
    };
    for (const edit_kind& between : betweens) {
        open();
        torvo_property& held = model->get_component("P Main 2").get_property("Inner diameter");
        torvo_table& table = model->get_component("P Main 2").get_property("Profile").get_table();
        held.set_scalar(0.5f);
        model->save_model_input();
        between.edit(*model);
        held.set_scalar(0.55f);
        auto heights = table.get_float_column("Height");
        heights.back() += 2.0f;
        table.set_float_column("Height", heights);
        model->save_model_input();
        expect_reopens_equal(between.what);
    }
}

// A save refused by its checks, and one that fails after writing its copy,
// leave every edit to the next save.
TEST_F(model_change_list, a_refused_or_failed_save_leaves_its_edits_to_the_next) {
    open();
    model->get_component("P Main 2").get_property("Inner diameter").set_scalar(0.45f);
    first_control(*model).set_position({21.0f, 22.0f});
    // The output file cannot go while a folder stands in its place.
    const std::string output = dir.path("case.tvo");
    fs::create_directory(output);
    // The refusal leaves everything the model holds and the case file as they
    // were; the failed save keeps only the pipe calculation it made, whose
    // results are flagged to be written again.
    const auto bytes_of_case = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string on_disk = bytes_of_case();
    const auto expect_unchanged = [&](model_snapshot (*of)(torvo_model&), const char* what) {
        const auto held = of(*model);
        return [&, held, of, what] {
            const auto now = of(*model);
            EXPECT_EQ(held, now) << what << "\n" << snapshot_difference(held, now);
            EXPECT_EQ(bytes_of_case(), on_disk) << what;
        };
    };
    const auto after_refusal = expect_unchanged(state_of, "after the refused save");
    const auto after_failure = expect_unchanged(snapshot_of, "after the failed save");
    EXPECT_THROW(model->save_model_input(), std::runtime_error);
    after_refusal();
    fs::remove(output);
    inner::save_stage_hook() = [](const std::string& stage) {
        if (stage == "written") throw std::runtime_error("stopped");
    };
    EXPECT_THROW(model->save_model_input(), std::runtime_error);
    inner::save_stage_hook() = nullptr;
    after_failure();
    model->save_model_input();
    expect_reopens_equal("after a refused and a failed save");
    torvo_model second(path, bin, false);
    EXPECT_EQ(second.get_component("P Main 2").get_property("Inner diameter").get_scalar_float(), 0.45f);
}

}  // namespace

namespace {

// A save of more changed components than the save writes at once, each with
// its own values, puts every one in the file: the columns written between
// batches keep what the batches before wrote.
TEST(model_change_list_many, a_save_of_thousands_of_changed_pipes_writes_each) {
    scratch_dir dir;
    case_builder b(dir.path("generated.tvi"));
    b.add_generated_network(4500);
    b.store_key_counter();
    const std::string path = b.finish();
    auto value_of = [](const torvo_component& pipe) {
        return 0.3f + 0.0001f * static_cast<float>(pipe.get_comp_num() % 997);
    };
    {
        torvo_model m(path, bin, false);
        int i = 0;
        for (torvo_component* pipe : m.get_all_pipes()) {
            pipe->get_property("Inner diameter").set_scalar(value_of(*pipe));
            pipe->set_material_name("M" + std::to_string(pipe->get_comp_num()));
            ++i;
        }
        ASSERT_GT(i, 4096);
        m.save_model_input();
    }
    torvo_model saved(path, bin, false);
    for (torvo_component* pipe : saved.get_all_pipes()) {
        ASSERT_EQ(pipe->get_property("Inner diameter").get_scalar_float(), value_of(*pipe))
            << pipe->get_complete_name_spec();
        ASSERT_EQ(pipe->get_material_name(), "M" + std::to_string(pipe->get_comp_num()));
    }
}

}  // namespace
