// The unit system of a case: reading it, switching it, changing one unit and
// writing it back.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_builder.h"
#include "model_test_access.h"
#include "thrown_message.h"
#include "torvo_def.h"
#include "torvo_model.h"

using inner = torvo_model_test_access;

namespace {

// The installation directory holding the unit definitions the model and torvo_def read.
const std::string bin = TORVO_TEST_BIN_DIR;

// Flattens the model's (dimension, unit) pairs into a map so they can be compared with a whole
// unit system. If a dimension appeared twice, the later unit would win.
std::map<std::string, std::string> case_units(const torvo_model& m) {
    std::map<std::string, std::string> units;
    for (const auto& pair : m.get_case_units()) units[pair.at(0)] = pair.at(1);
    return units;
}

// The named group's unit system as the definitions give it, converted to the same map type as
// case_units.
std::map<std::string, std::string> system_of(torvo_model& m, const std::string& group) {
    const auto units = inner::definitions(m).get_unit_system(group);
    return {units.begin(), units.end()};
}

}  // namespace

class model_stored_system : public testing::TestWithParam<std::string> {};

// Stores only the Unit_group text and checks that the model adopts that group's full unit system
// on opening.
TEST_P(model_stored_system, a_case_opens_in_its_stored_system) {
    scratch_dir dir;
    case_builder b(dir.path("u.tvi"));
    b.set_text("CASE_INFORMATION", "Unit_group", GetParam());
    torvo_model m(b.finish(), bin, false);
    EXPECT_EQ(case_units(m), system_of(m, GetParam()));
    // Globals take their factors from the system the case was read in.
    const float expected = system_of(m, GetParam()).at("acceleration") == "ft/s2" ? 3.28084f : 1.0f;
    EXPECT_FLOAT_EQ(m.get_property("Gravitational acceleration").get_unit_factor(), expected);
}

INSTANTIATE_TEST_SUITE_P(systems, model_stored_system,
                         testing::Values("UNIT_GROUP_SI", "UNIT_GROUP_UK", "UNIT_GROUP_US", "UNIT_GROUP_TV"));

// Switching changes the factors of properties of components and nodes. Global properties such as
// gravitational acceleration keep factor 1 whatever system is switched to, unlike when a case is
// opened in a stored system.
TEST(model_units, switching_sets_the_factors_of_item_properties_only) {
    scratch_dir dir;
    torvo_model m(case_builder(dir.path("s.tvi")).finish(), bin, false);
    // A pipe component and a height node are added directly so their property factors can be
    // watched across the switches.
    torvo_component& pipe = inner::add_component(m, "PIPE1", 1, "1");
    torvo_node& node = inner::add_node(m, "HNODE", 2, "2");
    torvo_property& length = pipe.get_property("Length");
    torvo_property& elevation = node.get_property("Elevation");
    ASSERT_EQ(length.get_unit_dim(), "length");

    struct step {
        void (torvo_model::*call)();
        std::string group;
        float length, elevation;
    };
    // Each step calls a switch member through a pointer, then checks the group name and both
    // factors. Under the definitions' user system length takes a factor of 1000 while elevation
    // stays at 1, so the two properties do not follow one unit there.
    for (const auto& s : {step{&torvo_model::switch_to_unit_UK, "UNIT_GROUP_UK", 3.28084f, 3.28084f},
                          step{&torvo_model::switch_to_unit_Torvo, "UNIT_GROUP_TV", 1.0f, 1.0f},
                          step{&torvo_model::switch_to_unit_US, "UNIT_GROUP_US", 3.28084f, 3.28084f},
                          step{&torvo_model::switch_to_unit_user, "UNIT_GROUP_USER", 1000.0f, 1.0f},
                          step{&torvo_model::switch_to_unit_SI, "UNIT_GROUP_SI", 1.0f, 1.0f}}) {
        (m.*s.call)();
        EXPECT_EQ(inner::unit_group(m), s.group);
        EXPECT_FLOAT_EQ(length.get_unit_factor(), s.length) << s.group;
        EXPECT_FLOAT_EQ(elevation.get_unit_factor(), s.elevation) << s.group;
        EXPECT_FLOAT_EQ(m.get_property("Gravitational acceleration").get_unit_factor(), 1.0f) << s.group;
    }

    // Changing one unit while in SI puts the model in the user group. Its system becomes SI with
    // only length replaced, as the expected map built below shows.
    m.set_unit("length", "mm");
    EXPECT_FLOAT_EQ(length.get_unit_factor(), 1000.0f);
    EXPECT_EQ(inner::unit_group(m), "UNIT_GROUP_USER");
    auto expected = system_of(m, "UNIT_GROUP_SI");
    expected["length"] = "mm";
    EXPECT_EQ(case_units(m), expected);
    EXPECT_EQ(m.get_current_dim("length"), "mm");
}

