// Reading the case output file: indexes, series along pipes and points,
// species, control channels, value-only outputs, extremes and messages, and
// what reloads, closing and damaged, stale or missing files do, against
// output files from the solvers' writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_builder.h"
#include "model_test_access.h"
#include "output_fixture.h"
#include "thrown_message.h"
#include "torvo_def.h"
#include "torvo_model.h"
#include "torvo_output_writer.h"

using inner = torvo_model_test_access;
namespace fs = std::filesystem;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;
const std::vector<float> times{0.0f, 0.5f, 1.0f, 1.5f};

// Something of every kind of output: a pipe and a valve between hydraulic
// nodes, two multi-species tanks on a node with a composition, a disused
// pipe, and control components with one and with three output channels.
struct network {
    std::string n1, n2, n3, zone, pipe, valve, tank1, tank2, spare;
    std::string sensor, limit, line;
    std::string path;

    explicit network(const std::string& file) {
        case_builder b(file);
        n1 = b.add_node({.name = "N1"});
        n2 = b.add_node({.name = "N2"});
        n3 = b.add_node({.name = "N3"});
        zone = b.add_node({.node_class = "ZNODE", .name = "Z1"});
        pipe = b.add_pipe("P1", n1, n2, 100.0f);
        valve = b.add_component({.sort = "VALVE1", .name = "V1", .nodes = {n2, n3}});
        // One element each: the stride between species counts one column per tank.
        tank1 = b.add_component({.sort = "TNK1_MS2", .name = "T1", .nodes = {zone}, .elements = 1});
        tank2 = b.add_component({.sort = "TNK1_MS2", .name = "T2", .nodes = {zone}, .elements = 1});
        spare = b.add_component({.sort = "PIPE1", .name = "P2", .nodes = {n3, n1}, .elements = 1, .disused = true});
        sensor = b.add_control({.class_key = "SENSOR", .name = "S1", .measures = n2});
        limit = b.add_control({.class_key = "LIMSWTCH", .name = "L1"});
        line = b.add_sig_line({.from = sensor, .to = limit});
        path = b.finish();
    }
};

// A run of four time steps with messages of every class.
output_run sample_run(const network& n) {
    output_run run;
    run.times = times;
    run.steady_messages = {{n.pipe, 'E', "pipe runs dry", 0.0f},
                           {n.n1, 'W', "node warning", 0.0f},
                           {n.valve, ' ', "valve note", 0.0f},
                           {n.line, 'E', "about a signal line", 0.0f},
                           {"H9999999", 'E', "about nothing", 0.0f}};
    run.unsteady_messages = {{n.limit, 'T', "switch stopped the run", 1.5f}, {n.pipe, 'I', "pipe later", 1.0f}};
    return run;
}

std::vector<float> series_of(const std::string& postfix, int column) {
    std::vector<float> values;
    for (int step = 1; step <= static_cast<int>(times.size()); ++step)
        values.push_back(output_value(postfix, column, step));
    return values;
}

// The output of column c of the postfix's group: its series, its first
// value, and its extremes with their times (the zigzag peaks at step 2 and
// bottoms at step 3).
void expect_column(const torvo_property& property, const std::string& postfix, int column) {
    SCOPED_TRACE(property.get_description() + " at " + postfix + " column " + std::to_string(column));
    EXPECT_EQ(property.get_series(), series_of(postfix, column));
    EXPECT_EQ(property.get_scalar_float(), output_value(postfix, column, 1));
    EXPECT_EQ(property.get_extr_max(), output_value(postfix, column, 2));
    EXPECT_EQ(property.get_extr_min(), output_value(postfix, column, 3));
    EXPECT_EQ(property.get_extr_tmax(), times[1]);
    EXPECT_EQ(property.get_extr_tmin(), times[2]);
}

class model_output : public ::testing::Test {
protected:
    model_output() : net(dir.path("net.tvi")), run(sample_run(net)) {}

    // Writes the output file as the solvers would; returns the columns.
    output_layout write() {
        items = output_items_of_case(net.path, bin);
        write_output_file(output_path_of(net.path), items, run);
        return output_layout(items, run.unlisted);
    }

    torvo_component& phys(torvo_model& m, const std::string& key) { return inner::phys_comps(m).at(key); }
    torvo_component& ctrl(torvo_model& m, const std::string& key) { return inner::ctrl_comps(m).at(key); }
    torvo_node& node(torvo_model& m, const std::string& key) { return inner::nodes(m).at(key); }

    scratch_dir dir;
    network net;
    output_run run;
    std::vector<output_item> items;
};

}  // namespace

