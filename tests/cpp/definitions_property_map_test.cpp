// Property maps of physical sorts, control classes and node classes: from the
// installation's catalogue, and from small variant databases for the odd
// cases (repeated descriptions, unknown symbols, channel counts, missing
// input specifications, builds that fail part-way).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../simulator/catalogue/catalogue_writer.h"
#include "pelmo_file.h"
#include "items_network_fixture.h"
#include "torvo_def.h"

namespace fs = std::filesystem;
using catalogue::json;
using strings = std::vector<std::string>;
using kind = torvo_property_types;

namespace {

// Only the keys are collected, into a sorted set, so a test can compare the whole membership of a
// map in one comparison without depending on iteration order or on property contents.
std::set<std::string> descriptions(const torvo_property_map& map) {
    std::set<std::string> names;
    for (const auto& [d, p] : map) names.insert(d);
    return names;
}

// What a generated or specified property must carry.
struct expected {
    // The text fields are plain pointers so rows can be brace-initialised from literals; a row
    // built from a std::string borrows its buffer, and that string must outlive the check.
    const char* description;
    kind type;
    int index;
    char spec_code;
    char letter;
    const char* postfix;
    const char* unit;
    const char* short_name;
    // The four trailing fields have defaults: a row that leaves them out expects HOS index 0,
    // connection point 0, a connection-point quantity and species 0. Rows spell them out only when
    // they differ, as the pipe's point-less "Head" does with con_point false.
    int hos_index = 0;
    int point = 0;
    bool con_point = true;
    int species = 0;
};

// Only the listed rows are checked, and entries the map holds beyond them are ignored. The tests
// therefore check completeness separately, either with descriptions() or with the map's size.
void expect_properties(const torvo_property_map& map, const std::vector<expected>& rows) {
    for (const auto& r : rows) {
        // Any failure below is tagged with the row's description, so the report names the
        // offending row and not only the getter.
        SCOPED_TRACE(r.description);
        auto it = map.find(r.description);
        // An ASSERT inside a void helper returns from the helper. A missing description therefore
        // also skips every later row in this call.
        ASSERT_NE(it, map.end());
        const torvo_property& p = it->second;
        EXPECT_EQ(p.get_description(), r.description);
        EXPECT_EQ(p.get_property_type(), r.type);
        EXPECT_EQ(p.get_index(), r.index);
        EXPECT_EQ(p.get_property_spec_code(), r.spec_code);
        EXPECT_EQ(p.get_property_spec_inp_fld(), r.letter);
        EXPECT_EQ(p.get_tvo_postfix(), r.postfix);
        EXPECT_EQ(p.get_unit_dim(), r.unit);
        EXPECT_EQ(p.get_short_quant_name(), r.short_name);
        EXPECT_EQ(p.get_hos_index(), r.hos_index);
        EXPECT_EQ(p.get_connection_point(), r.point);
        EXPECT_EQ(p.is_con_point_quant(), r.con_point);
        EXPECT_EQ(p.get_species_number(), r.species);
    }
}

// One column of a table property.
struct column {
    // related lists the descriptions a column is tied to. In every table these tests check, the
    // two 'T' columns name each other, while each 'N' or 'S' column names only itself.
    const char* description;
    char table_type;
    int col_num;
    int index;
    char spec_code;
    const char* unit;
    strings related;
};

// The descriptions must match in this exact order and count, because vectors are compared. After
// that, each column's metadata is checked, and every column is expected to carry the key
// "Unrefrnc".
void expect_columns(const torvo_table& table, const std::vector<column>& columns) {
    strings names;
    for (const auto& c : columns) names.push_back(c.description);
    EXPECT_EQ(table.get_descriptions(), names);
    for (const auto& c : columns) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(table.get_table_type(c.description), c.table_type);
        EXPECT_EQ(table.get_col_num(c.description), c.col_num);
        EXPECT_EQ(table.get_index(c.description), c.index);
        EXPECT_EQ(table.get_spec_code(c.description), c.spec_code);
        EXPECT_EQ(table.get_unit(c.description), c.unit);
        EXPECT_EQ(table.get_key(c.description), "Unrefrnc");
        EXPECT_EQ(table.get_related_prop(c.description), c.related);
    }
}

// The helper returns the message of the first exception of type E that the call throws. An
// exception of any other type escapes and fails the test. If nothing is thrown, it records a
// failure and returns an empty string, which cannot match any non-empty expected message.
template <typename E>
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& e) {
        return e.what();
    }
    ADD_FAILURE() << "no exception";
    return "";
}

// ---------------------------------------------------------------- the installation's catalogue

class sample_maps : public testing::Test {
protected:
    // def holds the address of the object sample_definitions() returns; the fixture neither owns
    // nor frees it.
    torvo_def* def = &sample_definitions();
};