// A property whose dimension was cleared keeps factor 1 on a switch to UK. A same-named property
// of another pipe of the same sort still gets the UK length factor.
TEST(model_units, a_property_with_a_dimension_of_its_own_takes_its_own_factor) {
    scratch_dir dir;
    torvo_model m(case_builder(dir.path("d.tvi")).finish(), bin, false);
    torvo_component& plain = inner::add_component(m, "PIPE1", 1, "1");
    torvo_component& own = inner::add_component(m, "PIPE1", 3, "3");
    // A length past the first of the pipe's properties: the pipes of a sort
    // are told apart by their first.
    std::string described;
    bool first = true;
    // Picks the last length property that is not the pipe's first. The first is skipped because
    // the comment above ties it to telling pipes of a sort apart.
    for (const auto& [description, property] : own) {
        if (!first && property.get_unit_dim() == "length") described = description;
        first = false;
    }
    ASSERT_FALSE(described.empty());
    // Only the second pipe's property is changed. The first pipe, plain, keeps its length
    // dimension for comparison.
    own.get_property(described).set_unit_dim("");
    m.switch_to_unit_UK();
    EXPECT_FLOAT_EQ(plain.get_property(described).get_unit_factor(), 3.28084f) << described;
    EXPECT_FLOAT_EQ(own.get_property(described).get_unit_factor(), 1.0f) << described;
}

struct user_case {
    // A pair holding an empty unit name is still written, to test how blank entries are read.
    std::vector<std::pair<std::string, std::string>> pairs;  // unit name, dimension, from entry 1
    std::map<std::string, std::string> units;                // empty: the definitions' user system
    // Lets gtest print a parameter as its pairs, so a failing instance shows which stored entries
    // it had.
    friend void PrintTo(const user_case& c, std::ostream* os) {
        for (const auto& [unit, dimension] : c.pairs) *os << "[" << unit << "|" << dimension << "]";
    }
};

class model_user_system : public testing::TestWithParam<user_case> {};

TEST_P(model_user_system, comes_from_the_stored_pairs) {
    scratch_dir dir;
    case_builder b(dir.path("u.tvi"));
    b.set_text("CASE_INFORMATION", "Unit_group", "UNIT_GROUP_USER");
    int entry = 1;
    // Names and dimensions go into the same entry number, starting at 1, which is what pairs them
    // when the case is read.
    for (const auto& [unit, dimension] : GetParam().pairs) {
        b.set_text("CASE_INFORMATION", "User_unit_descr", unit, entry);
        b.set_text("CASE_INFORMATION", "User_unit_dims", dimension, entry++);
    }
    torvo_model m(b.finish(), bin, false);
    // An empty units map in the case means the expected result is the definitions' own user
    // system.
    const auto expected = GetParam().units.empty() ? system_of(m, "UNIT_GROUP_USER") : GetParam().units;
    EXPECT_EQ(case_units(m), expected);
}