TEST_F(model_output, pipe_quantities_take_one_column_per_element_and_point) {
    const output_layout layout = write();
    torvo_model m(net.path, bin, false);
    torvo_component& pipe = phys(m, net.pipe);
    const int u = pipe.get_num_elements();
    ASSERT_GT(u, 1);
    m.read_component_output(pipe);

    const int head = layout.first_column(net.pipe, "HEAD");
    EXPECT_EQ(head, 1);
    expect_column(pipe.get_property("Head 1"), "HEAD", head);
    expect_column(pipe.get_property("Head 2"), "HEAD", head + u);
    expect_column(pipe.get_property("Pressure 2"), "PRESS", layout.first_column(net.pipe, "PRESS") + u);
    // Head and pressure take the same columns of their own groups: only the
    // group tells their values apart.
    ASSERT_EQ(layout.first_column(net.pipe, "PRESS"), head);
    expect_column(pipe.get_property("Pressure 1"), "PRESS", head);
    EXPECT_NE(pipe.get_property("Pressure 1").get_scalar_float(), pipe.get_property("Head 1").get_scalar_float());
    const auto along = pipe.get_property("Head").get_series_pipe();
    ASSERT_EQ(along.size(), static_cast<std::size_t>(u + 1));
    for (int j = 0; j <= u; ++j) {
        EXPECT_EQ(along[j], series_of("HEAD", head + j)) << "element " << j;
        EXPECT_EQ(pipe.get_property("Head").get_extr_max(j), output_value("HEAD", head + j, 2));
        EXPECT_EQ(pipe.get_property("Head").get_extr_tmin(j), times[2]);
    }
    // Series by their place in the component's own group.
    expect_column(pipe.get_property("Velocity"), "HOS", layout.first_column(net.pipe, "HOS"));
    expect_column(pipe.get_property("Reynolds number"), "HOS", layout.first_column(net.pipe, "HOS") + 1);
    // Value-only outputs: the first time step, no series and no extremes.
    const int hov = layout.first_column(net.pipe, "HOV");
    EXPECT_EQ(pipe.get_property("Max head").get_scalar_float(), output_value("HOV", hov, 1));
    EXPECT_EQ(pipe.get_property("Min head").get_scalar_float(), output_value("HOV", hov + 1, 1));
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { pipe.get_property("Min head").get_extr_max(); }),
              "Data not loaded");
    // One read per postfix; later properties of a postfix refer into it.
    EXPECT_EQ(inner::output_cache(m).size(), 5u);
}

// A run of more steps than the writer puts in one block, whose values are
// the step's number: each step lands in its own row, and the extremes span
// every block.
TEST_F(model_output, a_long_run_reads_the_same_across_the_writers_blocks_of_steps) {
    constexpr int steps = 150'000;
    run.times.clear();
    for (int step = 0; step < steps; ++step) run.times.push_back(0.25f * static_cast<float>(step));
    std::vector<float> row;
    run.locate = [](const output_item& item, std::vector<output_place>& places) {
        for (const output_quantity& quantity : item.quantities)
            places.push_back({0, static_cast<std::size_t>(quantity.elements) + 1, steps});
    };
    run.step_values = [&](int step) {
        row.assign(1000, static_cast<float>(step));
        return std::span<const float>(row);
    };
    const output_layout layout = write();
    // Wider than a block of the writer's 8 MiB.
    ASSERT_GT(static_cast<long long>(layout.columns("HEAD")) * steps * 4, 8LL << 20);
    torvo_model m(net.path, bin, false);
    torvo_component& pipe = phys(m, net.pipe);
    m.read_component_output(pipe);
    const torvo_property& head = pipe.get_property("Head");
    for (const int j : {0, pipe.get_num_elements()}) {
        SCOPED_TRACE("element " + std::to_string(j));
        const std::vector<float> series = head.get_series_pipe().at(j);
        ASSERT_EQ(series.size(), static_cast<std::size_t>(steps));
        for (int step = 1; step <= steps; ++step)
            if (series[step - 1] != static_cast<float>(step)) FAIL() << "step " << step << ": " << series[step - 1];
        EXPECT_EQ(head.get_extr_max(j), static_cast<float>(steps));
        EXPECT_EQ(head.get_extr_tmax(j), run.times.back());
        EXPECT_EQ(head.get_extr_min(j), 1.0f);
        EXPECT_EQ(head.get_extr_tmin(j), 0.0f);
    }
}

// A group of thousands of columns over several steps: every pipe element
// reads its own column, after the first reload and after the next one, which
// links the properties into the new values.
TEST(model_output_wide, every_column_of_a_wide_group_reads_in_its_own_place) {
    scratch_dir dir;
    case_builder b(dir.path("wide.tvi"));
    b.add_generated_network(700);
    const std::string path = b.finish();
    output_run run;
    run.times = times;
    const std::vector<output_item> items = output_items_of_case(path, bin);
    write_output_file(output_path_of(path), items, run);
    const output_layout layout(items);
    ASSERT_GT(layout.columns("HEAD"), 3000);

    torvo_model m(path, bin, false);
    for (int reload = 1; reload <= 2; ++reload) {
        m.reload_output();
        int checked = 0;
        for (torvo_component* pipe : m.get_all_pipes()) {
            const int first = layout.first_column(pipe->get_key_as_string(), "HEAD");
            const torvo_property& head = pipe->get_property("Head");
            const std::vector<std::vector<float>> along = head.get_series_pipe();
            ASSERT_EQ(along.size(), static_cast<std::size_t>(pipe->get_num_elements()) + 1);
            for (int j = 0; j <= pipe->get_num_elements(); ++j, ++checked) {
                ASSERT_EQ(along[j], series_of("HEAD", first + j)) << "reload " << reload << ", element " << j;
                ASSERT_EQ(head.get_extr_max(j), output_value("HEAD", first + j, 2));
                ASSERT_EQ(head.get_extr_min(j), output_value("HEAD", first + j, 3));
                ASSERT_EQ(head.get_extr_tmax(j), times[1]);
            }
        }
        EXPECT_GT(checked, 3000);
    }
}