TEST_F(sample_maps, pipe) {
    // The set below has 32 descriptions, the same count that results_are_copies expects for this
    // key, so any property added to or dropped from PIPE1 fails here first.
    const auto map = def->get_properties("PIPE1");
    EXPECT_EQ(descriptions(map),
              (std::set<std::string>{"Geometry input", "Length", "Profile", "Cross section", "Inner diameter",
                                     "Inner width", "Inner height", "Fillet size", "Wall thickness", "Young modulus",
                                     "Roughness", "Wave speed mode", "Specified wave speed",
                                     "Wall heat conductivity", "Initial discharge", "Minor loss coefficient",
                                     "Wave speed", "Pipe element count", "Friction factor", "Head 1", "Head",
                                     "Discharge 1", "Discharge", "Pressure 1", "Pressure", "Head 2", "Discharge 2",
                                     "Pressure 2", "Velocity", "Reynolds number", "Max head", "Min head"}));
    // The indices form a worked layout. Profile sits at common cell 2 and Cross section at 10, so
    // Profile spans cells 2 to 9, matching its column indices in the next test. The last common
    // input, at 20, gives 21 common cells. The outputs run from 0 to 12, which makes the 13 output
    // specs expected later. The point-less Head, Discharge and Pressure each follow their
    // first-point quantity and carry con_point false.
    expect_properties(
        map, {
                 // Common inputs count their cells; the repeated "Profile" cells keep theirs.
                 {"Geometry input", kind::HIS, 0, 'C', 'C', "HIS", "dimless", "GIN"},
                 {"Length", kind::HIS, 1, 'C', 'R', "HIS", "length", "L"},
                 {"Profile", kind::HIS, 2, 'C', 'T', "HIS", "length", "PRF"},
                 {"Cross section", kind::HIS, 10, 'C', 'C', "HIS", "dimless", "CRS"},
                 {"Wall heat conductivity", kind::HIS, 20, 'C', 'R', "HIS", "pipe th.cond", "LAB"},
                 // The operational part counts from 0 again.
                 {"Initial discharge", kind::HIS, 0, 'O', 'R', "HIS", "discharge", "Q0"},
                 {"Minor loss coefficient", kind::HIS, 1, 'O', 'R', "HIS", "dimless", "ZTA"},
                 {"Wave speed", kind::HCS, 0, '0', 'R', "HCS", "velocity", "C"},
                 {"Friction factor", kind::HCS, 2, '0', 'R', "HCS", "dimless", "LAM"},
                 // One counter over the quantities, then the HOS and HOV outputs.
                 {"Head 1", kind::GLOQ, 0, '0', 'G', "HEAD", "height", "H"},
                 {"Head", kind::GLOQ, 1, '0', 'G', "HEAD", "height", "H", 0, 0, false},
                 {"Discharge 1", kind::GLOQ, 2, '0', 'G', "DISCH", "discharge", "Q"},
                 {"Discharge", kind::GLOQ, 3, '0', 'G', "DISCH", "discharge", "Q", 0, 0, false},
                 {"Pressure 1", kind::GLOQ, 4, '0', 'G', "PRESS", "pressure_abs", "P"},
                 {"Pressure", kind::GLOQ, 5, '0', 'G', "PRESS", "pressure_abs", "P", 0, 0, false},
                 {"Head 2", kind::GLOQ, 6, '0', 'G', "HEAD", "height", "H", 0, 1},
                 {"Discharge 2", kind::GLOQ, 7, '0', 'G', "DISCH", "discharge", "Q", 0, 1},
                 {"Pressure 2", kind::GLOQ, 8, '0', 'G', "PRESS", "pressure_abs", "P", 0, 1},
                 {"Velocity", kind::HOS, 9, '0', 'R', "HOS", "velocity", "V", 0},
                 {"Reynolds number", kind::HOS, 10, '0', 'R', "HOS", "dimless", "RE", 1},
                 {"Max head", kind::HOV, 11, '0', 'R', "HOV", "height", "HMX", 0},
                 {"Min head", kind::HOV, 12, '0', 'R', "HOV", "height", "HMN", 1},
             });

    // Geometry input is a four-entry choice whose bounds of 0 and 4 enclose its default of 1, and
    // it reports spec status true. Length below has default -999 and reports spec status false.
    const auto& geometry = map.at("Geometry input");
    EXPECT_EQ(geometry.get_list(), (strings{"Length", "l-h", "xyz", "xyz dif"}));
    EXPECT_EQ(geometry.get_default_input_value(), 1.0f);
    EXPECT_EQ(geometry.get_min_input_value(), 0.0f);
    EXPECT_EQ(geometry.get_max_input_value(), 4.0f);
    EXPECT_TRUE(geometry.get_spec_status());
    const auto& length = map.at("Length");
    EXPECT_EQ(length.get_default_input_value(), -999.0f);
    EXPECT_FALSE(length.get_spec_status());
    EXPECT_EQ(length.get_max_input_value(), 1.0e30f);
    // "NoDependency" is what a property with no list dependency reports. Specified wave speed
    // instead depends on Wave speed mode and shows under view list number 2.
    EXPECT_EQ(length.get_list_dependency(), "NoDependency");
    EXPECT_EQ(length.get_view_mask(), 5);
    // Length is an 'R' input and reports NUL as its input type code.
    EXPECT_EQ(length.get_input_type_code(), '\0');
    EXPECT_TRUE(length.get_list().empty());
    EXPECT_EQ(map.at("Specified wave speed").get_list_dependency(), "Wave speed mode");
    EXPECT_EQ(map.at("Specified wave speed").get_view_list_numbers(), std::vector<int>{2});
    EXPECT_EQ(map.at("Wave speed").get_default_input_value(), 0.0f);
    // PIPE1 has no related input, so get_properties makes no action table for it.
    EXPECT_FALSE(map.count("Action table"));
}

