// Properties of one sort share what the sort defines; a change through one
// item must never show in another item, a copy or the sort's template.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "items_network_fixture.h"

namespace {

using strings = std::vector<std::string>;

// A choice property with two entries, whose description, list, unit and other fields
// SharedFieldSetter changes through one copy at a time.
torvo_property make_choice() {
    torvo_property p(3, "Shape", 'C', 'C', "HIS", "length", torvo_property_types::HIS, "S", 0, 0, 0, "NoDependency",
                     0, 'I', 1);
    p.set_list({"round", "square"});
    return p;
}

// One row of SharedFieldSetter: a name that labels the test, a change made through one property,
// and a reader that renders the changed field as text so that every field is compared the same
// way.
struct shared_setter {
    const char* name;
    std::function<void(torvo_property&)> change;
    std::function<std::string(const torvo_property&)> read;
};

class SharedFieldSetter : public testing::TestWithParam<shared_setter> {};

TEST_P(SharedFieldSetter, ChangesOnlyTheCopyItIsCalledOn) {
    const shared_setter& s = GetParam();
    const torvo_property source = make_choice();
    // Both copy construction and assignment into a default-constructed property are checked.
    torvo_property copy = source;
    torvo_property assigned;
    assigned = source;
    const std::string before = s.read(source);
    s.change(copy);
    // The changed copy must differ, or the row would test nothing, while the source and the
    // assigned property keep the old value.
    EXPECT_NE(s.read(copy), before);
    EXPECT_EQ(s.read(source), before);
    EXPECT_EQ(s.read(assigned), before);
    // A change made through the assigned property must not reach the source either.
    s.change(assigned);
    EXPECT_EQ(s.read(source), before);
}

// The last argument names each instance after its row, so a failure reads as
// Cases/SharedFieldSetter.ChangesOnlyTheCopyItIsCalledOn/list.
INSTANTIATE_TEST_SUITE_P(
    Cases, SharedFieldSetter,
    testing::Values(
        shared_setter{"description", [](torvo_property& p) { p.set_description("Other"); },
                      [](const torvo_property& p) { return p.get_description(); }},
        shared_setter{"list", [](torvo_property& p) { p.set_list({"oval"}); },
                      [](const torvo_property& p) { return p.get_list().front(); }},
        shared_setter{"unit", [](torvo_property& p) { p.set_unit_dim("mass"); },
                      [](const torvo_property& p) { return p.get_unit_dim(); }},
        shared_setter{"postfix", [](torvo_property& p) { p.set_tvo_postfix("NOS"); },
                      [](const torvo_property& p) { return p.get_tvo_postfix(); }},
        shared_setter{"type",
                      [](torvo_property& p) {
                          // The type moves only when settype reads the new postfix, so both calls
                          // are needed for the type to differ.
                          p.set_tvo_postfix("NOS");
                          p.settype();
                      },
                      [](const torvo_property& p) { return std::to_string(static_cast<int>(p.get_property_type())); }},
        shared_setter{"index", [](torvo_property& p) { p.set_index(9); },
                      [](const torvo_property& p) { return std::to_string(p.get_index()); }},
        shared_setter{"letter", [](torvo_property& p) { p.set_property_spec_inp_fld('T'); },
                      [](const torvo_property& p) { return std::string(1, p.get_property_spec_inp_fld()); }},
        shared_setter{"output_place", [](torvo_property& p) { p.set_hos_index(7); },
                      [](const torvo_property& p) { return std::to_string(p.get_hos_index()); }},
        shared_setter{"species", [](torvo_property& p) { p.set_species_number(2); },
                      [](const torvo_property& p) { return std::to_string(p.get_species_number()); }},
        shared_setter{"point", [](torvo_property& p) { p.set_connection_point(1); },
                      [](const torvo_property& p) { return std::to_string(p.get_connection_point()); }},
        shared_setter{"point_quantity", [](torvo_property& p) { p.set_con_point_quant(false); },
                      [](const torvo_property& p) { return std::to_string(p.is_con_point_quant()); }}),
    [](const testing::TestParamInfo<shared_setter>& info) { return std::string(info.param.name); });

TEST(ItemsSharing, ALetterTurnedToATableGivesThatPropertyATable) {
    const torvo_property source = make_choice();
    torvo_property copy = source;
    // Turning the letter into 'T' gives only the copy a table, while the source, still a choice,
    // refuses get_table.
    copy.set_property_spec_inp_fld('T');
    EXPECT_NO_THROW(copy.get_table());
    EXPECT_THROW(source.get_table(), std::runtime_error);
}

TEST(ItemsSharing, TwoComponentsOfOneSortChangeApart) {
    torvo_component first = make_component("PIPE1", "1", 1);
    torvo_component second = make_component("PIPE1", "2", 2);
    // The sort's template, whose properties must stay as defined whatever is done to its
    // components.
    const torvo_component& sort = sample_definitions().get_component_template("PIPE1");
    const std::string shape = "Profile";

    first.get_property("Length").set_scalar(12.0f);
    first.get_property("Length").set_description("Changed");
    second.get_property("Length").set_scalar(7.0f);
    // Setting keys on first's profile table must not show as a change in second's.
    first.get_property(shape).get_table().set_keys("T0000001");

    EXPECT_EQ(first.get_property("Length").get_description(), "Changed");
    EXPECT_EQ(second.get_property("Length").get_description(), "Length");
    EXPECT_EQ(second.get_property("Length").get_scalar_float(), 7.0f);
    EXPECT_EQ(first.get_property("Length").get_scalar_float(), 12.0f);
    // This fails only when second's table is marked modified while first's, the one that was
    // changed, is not.
    EXPECT_FALSE(second.get_property(shape).get_table().is_modified() &&
                 !first.get_property(shape).get_table().is_modified());
    // Every property of the template still sits under its own description and is not marked
    // modified.
    for (const auto& [description, p] : sort) {
        EXPECT_EQ(p.get_description(), description);
        EXPECT_FALSE(p.is_modified()) << description;
    }
}

TEST(ItemsSharing, ACopiedComponentKeepsItsOwnValuesAndTables) {
    torvo_component original = make_component("PIPE1", "1", 1);
    // A component copy must hold properties and tables of its own.
    torvo_component copy = original;
    copy.get_property("Length").set_scalar(3.0f);
    copy.get_property("Length").set_unit_dim("mass");
    torvo_table& table = copy.get_property("Profile").get_table();
    const std::string column = table.get_descriptions().front();
    table.set_float_column(column, {1.0f, 2.0f});

    EXPECT_EQ(original.get_property("Length").get_unit_dim(), "length");
    EXPECT_FALSE(original.get_property("Length").is_modified());
    EXPECT_TRUE(original.get_property("Profile").get_table().get_float_column(column).empty());
    // The two profile tables are distinct objects, not one table reached twice.
    EXPECT_NE(&original.get_property("Profile").get_table(), &table);
}

TEST(ItemsSharing, AnAssignedPropertyKeepsItsTableObject) {
    torvo_component target = make_component("PIPE1", "1", 1);
    const torvo_component source = make_component("PIPE1", "2", 2);
    torvo_property& kept = target.get_property("Profile");
    const torvo_table* table = &kept.get_table();
    // The watch shows whether the table object is destroyed by the assignment below.
    const auto watch = table->watch_lifetime();
    kept = source.find("Profile")->second;
    // After assignment the property's table is at the same address and still alive, so a reference
    // taken before it keeps reaching a living table.
    EXPECT_EQ(&kept.get_table(), table);
    EXPECT_FALSE(watch.expired());
}

TEST(ItemsSharing, AWatchedPropertyExpiresOnlyWhenItGoes) {
    torvo_component target = make_component("PIPE1", "1", 1);
    torvo_component source = make_component("PIPE1", "2", 2);
    source.get_property("Length").set_scalar(5.0f);
    // watched lives on the heap so that reset can destroy it at a chosen point.
    auto watched = std::make_unique<torvo_property>(target.get_property("Length"));
    const auto watch = watched->watch_lifetime();
    // A copy is an object of its own, watched apart.
    auto copy = std::make_unique<torvo_property>(*watched);
    const auto copy_watch = copy->watch_lifetime();
    // Destroying the copy expires only the copy's watch.
    copy.reset();
    EXPECT_TRUE(copy_watch.expired());
    EXPECT_FALSE(watch.expired());
    // Values assigned over it, from a property nobody watches, with no table
    // or text of its own: it lives on at its address.
    const torvo_property& plain = source.find("Length")->second;
    *watched = plain;
    EXPECT_FALSE(watch.expired());
    // The assigned value shows through the same object.
    EXPECT_EQ(watched->get_scalar_float(), 5.0f);
    watched.reset();
    // Only destroying the object itself expires its watch.
    EXPECT_TRUE(watch.expired());
}

TEST(ItemsSharing, ACopiedTableGainsColumnsAndKeysApart) {
    torvo_table original("Curve");
    original.add_column("Flow", "m3/s", "N0000001", 'N', 1, 0, "", 'O');
    original.add_column("Head", "m", "N0000002", 'N', 2, 1, "", 'O');
    torvo_table copy = original;
    torvo_table assigned("Other");
    // assigned is built under another name and then assigned, so both ways of copying a table are
    // checked.
    assigned = original;

    // Each change goes to one table only: a new column on copy, a new key on copy and new data on
    // assigned.
    copy.add_column("Power", "W", "N0000003", 'N', 3, 2, "", 'O');
    copy.set_key("Flow", "N0000009");
    assigned.set_float_column("Head", {1.0f});

    EXPECT_EQ(original.get_descriptions(), (strings{"Flow", "Head"}));
    EXPECT_EQ(assigned.get_descriptions(), (strings{"Flow", "Head"}));
    EXPECT_EQ(copy.get_descriptions(), (strings{"Flow", "Head", "Power"}));
    EXPECT_FALSE(original.has_description("Power"));
    // A column the original never had is unknown to it, and get_unit refuses with
    // std::invalid_argument.
    EXPECT_THROW(original.get_unit("Power"), std::invalid_argument);
    EXPECT_EQ(copy.get_unit("Power"), "W");
    EXPECT_EQ(original.get_key("Flow"), "N0000001");
    EXPECT_EQ(copy.get_key("Flow"), "N0000009");
    EXPECT_TRUE(original.get_float_column("Head").empty());
    // Data set on assigned reaches neither the original nor the plain copy.
    EXPECT_TRUE(copy.get_float_column("Head").empty());
}

TEST(ItemsSharing, APointerIntoATableReachesOnlyThatTable) {
    torvo_table original("Curve");
    original.add_column("Flow", "m3/s", "N0000001", 'N', 1, 0, "", 'O');
    original.set_float_column("Flow", {1.0f, 2.0f});
    // The pointer is taken before any copy is made, and writes through it must reach only the
    // original.
    float* values = original.get_float_column_pnt("Flow");
    const torvo_table copy = original;
    torvo_table assigned("Other");
    assigned = original;
    values[0] = 9.0f;
    EXPECT_EQ(original.get_float_column("Flow"), (std::vector<float>{9.0f, 2.0f}));
    EXPECT_EQ(copy.get_float_column("Flow"), (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(assigned.get_float_column("Flow"), (std::vector<float>{1.0f, 2.0f}));

    // get_table_data hands out a writable column of assigned; a copy made after that must not see
    // later writes through it.
    torvo_table_data* data = assigned.get_table_data("Flow");
    const torvo_table again = assigned;
    data->float_data[1] = 7.0f;
    EXPECT_EQ(again.get_float_column("Flow"), (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(assigned.get_float_column("Flow"), (std::vector<float>{1.0f, 7.0f}));
}

// Every pipe's profile is evened out before each calculation: one at its
// rows keeps sharing its columns with its copies.
TEST(ItemsSharing, ATableEvenedOutAtItsRowsStaysShared) {
    torvo_property mode(1, "Geometry input", 'C', 'C', "HIS", "", torvo_property_types::HIS, "", 0, 0, 0,
                        "NoDependency", 0, 'I', 1);
    mode.set_list({"Length", "l-h"});
    // The choice set to its second entry, "l-h", becomes the related property of the profile
    // table.
    mode.set_scalar(2.0f);
    torvo_table original("Profile");
    int index = 0;
    for (const char* name : {"X-distance", "Height", "S-distance"})
        original.add_column(name, "m", "", 'N', ++index, 0, name, 'C');
    original.set_related_property(&mode);
    original.set_float_data({{0.0f, 5.0f}, {1.0f, 2.0f}, {0.0f, 6.0f}});
    const torvo_table copy = original;
    original.resize_to_entered_rows();
    original.resize_table_to_max_column_size();
    // After both resizes each column slot of the original still holds the same data object as the
    // copy's, so the resizes left the two-row columns shared.
    for (std::size_t slot = 0; slot < 3; ++slot)
        EXPECT_EQ(&original.column_data_at(slot), &copy.column_data_at(slot)) << slot;

    // Rows to add part them; the copy keeps its values.
    original.set_float_column("Height", {1.0f, 2.0f, 3.0f});
    original.resize_to_entered_rows();
    // After Height grows to three rows, S-distance is padded to three with 0 while X-distance
    // keeps its two rows.
    EXPECT_EQ(original.get_float_column("S-distance"), (std::vector<float>{0.0f, 6.0f, 0.0f}));
    EXPECT_EQ(original.get_float_column("X-distance"), (std::vector<float>{0.0f, 5.0f}));
    // The copy keeps its two-row columns.
    EXPECT_EQ(copy.get_float_column("S-distance"), (std::vector<float>{0.0f, 6.0f}));
    EXPECT_EQ(copy.get_float_column("Height"), (std::vector<float>{1.0f, 2.0f}));
}

TEST(ItemsSharing, TablesKeyedAlikeShareOnlyWhileAlike) {
    torvo_table source("Curve");
    source.add_column("Flow", "m3/s", "", 'N', 1, 0, "", 'O');
    source.add_column("Head", "m", "", 'N', 2, 1, "", 'O');
    // Four copies of one table without keys, each given keys in turn.
    torvo_table first = source;
    torvo_table second = source;
    torvo_table third = source;
    torvo_table fourth = source;
    const strings keys{"N0000001", "N0000002"};

    // The first table's columns are its own alone, so they change in place.
    first.set_column_keys(keys);
    first.set_float_column("Flow", {1.0f});
    second.set_column_keys(keys);
    // second, given the same keys later, does not pick up first's data.
    EXPECT_TRUE(second.get_float_column("Flow").empty());

    third.set_column_keys(keys);
    // Changing one key on third must leave second's key and data alone, and source never got keys.
    third.set_key("Flow", "N0000009");
    third.set_float_column("Head", {3.0f});
    EXPECT_EQ(second.get_key("Flow"), "N0000001");
    EXPECT_TRUE(second.get_float_column("Head").empty());
    EXPECT_EQ(third.get_key("Flow"), "N0000009");
    EXPECT_EQ(source.get_key("Flow"), "");

    // A table that handed out a pointer shares with no later table.
    torvo_table_data* head = second.get_table_data("Head");
    fourth.set_column_keys(keys);
    head->float_data = {5.0f};
    // fourth, keyed like second, does not see the write made through second's pointer and still
    // gets its own keys.
    EXPECT_TRUE(fourth.get_float_column("Head").empty());
    EXPECT_EQ(fourth.get_key("Head"), "N0000002");
    // Two columns need two keys, so a single key is refused with std::invalid_argument.
    EXPECT_THROW(fourth.set_column_keys({"N0000001"}), std::invalid_argument);
}

TEST(ItemsSharing, APropertyAddedToOneItemStaysOutOfTheOthers) {
    // Copies of the sort's template, as the readers make them.
    const torvo_component& sort = sample_definitions().get_component_template("PIPE1");
    torvo_component first = sort;
    torvo_component second = sort;
    // operator[] with an unknown description adds that property to first alone.
    first["Extra"];
    // copy is taken after the addition, so it must carry "Extra".
    const torvo_component copy = first;
    second["Other"];
    auto listed = [](const torvo_item& item) {
        std::vector<std::string> all;
        for (const auto& [description, property] : item) all.push_back(description);
        return all;
    };
    auto count = [&](const torvo_item& item, const std::string& d) {
        const auto all = listed(item);
        return std::count(all.begin(), all.end(), d);
    };
    EXPECT_EQ(count(first, "Extra"), 1);
    EXPECT_EQ(count(copy, "Extra"), 1);
    EXPECT_EQ(count(second, "Other"), 1);
    EXPECT_EQ(count(second, "Extra") + count(first, "Other") + count(copy, "Other") + count(sort, "Extra") +
                  count(sort, "Other"),
              0);
    for (const torvo_item* item : std::initializer_list<const torvo_item*>{&first, &second, &copy, &sort})
        for (const std::string& d : listed(*item)) EXPECT_EQ(item->find(d)->first, d);
    // Each item has grown by exactly one property over the template.
    EXPECT_EQ(listed(first).size(), listed(sort).size() + 1);
    EXPECT_EQ(listed(second).size(), listed(sort).size() + 1);
}

TEST(ItemsSharing, AnItemsSetOfPropertiesCountsItsChanges) {
    torvo_component pipe = make_component("PIPE1", "1", 1);
    // The generation counts changes to the set of properties, not to their values.
    const std::uint64_t start = pipe.get_property_generation();
    pipe.get_property("Length").set_scalar(4.0f);
    EXPECT_EQ(pipe.get_property_generation(), start);
    // Adding a property moves the generation.
    pipe["Not defined"];
    const std::uint64_t grown = pipe.get_property_generation();
    EXPECT_NE(grown, start);
    pipe = make_component("PIPE1", "2", 2);
    // Assigning a whole component also gives a generation other than the last one seen.
    EXPECT_NE(pipe.get_property_generation(), grown);
}

}  // namespace