TEST_F(model_output, nodes_and_components_share_the_groups_of_their_quantities) {
    const output_layout layout = write();
    torvo_model m(net.path, bin, false);
    m.read_component_output(phys(m, net.valve));
    for (const std::string& key : {net.n1, net.n2, net.zone}) m.read_node_output(node(m, key));

    // Components first, then nodes, in the order of their cells: after the
    // valve's two points come the two tanks' one.
    EXPECT_EQ(layout.first_column(net.n1, "HEAD"), layout.first_column(net.valve, "HEAD") + 2 + 1 + 1);
    for (const std::string& key : {net.n1, net.n2}) {
        expect_column(node(m, key).get_property("Head"), "HEAD", layout.first_column(key, "HEAD"));
        expect_column(node(m, key).get_property("Node discharge"), "NOS", layout.first_column(key, "NOS"));
    }
    EXPECT_EQ(node(m, net.n2).get_property("Max node head").get_scalar_float(),
              output_value("NOV", layout.first_column(net.n2, "NOV"), 1));
    const int valve_head = layout.first_column(net.valve, "HEAD");
    expect_column(phys(m, net.valve).get_property("Head 1"), "HEAD", valve_head);
    expect_column(phys(m, net.valve).get_property("Head 2"), "HEAD", valve_head + 1);
    expect_column(phys(m, net.valve).get_property("Pressure loss"), "HOS", layout.first_column(net.valve, "HOS"));
}

TEST_F(model_output, species_follow_each_other_at_the_species_stride) {
    const output_layout layout = write();
    torvo_model m(net.path, bin, false);
    ASSERT_EQ(m.get_number_of_species(), 2);
    ASSERT_EQ(inner::species_block(m), 2);
    for (const std::string& key : {net.tank1, net.tank2}) m.read_component_output(phys(m, key));
    m.read_node_output(node(m, net.zone));

    // Block of species 1: both tanks; species 2 one stride on; the node's
    // composition after the last block.
    EXPECT_EQ(layout.first_column(net.tank1, "COMP"), 1);
    EXPECT_EQ(layout.first_column(net.tank2, "COMP"), 2);
    expect_column(phys(m, net.tank1).get_property("Composition 1 1"), "COMP", 1);
    expect_column(phys(m, net.tank2).get_property("Composition 1 1"), "COMP", 2);
    expect_column(phys(m, net.tank1).get_property("Composition 2 1"), "COMP", 3);
    expect_column(phys(m, net.tank2).get_property("Composition 2 1"), "COMP", 4);
    expect_column(node(m, net.zone).get_property("Composition"), "COMP", 5);
    // A species the case does not have is not read.
    EXPECT_EQ(thrown_message<std::runtime_error>(
                  [&] { phys(m, net.tank1).find("Composition 3 1")->second.get_series(); }),
              "Data is not loaded yet, please load data first");
}