TEST_F(sample_maps, repeated_profile_cells_build_one_table) {
    // read_his_specs returns only the input specifications, but Profile here already carries the
    // columns that its repeated cells contribute.
    const auto map = def->read_his_specs("PIPE1");
    const torvo_property& profile = map.at("Profile");
    EXPECT_EQ(profile.get_list_dependency(), "Geometry input");
    // X-distance and Height are the 'T' pair sharing cell 2. Each 'N' column takes one following
    // cell, from 3 to 9, which ties in with Cross section starting at cell 10. The pump's table
    // below starts at cell 0, with Efficiency at 1 and Power at 2.
    expect_columns(profile.get_table(), {
                                            {"X-distance", 'T', 0, 2, 'C', "length", {"Height"}},
                                            {"Height", 'T', 1, 2, 'C', "height", {"X-distance"}},
                                            {"S-distance", 'N', 0, 3, 'C', "length", {"S-distance"}},
                                            {"X-abs", 'N', 0, 4, 'C', "length", {"X-abs"}},
                                            {"Y-abs", 'N', 0, 5, 'C', "length", {"Y-abs"}},
                                            {"Z-abs", 'N', 0, 6, 'C', "height", {"Z-abs"}},
                                            {"X-diff", 'N', 0, 7, 'C', "length", {"X-diff"}},
                                            {"Y-diff", 'N', 0, 8, 'C', "length", {"Y-diff"}},
                                            {"Z-diff", 'N', 0, 9, 'C', "height", {"Z-diff"}},
                                        });
    // The pump's head curve with its efficiency and power columns.
    expect_columns(def->get_properties("PUMP1").at("QHE_table").get_table(),
                   {
                       {"Discharge", 'T', 0, 0, 'C', "discharge", {"Head"}},
                       {"Head", 'T', 1, 0, 'C', "height", {"Discharge"}},
                       {"Efficiency", 'N', 0, 1, 'C', "dimless", {"Efficiency"}},
                       {"Power", 'N', 0, 2, 'C', "power", {"Power"}},
                   });
}

TEST_F(sample_maps, action_table_and_table_inputs) {
    const auto map = def->get_properties("VALVE1");
    // Exactly 14 entries are expected. Of these, the action table is the one made from the related
    // input and not from a catalogue cell.
    EXPECT_EQ(map.size(), 14u);
    // The action table reports index -999 and spec code 'N', and its columns also carry index
    // -999. By contrast, Valve characteristic is a real common cell, at index 1.
    expect_properties(map, {{"Action table", kind::HIS, -999, 'N', 'T', "HIS", "time", "AT"},
                            {"Valve characteristic", kind::HIS, 1, 'C', 'T', "HIS", "dimless", "VCH"},
                            {"Valve opening", kind::HIS, 0, 'O', 'R', "HIS", "dimless", "OPN"},
                            {"Head 2", kind::GLOQ, 3, '0', 'G', "HEAD", "height", "H", 0, 1}});
    const torvo_table& action = map.at("Action table").get_table();
    // The related input names the operational input "Valve opening", and the same description
    // reappears as the table's second column.
    EXPECT_EQ(action.get_related_input(), "Valve opening");
    expect_columns(action, {{"Time", 'T', 0, -999, 'C', "time", {"Valve opening"}},
                            {"Valve opening", 'T', 1, -999, 'C', "dimless", {"Time"}}});
    expect_columns(map.at("Valve characteristic").get_table(),
                   {{"Opening", 'T', 0, 1, 'C', "dimless", {"Loss coefficient"}},
                    {"Loss coefficient", 'T', 1, 1, 'C', "dimless", {"Opening"}}});
    // A sort without a related input has no action table.
    EXPECT_FALSE(def->read_his_specs("OLDVLV1").count("Action table"));
}