// The instances cover four cases. No pairs, or a blank first entry, give the definitions' user
// system, even with km at entry 2. A single mm pair gives exactly {length: mm}. A blank in a later
// entry is skipped and the entry after it still read, so {length: mm, time: min} results.
INSTANTIATE_TEST_SUITE_P(
    pairs, model_user_system,
    testing::Values(user_case{{}, {}}, user_case{{{"", "length"}, {"km", "length"}}, {}},
                    user_case{{{"mm", "length"}}, {{"length", "mm"}}},
                    user_case{{{"mm", "length"}, {"", "time"}, {"min", "time"}}, {{"length", "mm"}, {"time", "min"}}}));

TEST(model_units, unknown_dimensions_and_units_are_refused_and_change_nothing) {
    scratch_dir dir;
    case_builder b(dir.path("r.tvi"));
    // set_text returns the builder, so calls can be chained.
    b.set_text("CASE_INFORMATION", "Unit_group", "UNIT_GROUP_USER").set_text("CASE_INFORMATION", "User_unit_descr",
                                                                             "mm");
    b.set_text("CASE_INFORMATION", "User_unit_dims", "length");
    torvo_model m(b.finish(), bin, false);
    const auto before = case_units(m);

    // Every refusal throws invalid_argument naming what was unknown. The unit system is compared
    // afterwards to show nothing changed.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.set_unit("furlongs", "x"); }), "furlongs does not exist");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.set_unit("length", "furlong"); }),
              "furlong does not exist for length");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.get_current_dim("furlongs"); }), "furlongs does not exist");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.get_possible_dimensions("furlongs"); }),
              "furlongs does not exist");
    // Known to the unit table, named by no unit of the system.
    EXPECT_EQ(m.get_current_dim("time"), "");
    EXPECT_EQ(case_units(m), before);

    // The units allowed for length are compared as a set, so their order does not matter.
    const auto possible = m.get_possible_dimensions("length");
    EXPECT_EQ(std::set<std::string>(possible.begin(), possible.end()),
              (std::set<std::string>{"m", "km", "mm", "ft", "in"}));
}

// Writing the group always happens. The pair slots are rewritten only when the group is user, so
// the stored km pair survives a UK save.
TEST(model_units, saving_writes_the_group_and_only_a_user_system_writes_its_pairs) {
    scratch_dir dir;
    case_builder b(dir.path("w.tvi"));
    b.set_text("CASE_INFORMATION", "User_unit_descr", "km").set_text("CASE_INFORMATION", "User_unit_dims", "length");
    torvo_model m(b.finish(), bin, false);

    m.switch_to_unit_UK();
    inner::save_unit_system(m);
    // Text slots are read back with a count and width: one slot of 16 for the group, 100 slots of
    // 16 for unit names and 12 for dimensions.
    EXPECT_EQ(inner::stored_texts(m, "Unit_group", 1, 16)[0], "UNIT_GROUP_UK");
    EXPECT_EQ(inner::stored_texts(m, "User_unit_descr", 100, 16)[0], "km");

    m.set_unit("length", "mm");
    inner::save_unit_system(m);
    EXPECT_EQ(inner::stored_texts(m, "Unit_group", 1, 16)[0], "UNIT_GROUP_USER");
    // After a user-system save, the non-empty name slots paired with their dimension slots must
    // equal the model's current units.
    const auto names = inner::stored_texts(m, "User_unit_descr", 100, 16);
    const auto dimensions = inner::stored_texts(m, "User_unit_dims", 100, 12);
    std::map<std::string, std::string> stored;
    for (std::size_t i = 0; i < 100; ++i)
        if (!names[i].empty()) stored[dimensions[i]] = names[i];
    EXPECT_EQ(stored, case_units(m));

    // More units than the case has room for: refused before anything is written.
    m.switch_to_unit_UK();
    inner::save_unit_system(m);
    auto& units = inner::current_units(m);
    // Adds dummy dimensions until there are 101 units, one more than the 100 slots.
    for (int i = 0; units.size() <= 100; ++i) units["dimension " + std::to_string(i)] = "u";
    // Forces the user group so that the save tries to write the pairs.
    inner::unit_group(m) = "UNIT_GROUP_USER";
    EXPECT_THROW(inner::save_unit_system(m), std::runtime_error);
    // Both the group slot and the pair slots still hold what the earlier UK save left. The size
    // check therefore runs before any write.
    EXPECT_EQ(inner::stored_texts(m, "Unit_group", 1, 16)[0], "UNIT_GROUP_UK");
    EXPECT_EQ(inner::stored_texts(m, "User_unit_descr", 100, 16), names);
}