// A species whose columns would lie past those an index entry can count
// is refused when its item is described.
TEST(output_layout, species_past_the_countable_columns_are_refused) {
    torvo_def definitions(bin);
    const torvo_component& tank = definitions.get_component_template("TNK1_MS2");
    EXPECT_NO_THROW(describe_output(tank, 1, 1'000'000'000, 3));
    EXPECT_THROW(describe_output(tank, 1, 1'100'000'000, 3), std::length_error);
}

TEST_F(model_output, every_output_channel_reads_its_own_column) {
    const output_layout layout = write();
    torvo_model m(net.path, bin, false);
    m.read_component_output(ctrl(m, net.sensor));
    m.read_component_output(ctrl(m, net.limit));

    expect_column(ctrl(m, net.sensor).get_property("Output channel"), "CHANNEL",
                  layout.first_column(net.sensor, "CHANNEL"));
    const int first = layout.first_column(net.limit, "CHANNEL");
    EXPECT_EQ(first, layout.first_column(net.sensor, "CHANNEL") + 1);
    for (int n = 1; n <= 3; ++n)
        expect_column(ctrl(m, net.limit).get_property("Output channel " + std::to_string(n)), "CHANNEL",
                      first + n - 1);
    expect_column(ctrl(m, net.limit).get_property("Switch state"), "COS", layout.first_column(net.limit, "COS"));
    EXPECT_EQ(ctrl(m, net.sensor).get_property("Max measured value").get_scalar_float(),
              output_value("COV", layout.first_column(net.sensor, "COV"), 1));
}

TEST_F(model_output, messages_reach_their_items_at_opening_steady_first) {
    write();
    torvo_model m(net.path, bin, false);
    auto messages = [&](torvo_item& item) {
        std::vector<std::string> found;
        for (const auto& message : item.get_all_messages())
            found.push_back(std::string(1, message.type) + "|" + message.text + "|" + std::to_string(message.time));
        return found;
    };
    using texts = std::vector<std::string>;
    EXPECT_EQ(messages(phys(m, net.pipe)), (texts{"E|pipe runs dry|0.000000", "I|pipe later|1.000000"}));
    EXPECT_EQ(messages(node(m, net.n1)), (texts{"W|node warning|0.000000"}));
    EXPECT_EQ(messages(ctrl(m, net.limit)), (texts{"T|switch stopped the run|1.500000"}));
    // A blank class arrives as NUL.
    EXPECT_EQ(messages(phys(m, net.valve)), (texts{std::string(1, '\0') + "|valve note|0.000000"}));
    // Messages about a signal line or an unknown key are dropped.
    EXPECT_TRUE(inner::sig_lines(m).at(net.line).get_all_messages().empty());
    // Loading again appends.
    m.load_steady_messages();
    EXPECT_EQ(phys(m, net.pipe).get_all_messages().size(), 3u);
}

TEST_F(model_output, disused_items_get_no_columns_and_report_so) {
    const output_layout layout = write();
    EXPECT_EQ(layout.first_column(net.spare, "HEAD"), 0);
    torvo_model m(net.path, bin, false);
    m.reload_output();
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { phys(m, net.spare).get_property("Head 1").get_series(); }),
              "Component is disused");
    const std::string refused =
        thrown_message<std::runtime_error>([&] { m.read_component_output(phys(m, net.spare)); });
    EXPECT_NE(refused.find("P P2"), std::string::npos) << refused;
}

TEST_F(model_output, reload_reads_every_item_and_the_times) {
    const output_layout layout = write();
    torvo_model m(net.path, bin, false);
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.get_time_steps(); }), "Output data not loaded");
    m.reload_output();
    EXPECT_EQ(m.get_time_steps(), times);
    expect_column(phys(m, net.pipe).get_property("Head 1"), "HEAD", layout.first_column(net.pipe, "HEAD"));
    expect_column(ctrl(m, net.limit).get_property("Output channel 3"), "CHANNEL",
                  layout.first_column(net.limit, "CHANNEL") + 2);
    expect_column(node(m, net.n3).get_property("Pressure"), "PRESS", layout.first_column(net.n3, "PRESS"));

    // Copies watch the same values; they stop answering when the values go.
    const torvo_property copy = phys(m, net.pipe).get_property("Head 1");
    EXPECT_EQ(copy.get_series(), series_of("HEAD", layout.first_column(net.pipe, "HEAD")));
    m.reload_output();
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { copy.get_series(); }),
              "Data is not loaded yet, please load data first");
    expect_column(phys(m, net.pipe).get_property("Head 1"), "HEAD", layout.first_column(net.pipe, "HEAD"));
    m.close();
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { phys(m, net.pipe).get_property("Head 1").get_series(); }),
              "Data is not loaded yet, please load data first");
    EXPECT_EQ(m.get_time_steps(), times);

    // Opened again: indexes and messages at opening, values on request.
    m.initialize(net.path, false);
    EXPECT_EQ(phys(m, net.pipe).get_all_messages().size(), 2u);
    m.read_component_output(phys(m, net.pipe));
    expect_column(phys(m, net.pipe).get_property("Head 2"), "HEAD",
                  layout.first_column(net.pipe, "HEAD") + phys(m, net.pipe).get_num_elements());
}

TEST_F(model_output, items_and_values_of_another_model_are_refused) {
    write();
    std::filesystem::copy_file(net.path, dir.path("other.tvi"));

    // A copy that outlives its model stops answering with it.
    const torvo_property survivor = [&] {
        torvo_model gone(net.path, bin, false);
        gone.read_component_output(phys(gone, net.pipe));
        return phys(gone, net.pipe).get_property("Head 1");
    }();
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { survivor.get_series(); }),
              "Data is not loaded yet, please load data first");

    torvo_model m(net.path, bin, false);
    torvo_model other(dir.path("other.tvi"), bin, false);
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.read_component_output(phys(other, net.pipe)); }),
              "P P1 does not exist in Torvo model");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.read_node_output(node(other, net.n1)); }),
              "N N1 does not exist in Torvo model");
    // The key alone still counts as existing.
    EXPECT_TRUE(m.component_exists(phys(other, net.pipe)));
}