TEST_F(sample_maps, composition_per_point_and_species) {
    const auto map = def->get_properties("TNK1_MS2");
    // The 28 entries are these three rows, 20 per-species composition rows, and five others that
    // are not checked field by field.
    EXPECT_EQ(map.size(), 28u);
    std::vector<expected> rows{{"Head 1", kind::GLOQ, 0, '0', 'G', "HEAD", "height", "H"},
                               {"Discharge 1", kind::GLOQ, 1, '0', 'G', "DISCH", "discharge", "Q"},
                               {"Tank level", kind::HOS, 22, '0', 'R', "HOS", "height", "LVL"}};
    // names is filled completely before any row takes c_str() from it. Growing the vector
    // afterwards could relocate the strings and leave the rows' pointers dangling.
    std::vector<std::string> names;
    for (int s = 1; s <= 20; ++s) names.push_back("Composition " + std::to_string(s) + " 1");
    for (int s = 1; s <= 20; ++s)
        rows.push_back({names[s - 1].c_str(), kind::GLOQ, s + 1, '0', 'G', "COMP", "dimless", "C", 0, 0, true, s});
    expect_properties(map, rows);
    // Not a pipe: no quantities without a point.
    EXPECT_FALSE(map.count("Composition 1"));
    EXPECT_FALSE(map.count("Head"));
    // Species is a one-column 'S' table with an empty unit at cell 2, and Initial concentration is
    // an 'N' column at cell 3.
    expect_columns(map.at("Species").get_table(), {{"Species name", 'S', 0, 2, 'C', "", {"Species name"}}});
    expect_columns(map.at("Initial concentration").get_table(),
                   {{"Concentration", 'N', 0, 3, 'C', "dimless", {"Concentration"}}});
}

TEST_F(sample_maps, control_classes) {
    const auto sensor = def->get_properties("SENSOR");
    EXPECT_EQ(descriptions(sensor), (std::set<std::string>{"Quantity", "Meas location", "Output channel",
                                                          "Measured value", "Max measured value"}));
    // Inputs and outputs keep separate counters. The CIS inputs run 0 and 1, while the channel,
    // COS and COV outputs share 0, 1 and 2. The last field restarts within each output kind, which
    // gives both Measured value and Max measured value 0.
    expect_properties(sensor, {{"Quantity", kind::CIS, 0, 'C', 'C', "CIS", "dimless", "QNT", 0},
                               {"Meas location", kind::CIS, 1, 'C', 'R', "CIS", "dimless", "LOC", 1},
                               {"Output channel", kind::GLOQ, 0, '0', 'R', "CHANNEL", "dimless", "OC"},
                               {"Measured value", kind::COS, 1, '0', 'R', "COS", "dimless", "MV", 0},
                               {"Max measured value", kind::COV, 2, '0', 'R', "COV", "dimless", "MVM", 0}});
    // Quantity is a 'C' input, yet it is expected to have an empty list and no spec status.
    EXPECT_TRUE(sensor.at("Quantity").get_list().empty());
    EXPECT_FALSE(sensor.at("Quantity").get_spec_status());

    const auto limit = def->get_properties("LIMSWTCH");
    // A class with several outputs gets numbered channel names only. The bare "Output channel"
    // that SENSOR has with its single channel is absent here.
    EXPECT_FALSE(limit.count("Output channel"));
    // The three channels take output indices 0 to 2, so Switch state follows at 3. Hysteresis is
    // the third CIS input, at 2.
    expect_properties(limit, {{"Output channel 1", kind::GLOQ, 0, '0', 'R', "CHANNEL", "dimless", "OC"},
                              {"Output channel 2", kind::GLOQ, 1, '0', 'R', "CHANNEL", "dimless", "OC"},
                              {"Output channel 3", kind::GLOQ, 2, '0', 'R', "CHANNEL", "dimless", "OC"},
                              {"Switch state", kind::COS, 3, '0', 'R', "COS", "dimless", "ST", 0},
                              {"Hysteresis", kind::CIS, 2, 'C', 'R', "CIS", "dimless", "HYS", 2}});

    // The control readers split one class into its input part and its output part. The union of
    // the two is what get_properties returns for the same key.
    EXPECT_EQ(def->read_ctrl_input_specs("PIDCTRL").at("Mode").get_list(), (strings{"Auto", "Manual"}));
    const auto timetab = def->read_ctrl_input_specs("TIMETAB");
    expect_columns(timetab.at("Action table").get_table(),
                   {{"Time", 'T', 0, 0, 'C', "time", {"Value"}}, {"Value", 'T', 1, 0, 'C', "dimless", {"Time"}}});
    EXPECT_EQ(descriptions(def->read_ctrl_output_specs("TIMETAB")),
              (std::set<std::string>{"Output channel", "Table value"}));
}