// Every factor of the installation's units against the unit's exact size in
// the base unit: a caller that multiplies by the factor gets the value in
// that unit to float precision.
TEST(model_units, the_installation_factors_are_the_exact_ones) {
    // Exact definitions of the units in SI. A pound-force is a pound times standard gravity, a
    // Rankine degree is 5/9 kelvin, and a horsepower is 550 foot-pounds-force per second.
    constexpr double foot = 0.3048, inch = 0.0254, pound = 0.45359237, us_gallon = 3.785411784e-3,
                     uk_gallon = 4.54609e-3, pound_force = pound * 9.80665, btu = 1055.05585262,
                     rankine = 5.0 / 9.0, horsepower = 550.0 * foot * pound_force, pi = 3.14159265358979;
    // The size of one unit in the base unit of its dimension.
    const struct {
        const char* dimension;
        const char* unit;
        double size;
    } units[] = {
        {"acceleration", "ft/s2", foot},
        {"pressure_abs", "kPa", 1e3},
        {"pressure_abs", "bar", 1e5},
        {"pressure_abs", "psi", pound_force / (inch * inch)},
        {"temperature", "F", rankine},
        {"time", "min", 60.0},
        {"time", "h", 3600.0},
        {"dimless", "%", 0.01},
        {"height", "ft", foot},
        {"length", "km", 1e3},
        {"length", "mm", 1e-3},
        {"length", "ft", foot},
        {"length", "in", inch},
        {"discharge", "m3/h", 1.0 / 3600.0},
        {"discharge", "l/s", 1e-3},
        {"discharge", "gpm", us_gallon / 60.0},
        {"discharge", "UK gpm", uk_gallon / 60.0},
        {"density", "lb/ft3", pound / (foot * foot * foot)},
        {"stress", "MPa", 1e6},
        {"stress", "psi", pound_force / (inch * inch)},
        {"viscosity", "cSt", 1e-6},
        {"viscosity", "ft2/s", foot * foot},
        {"specifc_heat", "kJ/kg K", 1e3},
        {"specifc_heat", "BTU/lb F", btu / (pound * rankine)},
        {"pipe th.cond", "BTU/h ft F", btu / (3600.0 * foot * rankine)},
        {"velocity", "ft/s", foot},
        {"power", "kW", 1e3},
        {"power", "hp", horsepower},
        {"area", "ft2", foot * foot},
        // The base of rotational speed is the rpm.
        {"rot_speed", "rad/s", 60.0 / (2.0 * pi)},
        {"volume", "ft3", foot * foot * foot},
        {"volume", "UK gal", uk_gallon},
        {"volume", "US gal", us_gallon},
    };
    // Each factor must be 1 / size, within gtest's float tolerance of 4 units in the last place.
    // For example ft is 1 / 0.3048 = 3.28084, and rad/s against the rpm base is 2 * pi / 60 =
    // 0.104720.
    torvo_def def(bin);
    const auto table = def.get_unit_table();
    for (const auto& u : units)
        EXPECT_FLOAT_EQ(table.at(u.dimension).at(u.unit), static_cast<float>(1.0 / u.size))
            << u.dimension << " " << u.unit;
}