TEST_F(model_output, a_stale_file_leaves_the_unlisted_item_without_columns) {
    run.unlisted = {net.pipe, net.limit};
    const output_layout layout = write();
    torvo_model m(net.path, bin, false);
    m.reload_output();
    expect_column(phys(m, net.valve).get_property("Head 1"), "HEAD", layout.first_column(net.valve, "HEAD"));
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { phys(m, net.pipe).get_property("Head 1").get_series(); }),
              "Data is not loaded yet, please load data first");
    const std::string refused =
        thrown_message<std::runtime_error>([&] { m.read_component_output(ctrl(m, net.limit)); });
    EXPECT_EQ(refused.rfind(ctrl(m, net.limit).get_complete_name_spec() + " Output channel ", 0), 0u) << refused;
    EXPECT_NE(refused.find("has no columns in the output file"), std::string::npos) << refused;
}

TEST_F(model_output, a_stale_file_without_an_index_element_still_opens) {
    // As if no component had had these outputs when the file was written.
    items = output_items_of_case(net.path, bin);
    for (auto& item : items)
        std::erase_if(item.quantities, [](const output_quantity& q) { return q.postfix == "HOS"; });
    write_output_file(output_path_of(net.path), items, run);
    torvo_model m(net.path, bin, false);
    m.reload_output();
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.read_component_output(phys(m, net.valve)); }),
              "V V1 Pressure loss has no columns in the output file");
    EXPECT_EQ(phys(m, net.valve).get_property("Head 1").get_series(),
              series_of("HEAD", output_layout(items).first_column(net.valve, "HEAD")));
}

TEST_F(model_output, without_an_output_file_or_time_steps_nothing_is_read) {
    {
        torvo_model m(net.path, bin, false);
        EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.reload_output(); }),
                  "Torvo output file doesn't exist, run steady and/or unsteady computations to create simulation "
                  "output");
        EXPECT_NE(thrown_message<std::runtime_error>([&] { m.read_component_output(phys(m, net.pipe)); }),
                  "(nothing thrown)");
    }
    run.times.clear();
    write();
    torvo_model m(net.path, bin, false);
    EXPECT_TRUE(phys(m, net.pipe).get_all_messages().empty());
    m.reload_output();
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.get_time_steps(); }), "Output data not loaded");
    EXPECT_TRUE(inner::output_cache(m).empty());
}

// A pipe that has the last columns of the components, with the nodes' after
// them, refused when it now has fewer or more elements than the output's.
TEST(model_output_stale, the_last_pipe_of_other_elements_is_refused) {
    scratch_dir dir;
    auto make_case = [&](const std::string& name, float length) {
        case_builder b(dir.path(name));
        const std::string n1 = b.add_node({.name = "N1"});
        const std::string n2 = b.add_node({.name = "N2"});
        const std::string n3 = b.add_node({.name = "N3"});
        b.add_component({.sort = "VALVE1", .name = "V1", .nodes = {n1, n2}});
        b.add_pipe("P1", n2, n3, length);
        return b.finish();
    };
    const std::string run_case = make_case("run.tvi", 200.0f);
    const std::vector<output_item> items = output_items_of_case(run_case, bin);
    output_run run;
    run.times = times;
    write_output_file(output_path_of(run_case), items, run);
    auto pipe_elements = [](torvo_model& m) {
        for (auto& [key, component] : inner::phys_comps(m))
            if (component.is_pipe()) return component.get_num_elements();
        return -1;
    };
    torvo_model before(run_case, bin, false);
    before.reload_output();
    const int run_elements = pipe_elements(before);

    for (const float length : {150.0f, 260.0f}) {
        SCOPED_TRACE(length);
        const std::string path = make_case(fmt::format("changed{}.tvi", length), length);
        fs::copy_file(output_path_of(run_case), output_path_of(path));
        torvo_model m(path, bin, false);
        ASSERT_NE(pipe_elements(m), run_elements);
        const std::string refused = thrown_message<std::runtime_error>([&] { m.reload_output(); });
        EXPECT_NE(refused.find("another number of pipe elements"), std::string::npos) << refused;
    }
}

// Damaged files: counts and indexes that point outside what the groups hold.
TEST_F(model_output, damaged_counts_and_indexes_are_refused_cleanly) {
    const output_layout layout = write();
    torvo_model m(net.path, bin, false);
    pelmo_file& file = inner::output_file(m);
    // The model holds the file read-only; the test damages it in place.
    file.close();
    file.open('u');

    // No columns at all: the property keeps what it had, nothing is cached.
    file.set_int_attribute("OUTP_HOS", "N_values", 0);
    torvo_property& loss = phys(m, net.valve).get_property("Pressure loss");
    m.read_prop_output(loss);
    EXPECT_EQ(inner::output_cache(m).count("HOS"), 0u);
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { loss.get_series(); }),
              "Data is not loaded yet, please load data first");


    // An index beyond the columns of the group.
    torvo_property& head = phys(m, net.pipe).get_property("Head 1");
    head.set_group_index(layout.columns("HEAD") + 1);
    const std::string beyond = thrown_message<std::runtime_error>([&] { m.read_prop_output(head); });
    EXPECT_NE(beyond.find("Head 1 reads columns"), std::string::npos) << beyond;

    // More columns than the group holds, or a negative count.
    file.set_int_attribute("OUTP_PRESS", "N_values", layout.columns("PRESS") + 5);
    EXPECT_THROW(m.read_component_output(phys(m, net.valve)), pelmo_exception);
    file.set_int_attribute("OUTP_PRESS", "N_values", -1);
    EXPECT_THROW(m.read_component_output(phys(m, net.valve)), std::runtime_error);

    // Values of a value-only kind while the file claims no time steps.
    file.set_int_attribute("OUTPUT_TIME", "N_timesteps", 0);
    EXPECT_EQ(thrown_message<pelmo_exception>([&] { m.read_prop_output(node(m, net.n1).get_property("Max node head")); }),
              "get_float_element: resarray is too small");
    file.set_int_attribute("OUTPUT_TIME", "N_timesteps", 1000);
    EXPECT_THROW(m.reload_output(), pelmo_exception);
}