TEST_F(sample_maps, node_classes) {
    const auto map = def->get_properties("HNODE");
    EXPECT_EQ(descriptions(map),
              (std::set<std::string>{"Elevation", "Head", "Pressure", "Node discharge", "Max node head"}));
    // A node input reports spec code '0', not 'C' or 'O' as physical inputs do. The node's outputs
    // share one counter: Head 0, Pressure 1, then NOS 2 and NOV 3.
    expect_properties(map, {{"Elevation", kind::NIS, 0, '0', 'R', "NIS", "height", "Z"},
                            {"Head", kind::GLOQ, 0, '0', 'G', "HEAD", "height", "H"},
                            {"Pressure", kind::GLOQ, 1, '0', 'G', "PRESS", "pressure_abs", "P"},
                            {"Node discharge", kind::NOS, 2, '0', 'R', "NOS", "discharge", "QN", 0},
                            {"Max node head", kind::NOV, 3, '0', 'R', "NOV", "height", "HNM", 0}});
    // The view mask of 1 here differs from the 5 that the pipe's Length reports.
    EXPECT_EQ(map.at("Elevation").get_view_mask(), 1);
    // A node's composition is one quantity, without species.
    const auto z = def->get_properties("ZNODE");
    EXPECT_EQ(descriptions(z),
              (std::set<std::string>{"Elevation", "Head", "Salinity", "Composition", "Node discharge"}));
    // ZNODE's composition is a single entry at output index 2, after Head and Salinity, and has
    // species 0.
    expect_properties(z, {{"Composition", kind::GLOQ, 2, '0', 'G', "COMP", "dimless", "C"}});
}

TEST_F(sample_maps, results_are_copies) {
    // Each map is changed in a different way: one gets a scalar set, a filled table column and an
    // erased entry, another gets a scalar set, and the output map is cleared outright.
    auto first = def->get_properties("PIPE1");
    first.at("Length").set_scalar(12.5f);
    first.at("Profile").get_table().set_float_column("Height", {1.0f, 2.0f});
    first.erase("Head 1");
    auto his = def->read_his_specs("PIPE1");
    his.at("Length").set_scalar(3.0f);
    auto outputs = def->read_gen_output_specs("PIPE1");
    outputs.clear();

    // A fresh request still has all 32 entries, an unspecified Length, an empty Profile table and
    // 13 outputs. So none of the changes above reached whatever the definitions object answers
    // from.
    const auto again = def->get_properties("PIPE1");
    EXPECT_EQ(again.size(), 32u);
    EXPECT_FALSE(again.at("Length").get_spec_status());
    EXPECT_FALSE(again.at("Profile").get_table().has_data());
    EXPECT_FALSE(def->read_his_specs("PIPE1").at("Length").get_spec_status());
    EXPECT_EQ(def->read_gen_output_specs("PIPE1").size(), 13u);
}

TEST_F(sample_maps, unknown_keys) {
    // An unknown key fails with std::invalid_argument and this exact text. A known key asked for
    // through another kind's reader fails with pelmo_exception instead.
    EXPECT_EQ(failure<std::invalid_argument>([this] { def->get_properties("NOSUCH"); }),
              "NOSUCH does not exist in Zuzaveve");
    // The readers take their key's kind on trust: the group is missing.
    EXPECT_THROW(def->read_his_specs("HNODE"), pelmo_exception);
    EXPECT_THROW(def->read_ctrl_output_specs("PIPE1"), pelmo_exception);
    EXPECT_THROW(def->read_node_input_specs("SENSOR"), pelmo_exception);
}

// ---------------------------------------------------------------- variant databases

json small_catalogue() {
    // The catalogue is kept minimal. It has three global quantities; one two-column table type
    // whose second column has no unit; one number-column and one text-column type; sort S1 of kind
    // VALVE, with core H, rest Q and the one common input Alpha; C1, with one analog output and
    // the input Gain; and N1, with output H and input Elevation. Each test edits its own parsed
    // copy.
    return json::parse(R"({
      "global_quantities": [
        {"symbol": "H", "name": "Head", "postfix": "HEAD", "unit": "height"},
        {"symbol": "Q", "name": "Discharge", "postfix": "DISCH", "unit": "discharge"},
        {"symbol": "C", "name": "Composition", "postfix": "COMP", "unit": "dimless"}],
      "table_types": [{"key": "TT", "columns": [{"descr": "A", "unit": "time"}, {"descr": "B"}]}],
      "numcolumn_types": [{"key": "NC", "descr": "Number column", "unit": "length"}],
      "charcolumn_types": [{"key": "CC", "descr": "Text column"}],
      "physical_classes": [{"name": "CLS", "sorts": [
        {"key": "S1", "type_name": "Sort one", "comp_type": "VALVE", "core": ["H"], "rest": ["Q"],
         "his_common": [{"descr": "Alpha"}]}]}],
      "control_classes": [{"key": "C1", "type_name": "Control one", "outputs": ["analog"],
                           "cis": [{"descr": "Gain"}]}],
      "node_classes": [{"key": "N1", "type_name": "Node one", "output_quantities": "H",
                        "nis": [{"descr": "Elevation"}]}]
    })");
}

class variant_maps : public testing::Test {
protected:
    // The directory name includes the process id, so separate test processes do not share files.
    // SetUp creates the directory and TearDown deletes the whole tree after each test.
    fs::path dir = fs::temp_directory_path() / ("torvo_pmap_" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    // The catalogue file goes into dir, and the directory path is returned because torvo_def is
    // constructed from that directory.
    std::string write(const json& cat) {
        catalogue::write_definitions(cat, (dir / "ZuzavEve.dat").string());
        return dir.string();
    }
    // The returned reference lets edits reach cat itself. On a non-const json, operator[] creates
    // any key that is not yet there.
    json& sort(json& cat) { return cat["physical_classes"][0]["sorts"][0]; }
};

// Each input, calculation, control and node group repeats a description, and the HOS output
// "Alpha" reuses an input's description.
TEST_F(variant_maps, repeated_descriptions) {
    auto cat = small_catalogue();
    sort(cat)["his_common"] = json::parse(R"([{"descr": "Alpha"},
        {"descr": "Tab", "short": "T1", "letter": "T", "table": "TT"}])");
    sort(cat)["his_operational"] = json::parse(R"([{"descr": "Beta"},
        {"descr": "Tab", "short": "T2", "letter": "N", "table": "NC"}, {"descr": "Gamma"}])");
    sort(cat)["hcs"] = json::parse(R"([{"descr": "Calc", "short": "C1"}, {"descr": "Calc", "short": "C2"}])");
    sort(cat)["hos"] = json::parse(R"([{"descr": "Alpha", "short": "OUT"}, {"descr": "Speed"}])");
    cat["control_classes"][0]["cis"] = json::parse(R"([{"descr": "Gain", "short": "G1"},
        {"descr": "Gain", "short": "G2", "letter": "C", "toggles": ["x", "y", "z"], "default": 2}])");
    cat["node_classes"][0]["nis"] = json::parse(R"([{"descr": "Elevation", "short": "Z1"},
        {"descr": "Elevation", "short": "Z2", "unit": "height"}])");
    torvo_def def(write(cat));

    const auto map = def.get_properties("S1");
    // The first cell of a repeated input description stays and collects the
    // columns of every repetition.
    expect_properties(map, {{"Alpha", kind::HIS, 0, 'C', 'R', "HIS", "dimless", ""},
                            {"Tab", kind::HIS, 1, 'C', 'T', "HIS", "dimless", "T1"},
                            {"Beta", kind::HIS, 0, 'O', 'R', "HIS", "dimless", ""},
                            {"Gamma", kind::HIS, 2, 'O', 'R', "HIS", "dimless", ""},
                            {"Calc", kind::HCS, 1, '0', 'R', "HCS", "dimless", "C2"},
                            {"Speed", kind::HOS, 3, '0', 'R', "HOS", "dimless", "", 1}});
    // The operational Tab's 'N' column joins the common Tab's table with spec code 'O' and index
    // 1, which is its own operational cell. The unitless column B reads "dimless".
    expect_columns(map.at("Tab").get_table(), {{"A", 'T', 0, 1, 'C', "time", {"B"}},
                                               {"B", 'T', 1, 1, 'C', "dimless", {"A"}},
                                               {"Number column", 'N', 0, 1, 'O', "length", {"Number column"}}});
    // Control and node inputs: the last cell of a description wins.
    const auto cis = def.read_ctrl_input_specs("C1");
    // The kept Gain is the second cell: index 1, letter 'C', short name G2, and last field 1.
    expect_properties(cis, {{"Gain", kind::CIS, 1, 'C', 'C', "CIS", "dimless", "G2", 1}});
    EXPECT_EQ(cis.at("Gain").get_list(), (strings{"x", "y", "z"}));
    expect_properties(def.read_node_input_specs("N1"), {{"Elevation", kind::NIS, 1, '0', 'R', "NIS", "height", "Z2"}});
}