// Output files that cannot be read: one whose structure crashes the reader
// (a byte of the sample's layout changed as the attack found it), one cut
// short, one of noise, and a data file without the output's groups. The
// case's inputs open without results, a 'W' message of the case names the
// file, no item keeps messages or columns from it, and reload_output raises
// why; once the file is sound again, reload_output reads it.
TEST(model_output_unreadable, the_inputs_open_and_a_warning_names_the_file) {
    scratch_dir dir;
    const std::string path = dir.path("sample.tvi");
    const std::string output = dir.path("sample.tvo");
    fs::copy_file(bin + "sample.tvi", path);
    std::ifstream in(bin + "sample.tvo", std::ios::binary);
    const std::string sound((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(static_cast<unsigned char>(sound.at(6975)), 0xffu) << "the sample's layout moved: find the byte again";
    std::string crashing = sound;
    crashing[6975] = static_cast<char>(0xbf);
    std::ifstream empty_case(bin + "untitled.tvi", std::ios::binary);
    const std::string foreign((std::istreambuf_iterator<char>(empty_case)), std::istreambuf_iterator<char>());
    auto put = [&](const std::string& bytes) { std::ofstream(output, std::ios::binary | std::ios::trunc) << bytes; };

    put(sound);
    std::size_t components = 0, with_messages = 0;
    std::vector<std::string> run_messages;  // the solver's about the case
    {
        torvo_model m(path, bin, false);
        components = m.get_all_components().size();
        for (torvo_component* c : m.get_all_components()) with_messages += !c->get_all_messages().empty();
        run_messages = m.get_messages();
        ASSERT_FALSE(run_messages.empty());
        EXPECT_EQ(run_messages[0].rfind("Steady state converged in ", 0), 0u) << run_messages[0];
    }
    ASSERT_GT(with_messages, 0u);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"crashing", crashing},
        {"cut short", sound.substr(0, sound.size() / 2)},
        {"noise", std::string(4096, '\x5a')},
        {"foreign", foreign},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        put(bytes);
        torvo_model m(path, bin, false);
        EXPECT_EQ(m.get_all_components().size(), components);
        EXPECT_FALSE(inner::output_file(m).is_open());
        ASSERT_EQ(m.get_message_type(), std::vector<char>{'W'});
        const std::string warning = m.get_messages()[0];
        EXPECT_EQ(warning.rfind("The output file " + output + " cannot be read; the case opened without its results: ",
                                0),
                  0u)
            << warning;
        for (torvo_component* c : m.get_all_components()) {
            EXPECT_TRUE(c->get_all_messages().empty()) << c->get_complete_name_spec();
            for (torvo_property* p : c->get_all_properties()) {
                if (torvo_model::takes_output_column(*p, c->get_item_type())) {
                    EXPECT_LT(p->get_group_index(), 1);
                }
            }
        }
        const std::string reason = thrown_message<std::runtime_error>([&] { m.reload_output(); });
        EXPECT_NE(reason.find(output), std::string::npos) << reason;
        EXPECT_NE(warning.find(reason), std::string::npos) << warning;
        EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.get_time_steps(); }), "Output data not loaded");
        EXPECT_EQ(m.get_messages(), std::vector<std::string>{warning});

        // Sound again: the output reads, with its messages, and the warning goes.
        put(sound);
        m.reload_output();
        EXPECT_FALSE(m.get_time_steps().empty());
        EXPECT_EQ(m.get_messages(), run_messages);
        std::size_t told = 0;
        for (torvo_component* c : m.get_all_components()) told += !c->get_all_messages().empty();
        EXPECT_EQ(told, with_messages);
    }
}