TEST_F(variant_maps, pipe_quantities_without_a_point_are_made_once) {
    auto cat = small_catalogue();
    // PIPE makes each quantity both per point and once without a point. Point 1 takes core H with
    // rest C, and point 2 takes core H with rest QC.
    sort(cat)["comp_type"] = "PIPE";
    sort(cat)["core"] = {"H", "H"};
    sort(cat)["rest"] = {"C", "QC"};
    torvo_def def(write(cat));
    const auto map = def.read_gen_output_specs("S1");
    // The 65 entries break down as 60 compositions, 20 for each of point 1, no point and point 2,
    // plus Head 1, Head, Head 2, Discharge 2 and Discharge.
    EXPECT_EQ(map.size(), 4u + 60u + 1u);
    // The layout is traced step by step. Point 1 gives Head 1 at 0, Head at 1, and per-species
    // compositions at 2 to 21. The point-less compositions fill 22 to 41. Point 2 adds Head 2 at
    // 42 and Discharge 2 at 43, then the first point-less Discharge at 44. That puts Composition s
    // 2 at 44 plus s, so species 7 lands at 51. Head and the point-less compositions are not made
    // a second time.
    expect_properties(map, {{"Head 1", kind::GLOQ, 0, '0', 'G', "HEAD", "height", "H"},
                            {"Head", kind::GLOQ, 1, '0', 'G', "HEAD", "height", "H", 0, 0, false},
                            {"Composition 1 1", kind::GLOQ, 2, '0', 'G', "COMP", "dimless", "C", 0, 0, true, 1},
                            {"Composition 20 1", kind::GLOQ, 21, '0', 'G', "COMP", "dimless", "C", 0, 0, true, 20},
                            {"Composition 1", kind::GLOQ, 22, '0', 'G', "COMP", "dimless", "C", 0, 0, false, 1},
                            {"Composition 20", kind::GLOQ, 41, '0', 'G', "COMP", "dimless", "C", 0, 0, false, 20},
                            {"Head 2", kind::GLOQ, 42, '0', 'G', "HEAD", "height", "H", 0, 1},
                            {"Discharge 2", kind::GLOQ, 43, '0', 'G', "DISCH", "discharge", "Q", 0, 1},
                            {"Discharge", kind::GLOQ, 44, '0', 'G', "DISCH", "discharge", "Q", 0, 0, false},
                            {"Composition 7 2", kind::GLOQ, 51, '0', 'G', "COMP", "dimless", "C", 0, 1, true, 7}});
}

TEST_F(variant_maps, unknown_quantity_symbols) {
    auto cat = small_catalogue();
    // H resolves at point 1 and X fails at point 2. Likewise H resolves for the node and Y fails.
    sort(cat)["core"] = {"H", "X"};
    cat["node_classes"][0]["output_quantities"] = "HY";
    torvo_def def(write(cat));
    // The first point was made before the second failed; nothing is kept.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(failure<std::out_of_range>([&] { def.get_properties("S1"); }),
                  "Cannot find X in global quantity list");
        // The output reader alone fails with the same exception type as the full map.
        EXPECT_THROW(def.read_gen_output_specs("S1"), std::out_of_range);
        EXPECT_EQ(failure<std::out_of_range>([&] { def.get_properties("N1"); }),
                  "Cannot find Y in node output quantity list");
    }
    // Input specifications never look up quantities, so S1's single input Alpha is still returned.
    EXPECT_EQ(def.read_his_specs("S1").size(), 1u);
}

TEST_F(variant_maps, output_channels) {
    auto cat = small_catalogue();
    auto& classes = cat["control_classes"];
    // C0 has no outputs at all. C3 has three listed outputs, and C17 and CNEG give only a channel
    // count.
    classes.push_back({{"key", "C0"}, {"type_name", "No outputs"}});
    classes.push_back({{"key", "C3"}, {"type_name", "Three"}, {"outputs", {"analog", "digital", "analog"}}});
    classes.push_back({{"key", "C17"}, {"type_name", "Too many"}, {"n_outputs", 17}});
    classes.push_back({{"key", "CNEG"}, {"type_name", "Negative"}, {"n_outputs", -2}});
    torvo_def def(write(cat));
    EXPECT_EQ(descriptions(def.read_ctrl_output_specs("C1")), std::set<std::string>{"Output channel"});
    EXPECT_TRUE(def.read_ctrl_output_specs("C0").empty());
    EXPECT_EQ(descriptions(def.read_ctrl_output_specs("C3")),
              (std::set<std::string>{"Output channel 1", "Output channel 2", "Output channel 3"}));
    // The same limits as the components built from these classes.
    EXPECT_EQ(failure<std::runtime_error>([&] { def.get_properties("C17"); }),
              "Class C17 gives number of output channels 17, outside 0 to 16");
    EXPECT_EQ(failure<std::runtime_error>([&] { def.read_ctrl_output_specs("CNEG"); }),
              "Class CNEG gives number of output channels -2, outside 0 to 16");
}

TEST_F(variant_maps, classes_without_input_specifications) {
    auto cat = small_catalogue();
    // Without his_common, the action table's related input and table type have no input group to
    // join. S1's map therefore holds only its two quantities.
    sort(cat).erase("his_common");
    sort(cat)["related_his"] = "Valve opening";
    sort(cat)["action_table"] = "TT";
    cat["control_classes"][0].erase("cis");
    cat["node_classes"][0].erase("nis");
    torvo_def def(write(cat));
    EXPECT_TRUE(def.read_his_specs("S1").empty());
    EXPECT_EQ(descriptions(def.get_properties("S1")), (std::set<std::string>{"Head 1", "Discharge 1"}));
    EXPECT_TRUE(def.read_ctrl_input_specs("C1").empty());
    EXPECT_EQ(descriptions(def.get_properties("C1")), std::set<std::string>{"Output channel"});
    EXPECT_TRUE(def.read_node_input_specs("N1").empty());
    EXPECT_EQ(descriptions(def.get_properties("N1")), std::set<std::string>{"Head"});
}

TEST_F(variant_maps, an_empty_related_input_gives_no_action_table) {
    auto cat = small_catalogue();
    sort(cat)["related_his"] = "";
    sort(cat)["action_table"] = "TT";
    torvo_def def(write(cat));
    // An empty related-input string counts as none, even though an action table type is set.
    EXPECT_EQ(descriptions(def.read_his_specs("S1")), std::set<std::string>{"Alpha"});
}

// Each build fails after it has made properties; a second request fails the
// same way instead of answering with what the first one left.
TEST_F(variant_maps, maps_that_fail_part_way_are_not_kept) {
    // sort_key, when set, becomes the action table type, with Alpha as the related input. message
    // is the exact expected text. When message is empty, the text must instead contain both "S1"
    // and value.
    struct bad_case {
        const char* name;
        json spec;
        const char* sort_key;
        const char* value;
        std::string message;
    };
    const std::vector<bad_case> cases{
        {"no table letter", {{"descr", "Bad"}, {"letter", "X"}}, nullptr, "", "Bad is not a table"},
        {"no letter at all", {{"descr", "Blank"}, {"letter", ""}}, nullptr, "", "Blank is not a table"},
        {"too many toggles", {{"descr", "Choice"}, {"letter", "C"}, {"n_toggles", 11}}, nullptr, "11", ""},
        {"negative toggles", {{"descr", "Choice"}, {"letter", "C"}, {"n_toggles", -1}}, nullptr, "-1", ""},
        {"unknown table type", {{"descr", "Tab"}, {"letter", "N"}, {"table", "NOPE"}}, nullptr, "NOPE", ""},
        {"unknown action table type", {{"descr", "Fine"}}, "NOPE", "NOPE", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh catalogue and a fresh definitions object, so one case's
        // failure cannot leak into the next.
        auto cat = small_catalogue();
        // The bad spec is appended after Alpha, so Alpha is already made when the build fails.
        sort(cat)["his_common"].push_back(c.spec);
        if (c.sort_key) {
            sort(cat)["related_his"] = "Alpha";
            sort(cat)["action_table"] = c.sort_key;
        }
        torvo_def def(write(cat));
        // The second attempt must fail exactly as the first did, and so must the input reader,
        // because no part-built map may be answered.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::string text = failure<std::runtime_error>([&] { def.get_properties("S1"); });
            if (!c.message.empty()) {
                EXPECT_EQ(text, c.message);
            } else {
                EXPECT_NE(text.find("S1"), std::string::npos) << text;
                EXPECT_NE(text.find(c.value), std::string::npos) << text;
            }
            EXPECT_THROW(def.read_his_specs("S1"), std::runtime_error);
        }
    }
}

TEST_F(variant_maps, more_points_than_a_record_holds) {
    auto cat = small_catalogue();
    // Five points exceed the accepted range of 0 to 4. The output reader and the full map both
    // reject the sort.
    sort(cat)["points"] = 5;
    torvo_def def(write(cat));
    EXPECT_EQ(failure<std::runtime_error>([&] { def.read_gen_output_specs("S1"); }),
              "Class S1 gives number of connection points 5, outside 0 to 4");
    EXPECT_THROW(def.get_properties("S1"), std::runtime_error);
}

// The template of a class whose record the component refuses is not kept
// either; the class's property map itself is fine.
TEST_F(variant_maps, a_template_that_fails_is_not_kept) {
    auto cat = small_catalogue();
    // C1's map does not depend on n_inputs. Only building its component template checks it,
    // against the range 0 to 16.
    cat["control_classes"][0]["n_inputs"] = 17;
    torvo_def def(write(cat));
    EXPECT_EQ(descriptions(def.get_properties("C1")), (std::set<std::string>{"Gain", "Output channel"}));
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(failure<std::runtime_error>([&] { def.get_component_template("C1"); }),
                  "Class C1 gives number of input channels 17, outside 0 to 16");
    // A failing template for one key leaves other keys buildable.
    EXPECT_EQ(def.get_component_template("S1").get_class_sort_key(), "S1");
}

}  // namespace