// The writer's placement on its own: a two-point component and a one-point
// one share the blocks of two species at a stride of 3, a node's composition
// goes after the last block, an unlisted item gets nothing.
TEST(output_layout, species_blocks_leave_no_gaps_and_nodes_follow_them) {
    auto composition = [](int first, int species) {
        return output_quantity{.postfix = "COMP", .first = first, .species = species, .description = ""};
    };
    const std::vector<output_item> items{
        {torvo_type::physical, "H0000001", {composition(0, 1), composition(1, 1), composition(3, 2), composition(4, 2)}},
        {torvo_type::physical, "H0000002", {composition(0, 1), composition(3, 2)}},
        {torvo_type::physical, "H0000003", {composition(0, 1), composition(3, 2)}},
        {torvo_type::node, "N0000004", {composition(0, 0), {.postfix = "NOV", .value_only = true, .first = 1, .description = ""}}},
    };
    const output_layout layout(items, {"H0000003"});
    EXPECT_EQ(layout.first_column("H0000001", "COMP"), 1);
    EXPECT_EQ(layout.first_column("H0000002", "COMP"), 3);
    EXPECT_EQ(layout.first_column("H0000003", "COMP"), 0);
    EXPECT_EQ(layout.first_column("N0000004", "COMP"), 7);
    EXPECT_EQ(layout.columns("COMP"), 7);
    EXPECT_EQ(layout.columns("NOV"), 2);
    EXPECT_TRUE(layout.value_only("NOV"));
    EXPECT_EQ(layout.listed(torvo_type::physical).size(), 2u);
}

// Items that follow one with the same quantities take their columns as it
// did, and each item's ranges count once whatever their order or overlap:
// a pipe-like item (its ends within its values along), the same again, one
// of more elements, ranges given backwards, and species columns that later
// items of the same quantities fit between.
TEST(output_layout, items_of_the_same_quantities_follow_each_other) {
    const std::vector<output_quantity> pipe{
        quantity_of("HEAD", 0, 0, "Head 1"), quantity_of("HEAD", 3, 0, "Head 2"),
        quantity_of("HEAD", 0, 3, "Head along"), quantity_of("DISCH", 0, 0, "Discharge")};
    const std::vector<output_quantity> longer{
        quantity_of("HEAD", 0, 0, "Head 1"), quantity_of("HEAD", 5, 0, "Head 2"),
        quantity_of("HEAD", 0, 5, "Head along"), quantity_of("DISCH", 0, 0, "Discharge")};
    // The later range first; the next item fits past the first column.
    const std::vector<output_quantity> backwards{quantity_of("HEAD", 1, 0, "Head 2", 2),
                                                 quantity_of("HEAD", 0, 0, "Head 1", 1)};
    const std::vector<output_quantity> spread{quantity_of("COMP", 0, 0, "Species 1", 1),
                                              quantity_of("COMP", 10, 0, "Species 2", 2)};
    const struct {
        const char* name;
        std::vector<std::vector<output_quantity>> items;
        std::vector<int> heads;  // the first column of each item's HEAD, or of its COMP
        int columns;             // of HEAD, or of COMP
    } cases[] = {
        {"the same twice", {pipe, pipe, pipe}, {1, 5, 9}, 12},
        {"then more elements", {pipe, longer, pipe}, {1, 5, 11}, 14},
        {"ranges backwards", {backwards, backwards, backwards}, {1, 3, 5}, 6},
        {"between species", {spread, spread, spread}, {1, 2, 3}, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<output_item> items = physical_items(c.items);
        const output_layout layout(items);
        const std::string postfix = c.items.front().front().postfix;
        std::vector<int> heads;
        for (const auto& item : items) heads.push_back(layout.first_column(item.key, postfix));
        EXPECT_EQ(heads, c.heads);
        EXPECT_EQ(layout.columns(postfix), c.columns);
    }
}

namespace {

// The first row of a values group, or the values of an element of an
// extremes group, with NaN kept as bits.
std::vector<std::uint32_t> first_row(const std::string& path, const std::string& group, const std::string& element,
                                     int columns) {
    pelmo_file file(path, true);
    file.open('r');
    std::vector<std::vector<float>> values(static_cast<std::size_t>(columns), std::vector<float>(1, 0.0f));
    file.get_float_element(group, element, {1, columns, 1}, {1, 1, 1}, values, false);
    file.close();
    std::vector<std::uint32_t> bits;
    for (const auto& line : values)
        for (const float v : line) bits.push_back(std::bit_cast<std::uint32_t>(v));
    return bits;
}

}  // namespace

// The components of a case are described as each is by itself, with its
// own element counts, and with a postfix of its own that one of them was
// given after another of its sort.
TEST(model_output_items, components_are_described_each_as_by_itself) {
    scratch_dir dir;
    const std::string path = dir.path("sample.tvi");
    std::filesystem::copy_file(bin + "sample.tvi", path);
    auto definitions = std::make_shared<torvo_def>(bin);
    torvo_model model(path, definitions);
    const items_in_cells in_order = items_in_cell_order(model);
    // The head at a point of a component after one of its sort becomes a
    // discharge.
    std::string changed_key;
    for (std::size_t i = 1; i < in_order.physical.size() && changed_key.empty(); ++i) {
        torvo_component& c = *in_order.physical[i];
        if (c.get_class_sort_key() != in_order.physical[i - 1]->get_class_sort_key()) continue;
        for (auto& [description, property] : c)
            if (property.get_property_type() == torvo_property_types::GLOQ && property.is_con_point_quant() &&
                property.get_tvo_postfix() == "HEAD") {
                c.get_property(description).set_tvo_postfix("DISCH");
                changed_key = c.get_key_as_string();
                break;
            }
    }
    ASSERT_FALSE(changed_key.empty());
    const std::vector<output_item> items = output_items_of_case(model, *definitions, in_order);
    ASSERT_GE(items.size(), in_order.physical.size());
    bool elements_differ = false;
    for (std::size_t i = 0; i < in_order.physical.size(); ++i) {
        const torvo_component& c = *in_order.physical[i];
        const output_item alone =
            describe_output(c, c.get_num_elements(), model.get_species_block(), model.get_number_of_species());
        EXPECT_EQ(items[i].key, alone.key);
        EXPECT_TRUE(items[i].quantities == alone.quantities) << alone.key;
        if (i > 0 && c.get_num_elements() != in_order.physical[i - 1]->get_num_elements()) elements_differ = true;
    }
    EXPECT_TRUE(elements_differ);
}

// A run of one step puts its values straight into the row of each group; a
// longer run copies them step by step from the places it found. On the
// sample case, with places that overlap, stop short of their columns, run
// past the run's row or hold nothing, both give the same first row, and the
// one step's extremes are that row.
TEST(model_output_run, one_step_writes_the_first_row_of_a_longer_run) {
    scratch_dir dir;
    const std::string path = dir.path("sample.tvi");
    std::filesystem::copy_file(bin + "sample.tvi", path);
    const std::vector<output_item> items = output_items_of_case(path, bin);
    std::vector<float> row(600);
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<float>(i) + 0.5f;
    std::size_t k = 0;
    output_run run;
    run.locate = [&](const output_item& item, std::vector<output_place>& places) {
        for (const output_quantity& quantity : item.quantities) {
            const std::size_t count = static_cast<std::size_t>(quantity.elements) + 1;
            const std::size_t offset = (k * 37) % row.size();
            switch (k++ % 5) {
            case 0: places.push_back({}); break;                                        // nothing kept
            case 1: places.push_back({offset, count > 1 ? count - 1 : 1, 2}); break;   // short of its columns
            case 2: places.push_back({offset, count, 0}); break;                        // kept at no step
            default: places.push_back({offset, count, 2}); break;
            }
        }
    };
    run.step_values = [&](int) { return std::span<const float>(row); };
    const std::string one = dir.path("one.tvo"), two = dir.path("two.tvo");
    run.times = {0.0f};
    write_output_file(one, items, run);
    k = 0;
    run.times = {0.0f, 1.0f};
    write_output_file(two, items, run);

    const output_layout layout(items);
    ASSERT_GE(layout.postfixes().size(), 3u);
    for (const std::string& postfix : layout.postfixes()) {
        SCOPED_TRACE(postfix);
        const int columns = layout.columns(postfix);
        const auto values = first_row(one, "OUTP_" + postfix, "Value", columns);
        ASSERT_EQ(values.size(), static_cast<std::size_t>(columns));
        EXPECT_EQ(values, first_row(two, "OUTP_" + postfix, "Value", columns));
        EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](std::uint32_t v) { return !std::isnan(std::bit_cast<float>(v)); }));
        if (layout.value_only(postfix)) continue;
        for (const char* extreme : {"Value_max", "Value_min"})
            EXPECT_EQ(first_row(one, "EXTR_" + postfix, extreme, columns), values) << extreme;
    }
}

// The time of a run of one step stands beside every column of a wide group,
// its extremes written in pieces: one pipe of 100,000 elements. A run at
// time zero writes one cell of the times, the rest read as zeros; one at
// minus zero keeps its sign.
TEST(model_output_run, one_step_gives_its_time_to_every_column_of_a_wide_group) {
    scratch_dir dir;
    output_item pipe;
    pipe.key = "H0000001";
    output_quantity along;
    along.postfix = "HEAD";
    along.description = "Head";
    along.elements = 100'000;
    pipe.quantities = {along};
    const int columns = output_layout({pipe}).columns("HEAD");
    ASSERT_EQ(columns, 100'001);
    for (const float at : {2.5f, 0.0f, -0.0f}) {
        SCOPED_TRACE(at);
        output_run run;
        run.times = {at};
        const std::string path = dir.path("wide.tvo");
        write_output_file(path, {pipe}, run);
        const std::vector<std::uint32_t> time(static_cast<std::size_t>(columns), std::bit_cast<std::uint32_t>(at));
        EXPECT_EQ(first_row(path, "EXTR_HEAD", "T_Value_max", columns), time);
        EXPECT_EQ(first_row(path, "EXTR_HEAD", "T_Value_min", columns), time);
        EXPECT_EQ(first_row(path, "EXTR_HEAD", "Value_max", columns), first_row(path, "OUTP_HEAD", "Value", columns));
    }
}
