/*
 * Checks the base item class torvo_item and its neighbours: the FNV-1a type tags, key texts, text
 * limits, keywords, the rules for the modified flag, property lookup against a species count,
 * input copying, and the layout of its virtual functions. The helpers prop and pipe_item build
 * minimal properties and a physical item named "P 1" that most tests start from. Two parameterised
 * suites run one check over a table of setters each. Diagram lines and text boxes are checked
 * last, for their argument order and their point-count rules.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "torvo_diagram.h"
#include "torvo_item.h"
#include "torvo_keys.h"
#include "torvo_type_tag.h"
#include "thrown_message.h"

namespace {

using strings = std::vector<std::string>;
using kind = torvo_property_types;
using testing::UnorderedElementsAre;

// Index 1 and no dependency. A default of -999 marks a property as having no input, which
// copy_input then skips; the minimum of 0 is what template values are checked against.
torvo_property prop(const std::string& description, kind type = kind::HIS, char letter = 'R', float def = -999,
                    float min = 0) {
    return torvo_property(1, description, 'C', letter, "HIS", "", type, "", def, min, 0, "NoDependency", 0, 'I', 1);
}

// Prefix "P" and name "1" give the complete name spec "P 1" seen in many messages below.
torvo_item pipe_item(int key = 1) {
    return torvo_item(key, "Pipe class", "PIPE1", "P", "1", torvo_type::physical, "Pipe");
}

template <class Call>
std::string failure(Call call) {
    // Any std::exception is accepted, so callers compare only the text and not the type.
    return thrown_message<std::exception>(call);
}

TEST(ItemsTypeTag, IsTheFnv1aHashOfTheObjectName) {
    // The static_asserts prove torvo_type_tag runs at compile time. The empty string gives the
    // 64-bit FNV-1a offset basis unchanged.
    static_assert(torvo_type_tag("") == 14695981039346656037ull);
    static_assert(torvo_type_tag("TorvoItem Object") == 0xdb5f67069a3bc2c5ull);
    static_assert(torvo_type_tag("TorvoProperty Object") == 0x49e06120e5ec6a7bull);
    static_assert(torvo_type_tag("TorvoTable Object") == 0x4a7db3707e5667d6ull);
    EXPECT_EQ(pipe_item().trv_get_hash_item(), 0xdb5f67069a3bc2c5ull);
    EXPECT_EQ(torvo_item::_object_name, "TorvoItem Object");
    EXPECT_EQ(torvo_type_tag(torvo_item::_object_name), 0xdb5f67069a3bc2c5ull);
    // Bytes above 0x7f hash as unsigned values.
    EXPECT_EQ(torvo_type_tag("\xff"), (14695981039346656037ull ^ 0xffull) * 1099511628211ull);
}

TEST(ItemsKeys, KeyTexts) {
    struct row {
        torvo_type type;
        int key;
        const char* text;
    };
    // The text is a letter for the item type (H, N, C, S, or X for any other value) followed by
    // the key right-aligned in seven characters padded with '0'. Key -999 gives "Unrefrnc" instead
    // of digits.
    const std::vector<row> rows = {
        {torvo_type::physical, 1234567, "H1234567"},  {torvo_type::physical, 12345678, "H12345678"},
        {torvo_type::node, 42, "N0000042"},           {torvo_type::control, 5, "C0000005"},
        {torvo_type::signal_line, 0, "S0000000"},     {torvo_type::physical, -999, "Unrefrnc"},
        {torvo_type::node, -5, "N00000-5"},           {static_cast<torvo_type>(7), 3, "X0000003"},
    };
    for (const row& r : rows)
        EXPECT_EQ(torvo_item(r.key, "", "", "", "", r.type, "").get_key_as_string(), r.text) << r.key;
    EXPECT_EQ(torvo_key_text('L', 12), "L0000012");
    EXPECT_EQ(torvo_key_text('T', -1), "T00000-1");
    // The fill stops at seven characters, a sign among them; the extremes in full.
    EXPECT_EQ(torvo_key_text('H', -12345), "H0-12345");
    EXPECT_EQ(torvo_key_text('H', -123456), "H-123456");
    // Keys longer than seven characters are printed in full, as with INT_MAX and INT_MIN below.
    EXPECT_EQ(torvo_key_text('H', -1234567), "H-1234567");
    EXPECT_EQ(torvo_key_text('H', INT_MAX), "H2147483647");
    EXPECT_EQ(torvo_key_text('H', INT_MIN), "H-2147483648");
}

TEST(ItemsItem, Constructors) {
    const torvo_item item = pipe_item(7);
    EXPECT_EQ(item.get_key(), 7);
    EXPECT_EQ(item.get_class_name(), "Pipe class");
    EXPECT_EQ(item.get_class_sort_key(), "PIPE1");
    EXPECT_EQ(item.get_complete_name_spec(), "P 1");
    EXPECT_EQ(item.get_item_type(), torvo_type::physical);
    EXPECT_EQ(item.get_type_name(), "Pipe");
    // An item placed nowhere yet sits at {0, 0}, and every flag starts false.
    EXPECT_EQ(item.get_position(), (std::vector<float>{0, 0}));
    EXPECT_EQ(item.get_comp_type(), "");
    EXPECT_FALSE(item.is_modified());
    EXPECT_FALSE(item.is_new());
    EXPECT_FALSE(item.is_disused());
    EXPECT_EQ(item.get_number_of_species(), 0); // no species link yet

    // The template constructor takes no key or name, so the key is -999 and the complete name spec
    // is the prefix with a trailing blank, "N ".
    const torvo_item templ("NODE1", "N", torvo_type::node, "X---", "NODE2", "Node");
    EXPECT_EQ(templ.get_key(), -999);
    EXPECT_EQ(templ.get_key_as_string(), "Unrefrnc");
    EXPECT_EQ(templ.get_name(), "");
    EXPECT_EQ(templ.get_class_name(), "");
    EXPECT_EQ(templ.get_default_mask(), "X---");
    EXPECT_EQ(templ.get_convert2component(), "NODE2");
    EXPECT_EQ(templ.get_complete_name_spec(), "N ");
}

// Pairs a setter and a getter with its limit and the exact length_error text expected one
// character over.
struct length_case {
    const char* what;
    std::function<void(torvo_item&, const std::string&)> set;
    std::function<std::string(const torvo_item&)> get;
    std::size_t limit;
    const char* message; // the text itself is appended when the message ends in ": "
};

void PrintTo(const length_case& c, std::ostream* os) { *os << c.what; }

class TextLimits : public testing::TestWithParam<length_case> {};

TEST_P(TextLimits, AcceptTheLimitAndRefuseOneMore) {
    const length_case& c = GetParam();
    torvo_item item = pipe_item();
    const std::string at_limit(c.limit, 'a');
    // A text exactly at the limit is stored and marks the item modified.
    c.set(item, at_limit);
    EXPECT_EQ(c.get(item), at_limit);
    EXPECT_TRUE(item.is_modified());

    item.set_modified(false);
    const std::string over(c.limit + 1, 'b');
    std::string expected = c.message;
    // Some messages end in ": " and then repeat the refused text. For a comment, 51 'b's give
    // "Comment is longer than 50 characters: " followed by those 51 'b's.
    if (expected.ends_with(": "))
        expected += over;
    try {
        c.set(item, over);
        ADD_FAILURE() << c.what;
    } catch (const std::length_error& e) {
        EXPECT_EQ(e.what(), expected);
    }
    // After the refusal the old value and the cleared flag remain, so the length check happens
    // before anything is assigned.
    EXPECT_EQ(c.get(item), at_limit);
    EXPECT_FALSE(item.is_modified());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextLimits,
    testing::Values(
        length_case{"name", [](torvo_item& i, const std::string& t) { i.set_name(t); },
                    [](const torvo_item& i) { return i.get_name(); }, 128, "String is longer than 128 characters: "},
        length_case{"comment", [](torvo_item& i, const std::string& t) { i.set_comment(t); },
                    [](const torvo_item& i) { return i.get_comment(); }, 50, "Comment is longer than 50 characters: "},
        length_case{"user name", [](torvo_item& i, const std::string& t) { i.set_user_name(t); },
                    [](const torvo_item& i) { return i.get_user_name(); }, 24, "String is longer than 24 characters: "},
        length_case{"date", [](torvo_item& i, const std::string& t) { i.set_date_mod(t); },
                    [](const torvo_item& i) { return i.get_date_mod(); }, 17, "String is longer than 17 characters"},
        length_case{"model name", [](torvo_item& i, const std::string& t) { i.set_model_name(t); },
                    [](const torvo_item& i) { return i.get_model_name(); }, 24, "String is longer than 24 characters"},
        length_case{"reference id", [](torvo_item& i, const std::string& t) { i.set_ref_id(t); },
                    [](const torvo_item& i) { return i.get_ref_id(); }, 120, "String is longer than 120 characters"}));

TEST(ItemsItem, ModelNameAndMaterialBelongToOtherItems) {
    torvo_item node(3, "", "", "N", "3", torvo_type::node, "");
    // A node refuses a model name, and this check comes before any length check, since 30
    // characters would exceed the limit of 24.
    EXPECT_EQ(failure([&] { node.set_model_name(std::string(30, 'x')); }),
              "Only physical components have a model name field");
    EXPECT_EQ(failure([&] { node.set_material_name("Steel"); }), "N 3 is not a pipe");
    // Neither refusal changes the modified flag.
    EXPECT_FALSE(node.is_modified());
}

TEST(ItemsItem, Keywords) {
    torvo_item item = pipe_item();
    item.add_keyword("a");
    item.add_keyword("b");
    item.add_keyword("a");
    // Duplicates are kept, and removing "a" drops only its first occurrence.
    EXPECT_EQ(item.get_keywords(), (strings{"a", "b", "a"}));
    item.remove_keyword("a");
    EXPECT_EQ(item.get_keywords(), (strings{"b", "a"}));
    EXPECT_TRUE(item.has_keyword("a"));
    // Keyword matching is case-sensitive.
    EXPECT_FALSE(item.has_keyword("A"));
    EXPECT_EQ(failure([&] { item.remove_keyword("c"); }), "P 1 has no keyword c");
    EXPECT_THROW(item.remove_keyword("c"), std::invalid_argument);
}

// The stored keyword text is read back by split_keywords: what it would give
// back otherwise is refused, and the item stays as it was.
TEST(ItemsItem, RefusesKeywordsTheStoredTextCannotGiveBack) {
    struct refusal {
        strings before;
        std::string keyword;
        std::string text;
    };
    // The explicit length keeps the trailing NUL inside the string.
    const std::string nul_ended("a\0", 2);
    const std::string blank_and_quote = ": the keywords of an item cannot hold both a blank and a double quote";
    // Each row gives the keywords already present, the keyword added and the exact refusal text.
    // The refused cases are: an empty keyword; a leading double quote; a blank and a quote in one
    // keyword; a quote in one keyword next to a blank in another; and a NUL ending a keyword
    // without a blank. A NUL shows as \0 in the message.
    const std::vector<refusal> refusals = {
        {{}, "", "P 1 cannot take an empty keyword"},
        {{"a b"}, "", "P 1 cannot take an empty keyword"},
        {{}, "\"q", "P 1 cannot take the keyword \"\"q\": a keyword cannot begin with a double quote"},
        {{"a b"}, "\"q\"", "P 1 cannot take the keyword \"\"q\"\": a keyword cannot begin with a double quote"},
        {{}, "say \"hi", "P 1 cannot take the keyword \"say \"hi\": a keyword with a blank cannot hold a double quote"},
        {{"x", "a b"}, "say\"hi", "P 1 cannot take the keyword \"say\"hi\" beside \"a b\"" + blank_and_quote},
        {{"say\"hi"}, "a b", "P 1 cannot take the keyword \"a b\" beside \"say\"hi\"" + blank_and_quote},
        // The field's padding NULs go, and with them those that end a bare keyword.
        {{"b"}, nul_ended, "P 1 cannot take the keyword \"a\\0\": a keyword without a blank cannot end in a NUL"},
        {{"a b"}, nul_ended, "P 1 cannot take the keyword \"a\\0\": a keyword without a blank cannot end in a NUL"},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.keyword);
        torvo_item item = pipe_item();
        for (const std::string& k : r.before) item.add_keyword(k);
        item.reset_modified();
        EXPECT_EQ(thrown_message<std::invalid_argument>([&] { item.add_keyword(r.keyword); }), r.text);
        // After each refusal the keywords and the modified flag are exactly as before.
        EXPECT_EQ(item.get_keywords(), r.before);
        EXPECT_FALSE(item.is_modified());
    }
    // Quotes and blanks apart, blanks at either end, other white space and
    // quotes inside a keyword are kept.
    for (const strings& kept : {strings{"say\"hi", "i\"", "x\ty", std::string("a\0b", 3)},
                                strings{"a b", " lead", "trail ", "\t", std::string("z \0", 3)}}) {
        torvo_item item = pipe_item();
        for (const std::string& k : kept) item.add_keyword(k);
        EXPECT_EQ(item.get_keywords(), kept);
    }
}

struct flag_case {
    const char* what;
    std::function<void(torvo_item&)> change;
    bool sets_modified;
};

void PrintTo(const flag_case& c, std::ostream* os) { *os << c.what; }

class ModifiedFlag : public testing::TestWithParam<flag_case> {};

TEST_P(ModifiedFlag, OnlyUserVisibleChangesCount) {
    // Every case starts from an item with an action table property and the keyword "k", so the
    // cases that use them cannot fail for lack of them.
    torvo_item item = pipe_item();
    item["Action table"] = prop("Action table", kind::HIS, 'T');
    item.add_keyword("k");
    item.reset_modified();
    GetParam().change(item);
    EXPECT_EQ(item.is_modified(), GetParam().sets_modified) << GetParam().what;
}

// File-scope objects give the captureless lambdas below addresses they can use.
int species_count = 2;
torvo_diagram_lines* no_line = nullptr;

INSTANTIATE_TEST_SUITE_P(
    Cases, ModifiedFlag,
    testing::Values(flag_case{"set_name", [](torvo_item& i) { i.set_name("x"); }, true},
                    flag_case{"set_comment", [](torvo_item& i) { i.set_comment("x"); }, true},
                    flag_case{"set_user_name", [](torvo_item& i) { i.set_user_name("x"); }, true},
                    flag_case{"set_date_mod", [](torvo_item& i) { i.set_date_mod("x"); }, true},
                    flag_case{"set_model_name", [](torvo_item& i) { i.set_model_name("x"); }, true},
                    flag_case{"set_ref_id", [](torvo_item& i) { i.set_ref_id("x"); }, true},
                    flag_case{"add_keyword", [](torvo_item& i) { i.add_keyword("x"); }, true},
                    flag_case{"remove_keyword", [](torvo_item& i) { i.remove_keyword("k"); }, true},
                    flag_case{"set_position", [](torvo_item& i) { i.set_position({1, 2}); }, true},
                    flag_case{"set_sequence_number", [](torvo_item& i) { i.set_sequence_number(3); }, true},
                    flag_case{"set_disused", [](torvo_item& i) { i.set_disused(false); }, true},
                    flag_case{"set_use_action_table", [](torvo_item& i) { i.set_use_action_table(true); }, true},
                    flag_case{"set_modified", [](torvo_item& i) { i.set_modified(true); }, true},
                    flag_case{"clear_keywords", [](torvo_item& i) { i.clear_keywords(); }, true},
                    flag_case{"clear_keywords of none",
                              [](torvo_item& i) { i.remove_keyword("k"), i.reset_modified(), i.clear_keywords(); },
                              false},
                    flag_case{"set_class_name", [](torvo_item& i) { i.set_class_name("x"); }, false},
                    flag_case{"set_comp_key", [](torvo_item& i) { i.set_comp_key(9); }, false},
                    flag_case{"indexes", [](torvo_item& i) { i.set_group_index(1), i.set_com_index(2), i.set_oper_index(3); }, false},
                    flag_case{"set_new", [](torvo_item& i) { i.set_new(true); }, false},
                    flag_case{"masks", [](torvo_item& i) { i.set_default_mask("x"), i.set_convert2component("y"); }, false},
                    flag_case{"set_number_of_species", [](torvo_item& i) { i.set_number_of_species(&species_count); }, false},
                    flag_case{"messages", [](torvo_item& i) { i.add_message("m", 'W', 1), i.clear_messages(); }, false},
                    flag_case{"add_lines_info", [](torvo_item& i) { i.add_lines_info(no_line); }, false}));

TEST(ItemsItem, InputChangesCountOnlyForPhysicalInputsAndTables) {
    struct row {
        const char* what;
        kind type;
        char letter;
        bool counts;
    };
    // Only a physical input scalar, or a table of any of these types, raises the item's flag. Node
    // and control scalar inputs do not.
    const std::vector<row> rows = {
        {"physical input", kind::HIS, 'R', true},   {"node input", kind::NIS, 'R', false},
        {"control input", kind::CIS, 'C', false},    {"node table", kind::NIS, 'N', true},
        {"global text table", kind::GLOV, 'S', true}, {"physical table", kind::HIS, 'T', true},
    };
    for (const row& r : rows) {
        torvo_item item = pipe_item();
        torvo_property& p = item["Q"] = prop("Q", r.type, r.letter, 1);
        // A table is changed by adding a column and clearing it; a scalar by setting its list and
        // value.
        if (p.has_table()) {
            p.get_table().add_column("A", "", "K", r.letter, 1, 0, "A", 'C');
            p.get_table().clear_table();
        } else {
            p.set_list({"a"});
            p.set_scalar(1);
        }
        EXPECT_EQ(item.is_modified(), r.counts) << r.what;
        // reset_modified also clears the flags of the property and of its table.
        item.reset_modified();
        EXPECT_FALSE(item.is_modified()) << r.what;
        EXPECT_FALSE(p.is_modified()) << r.what;
        if (p.has_table()) {
            EXPECT_FALSE(p.get_table().is_modified()) << r.what;
        }
    }
}

TEST(ItemsItem, ResetKeepsTheOtherFlags) {
    torvo_item item = pipe_item();
    item["Action table"] = prop("Action table", kind::HIS, 'T');
    item.set_use_action_table(true);
    item.set_new(true);
    item.add_message("m", 'W', 1);
    // reset_modified clears only the modified flag. The action table use, the new flag and the
    // messages stay.
    item.reset_modified();
    EXPECT_TRUE(item.is_action_table_used());
    EXPECT_TRUE(item.is_new());
    EXPECT_EQ(item.get_messages(), strings{"m"});
}

TEST(ItemsItem, DisusedReachesTheSeriesProperties) {
    torvo_item item = pipe_item();
    item["Pressure"] = prop("Pressure", kind::HOS, 'G');
    item["Length"] = prop("Length");
    item["Flow"] = prop("Flow", kind::HOV);
    // Disuse reaches only the HOS property: Pressure's series read throws, while the HIS and HOV
    // properties never become disused.
    item.set_disused(true);
    EXPECT_TRUE(item.is_disused());
    EXPECT_TRUE(item.is_modified());
    EXPECT_EQ(failure([&] { item.get_property("Pressure").get_series(); }), "Component is disused");
    EXPECT_FALSE(item.get_property("Length").is_disused());
    EXPECT_FALSE(item.get_property("Flow").is_disused());
    item.set_disused(false);
    EXPECT_FALSE(item.get_property("Pressure").is_disused());
}

TEST(ItemsItem, ActionTableNeedsItsProperty) {
    torvo_item item = pipe_item();
    EXPECT_FALSE(item.has_action_table());
    // Without a property named "Action table", both reading and setting its use throw, and the
    // flag stays clear.
    EXPECT_EQ(failure([&] { item.is_action_table_used(); }), "Component has no action table");
    EXPECT_EQ(failure([&] { item.set_use_action_table(true); }), "Component has no action table");
    EXPECT_FALSE(item.is_modified());
    item["Action table"] = prop("Action table", kind::HIS, 'T');
    item.set_use_action_table(true);
    EXPECT_TRUE(item.is_action_table_used());
}

TEST(ItemsItem, PropertyLookupAppliesTheSpeciesCount) {
    // The lookup for change and the two for reading refuse alike.
    using lookup_call = std::function<const torvo_property&(torvo_item&, const std::string&)>;
    const std::vector<std::pair<const char*, lookup_call>> lookups{
        {"get_property", [](torvo_item& i, const std::string& d) -> const torvo_property& { return i.get_property(d); }},
        {"read_existing_property",
         [](torvo_item& i, const std::string& d) -> const torvo_property& { return i.read_existing_property(d); }},
    };
    for (const auto& [what, lookup] : lookups) {
        torvo_item item = pipe_item();
        torvo_property composition = prop("Composition 3", kind::HOS, 'G');
        // The property is tagged as species 3. With no species link, every property is found.
        composition.set_species_number(3);
        item["Composition 3"] = composition;
        EXPECT_EQ(failure([&] { lookup(item, "Flow"); }), "Property doesn't exist: Flow") << what;
        EXPECT_THROW(lookup(item, "Flow"), std::invalid_argument) << what;
        EXPECT_EQ(item.read_property("Flow"), nullptr);
        EXPECT_NO_THROW(lookup(item, "Composition 3")) << what;
        int species = 2;
        item.set_number_of_species(&species);
        EXPECT_EQ(item.get_number_of_species(), 2);
        // With a species count of 2, species 3 is refused by both lookups, and read_property
        // throws rather than returning nullptr as it does for a missing name.
        EXPECT_EQ(failure([&] { lookup(item, "Composition 3"); }),
                  "Torvo case only has 2 Composition 3 is not existing in this case")
            << what;
        EXPECT_THROW(item.read_property("Composition 3"), std::invalid_argument);
        // The item keeps the pointer and reads it on each lookup, so raising the int to 3 after
        // linking makes species 3 found again.
        species = 3;
        EXPECT_EQ(&lookup(item, "Composition 3"), item.read_property("Composition 3")) << what;
    }
}

TEST(ItemsItem, PropertyMapAccess) {
    torvo_item item = pipe_item();
    item["Length"] = prop("Length");
    item["Pressure"] = prop("Pressure", kind::HOS, 'G');
    item["Ambient"] = prop("Ambient", kind::GLOQ, 'G');
    item["Flow"] = prop("Flow", kind::HOV);
    // Two of the four properties count as outputs.
    EXPECT_EQ(item.get_number_of_outputs(), 2);
    EXPECT_TRUE(item.find("Length") != item.end());
    EXPECT_TRUE(item.find("Width") == item.end());
    strings seen;
    // Iterating the item yields description and property pairs.
    for (const auto& [description, p] : item)
        seen.push_back(p.get_description());
    EXPECT_THAT(seen, UnorderedElementsAre("Length", "Pressure", "Ambient", "Flow"));
    strings all;
    for (torvo_property* p : item.get_all_properties())
        all.push_back(p->get_description());
    EXPECT_THAT(all, UnorderedElementsAre("Length", "Pressure", "Ambient", "Flow"));

    EXPECT_FALSE(item.contains_property("Width"));
    // operator[] on a missing name inserts a placeholder described "not available" with type
    // UNDEFINED, so reading through it adds an entry to the map.
    EXPECT_EQ(item["Width"].get_description(), "not available");
    EXPECT_TRUE(item.contains_property("Width"));
    EXPECT_EQ(item.get_property("Width").get_property_type(), kind::UNDEFINED);
}

TEST(ItemsItem, PositionTakesTwoValues) {
    torvo_item item = pipe_item();
    item.set_position({3, 4});
    EXPECT_EQ(item.get_position(), (std::vector<float>{3, 4}));
    item.set_modified(false);
    // Empty, one-value and three-value lists are refused with invalid_argument. Only pairs are
    // accepted, and the position and flag are left unchanged.
    for (const std::vector<float>& bad : {std::vector<float>{}, {1}, {1, 2, 3}})
        EXPECT_THROW(item.set_position(bad), std::invalid_argument);
    EXPECT_EQ(item.get_position(), (std::vector<float>{3, 4}));
    EXPECT_FALSE(item.is_modified());
}

TEST(ItemsItem, Messages) {
    torvo_item item = pipe_item();
    item.add_message("first", 'W', 1.5f);
    item.add_message("second", 'E', 2.0f);
    EXPECT_EQ(item.get_messages(), (strings{"first", "second"}));
    // Texts, times and types are kept in matching order, one entry per add_message.
    EXPECT_EQ(item.get_message_time(), (std::vector<float>{1.5f, 2.0f}));
    EXPECT_EQ(item.get_message_type(), (std::vector<char>{'W', 'E'}));
    EXPECT_EQ(item.get_all_messages()[1].text, "second");
    item.clear_messages();
    EXPECT_TRUE(item.get_all_messages().empty());
}

TEST(ItemsItem, CopyInputTakesValuesThatArePresent) {
    torvo_item source = pipe_item();
    source["Action table"] = prop("Action table", kind::HIS, 'T');
    source.set_use_action_table(true);
    source["Length"] = prop("Length", kind::HIS, 'R', 5);
    source["Width"] = prop("Width");              // no input: not copied
    source["Only here"] = prop("Only here", kind::HIS, 'R', 1);
    torvo_item target = pipe_item(2);
    target["Length"] = prop("Length");
    target["Width"] = prop("Width", kind::HIS, 'R', 8);
    target.copy_input(source);
    // The source's action table use is dropped because the target has no such property, and no
    // error is raised.
    EXPECT_FALSE(target.has_action_table());
    EXPECT_EQ(target.get_property("Length").get_scalar_float(), 5);
    // Width keeps 8 because the source's Width holds only the -999 default.
    EXPECT_EQ(target.get_property("Width").get_scalar_float(), 8);
    // Properties present only in the source are not added.
    EXPECT_FALSE(target.contains_property("Only here"));
    EXPECT_TRUE(target.is_modified()); // through the physical input, not the item's flag
    target.reset_modified();
    torvo_item with_table = pipe_item(3);
    with_table["Action table"] = prop("Action table", kind::HIS, 'T');
    with_table.copy_input(source);
    // A target with the property takes the use flag, yet its modified flag stays clear.
    EXPECT_TRUE(with_table.is_action_table_used());
    EXPECT_FALSE(with_table.is_modified());

    torvo_item strict = pipe_item(4);
    strict["Length"] = prop("Length", kind::HIS, 'R', -999, 10);
    // Values are checked against the target's minimum: 5 below 10 throws.
    EXPECT_EQ(failure([&] { strict.copy_input(source); }), "Length value below minimum value");
}

TEST(ItemsItem, TemplateEntriesReachMatchingProperties) {
    torvo_item item = pipe_item();
    item["Length"] = prop("Length");
    item["Width"] = prop("Width");
    // Each entry maps a description to its value text. "12" becomes 12, an unknown description is
    // ignored, and an empty text leaves the spec status false.
    item.add_data_from_template({{"Length", {"12", {}}}, {"Unknown", {"3", {}}}, {"Width", {"", {}}}});
    EXPECT_EQ(item.get_property("Length").get_scalar_float(), 12);
    EXPECT_FALSE(item.get_property("Width").get_spec_status());
    EXPECT_FALSE(item.contains_property("Unknown"));
    // -1 is below prop's default minimum of 0, so the template value is refused with
    // runtime_error.
    EXPECT_THROW(item.add_data_from_template({{"Length", {"-1", {}}}}), std::runtime_error);
}

TEST(ItemsItem, CopiesKeepEveryMemberAndLink) {
    int species = 4;
    torvo_diagram_lines line("L0000001", nullptr, "N0000001", "H0000002", 0, {}, {}, 1, 1);
    torvo_item item = pipe_item();
    item.set_number_of_species(&species);
    item.add_lines_info(&line);
    item["Length"] = prop("Length", kind::HIS, 'R', 3);
    item.add_message("m", 'W', 1);
    item.set_comment("c");
    const torvo_item copy = item;
    EXPECT_EQ(copy.trv_get_hash_item(), item.trv_get_hash_item());
    EXPECT_EQ(copy.get_number_of_species(), 4);
    // The copy lists the same line address, so lines are shared links and are not duplicated.
    EXPECT_EQ(copy.get_all_line_info(), std::vector<torvo_diagram_lines*>{&line});
    EXPECT_EQ(copy.get_comment(), "c");
    // The modified flag set by set_comment is carried over to the copy.
    EXPECT_TRUE(copy.is_modified());
    EXPECT_EQ(copy.get_messages(), strings{"m"});
    EXPECT_TRUE(copy.contains_property("Length"));
}

// Comments, keywords, messages, texts and diagram lines are held apart from
// the item; a copy and an assignment still take them whole and change apart.
TEST(ItemsItem, SeldomSetFieldsCopyAndAssignApart) {
    torvo_diagram_lines line("L0000001", nullptr, "N0000001", "H0000002", 0, {}, {}, 1, 1);
    torvo_item item = pipe_item();
    const torvo_item plain = pipe_item(2);
    item.set_comment("c");
    item.add_keyword("k");
    item.add_message("m", 'W', 1);
    item.set_ref_id("r");
    item.set_user_name("u");
    item.set_date_mod("d");
    item.set_default_mask("mask");
    item.set_convert2component("PIPE2");
    item.add_lines_info(&line);
    item.set_position({3, 4});

    // One tuple gathers every seldom-set field, so a single equality compares all of them.
    auto fields = [](const torvo_item& i) {
        return std::make_tuple(i.get_comment(), i.get_keywords(), i.get_messages(), i.get_ref_id(), i.get_user_name(),
                               i.get_date_mod(), i.get_default_mask(), i.get_convert2component(),
                               i.get_all_line_info(), i.get_position());
    };
    const auto before = fields(item);
    torvo_item copy = item;
    EXPECT_EQ(fields(copy), before);
    copy.set_comment("other");
    copy.add_keyword("k2");
    copy.clear_messages();
    copy.remove_lines_info(&line);
    copy.set_position({5, 6});
    // Changing each field on the copy leaves the original's tuple equal to before.
    EXPECT_EQ(fields(item), before);

    // Over an item that has them, one without them leaves none behind.
    copy = plain;
    EXPECT_EQ(fields(copy), fields(plain));
    // A plain item's fields are all empty, with its position at {0, 0}.
    EXPECT_EQ(fields(plain), std::make_tuple(std::string(), strings{}, strings{}, std::string(), std::string(),
                                             std::string(), std::string(), std::string(),
                                             std::vector<torvo_diagram_lines*>{}, std::vector<float>{0, 0}));
    copy = item;
    EXPECT_EQ(fields(copy), before);
    // A text refused leaves the item as it was.
    torvo_item fresh = pipe_item(3);
    EXPECT_THROW(fresh.set_comment(std::string(51, 'x')), std::length_error);
    // The refused 51-character comment leaves the fresh item equal to a plain one.
    EXPECT_EQ(fields(fresh), fields(plain));
}

// Slot number of a virtual member function, from the Itanium ABI's pointer to
// member (vtable offset + 1). The destructor takes two entries.
template <class F>
std::ptrdiff_t slot(F member) {
    std::ptrdiff_t encoded = 0;
    // Only the first word of the member pointer is read, which holds the encoded offset for a
    // virtual function.
    std::memcpy(&encoded, &member, sizeof encoded);
    // On 8-byte pointers an encoded 17 gives (17 - 1) / 8 - 1 = 1, the first number expected
    // below.
    return (encoded - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)) - 1;
}

TEST(ItemsItem, VirtualSlotsKeepTheirOrder) {
    using I = torvo_item;
    // The 69 virtual members in expected order. Moving any of them, or adding one before the last,
    // shifts the numbers and fails the loop.
    const std::vector<std::ptrdiff_t> slots = {
        slot(&I::get_item_type), slot(&I::set_name), slot(&I::set_class_name), slot(&I::set_comp_key),
        slot(&I::get_key), slot(&I::get_sequence_number), slot(&I::get_group_index), slot(&I::get_com_index),
        slot(&I::get_oper_index), slot(&I::is_disused), slot(&I::has_keyword), slot(&I::remove_keyword),
        slot(&I::clear_keywords), slot(&I::is_modified), slot(&I::is_new), slot(&I::is_action_table_used),
        slot(&I::has_action_table), slot(&I::set_disused), slot(&I::add_keyword), slot(&I::set_modified),
        slot(&I::reset_modified), slot(&I::set_new), slot(&I::set_use_action_table), slot(&I::set_comment),
        slot(&I::set_user_name), slot(&I::set_date_mod), slot(&I::set_model_name), slot(&I::set_ref_id),
        slot(&I::set_material_name), slot(&I::set_sequence_number), slot(&I::set_group_index),
        slot(&I::set_com_index), slot(&I::set_oper_index), slot(&I::get_key_as_string), slot(&I::get_name),
        slot(&I::get_name_prefix), slot(&I::get_complete_name_spec), slot(&I::get_class_sort_key),
        slot(&I::get_comp_type), slot(&I::get_comment), slot(&I::get_user_name), slot(&I::get_date_mod),
        slot(&I::get_model_name), slot(&I::get_ref_id), slot(&I::get_material_name), slot(&I::get_keywords),
        slot(&I::get_position), slot(&I::set_position), slot(&I::get_class_name), slot(&I::contains_property),
        slot(&I::get_property), slot(&I::add_message), slot(&I::clear_messages), slot(&I::get_messages),
        slot(&I::get_message_time), slot(&I::get_message_type), slot(&I::get_all_messages),
        slot(&I::add_data_from_template), slot(&I::get_default_mask), slot(&I::set_default_mask),
        slot(&I::set_convert2component), slot(&I::get_type_name), slot(&I::trv_get_hash_item),
        slot(&I::get_number_of_species), slot(&I::set_number_of_species), slot(&I::copy_input),
        slot(&I::get_number_of_outputs), slot(&I::add_lines_info), slot(&I::get_all_line_info)};
    // The assertion stops before the loop if the list length changes, since the loop checks
    // positions 1 to 69.
    ASSERT_EQ(slots.size(), 69u);
    for (std::size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ(slots[i], static_cast<std::ptrdiff_t>(i) + 1) << i;
}

TEST(ItemsDiagram, LinesKeepTheirFirstPoints) {
    torvo_item node(1, "", "", "N", "1", torvo_type::node, "");
    // A point count of 3 keeps only the first three of the five x and y values given.
    torvo_diagram_lines line("L0000005", &node, "N0000001", "H0000002", 3, {1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, 4, 2);
    EXPECT_EQ(line.key, "L0000005");
    EXPECT_EQ(line.item, &node);
    EXPECT_EQ(line.from_key, "N0000001");
    EXPECT_EQ(line.to_key, "H0000002");
    EXPECT_EQ(line.x_values, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(line.y_values, (std::vector<float>{6, 7, 8}));
    EXPECT_EQ(line.color, 4);
    EXPECT_EQ(line.line_thickness, 2);
    // A count of 0 empties both lists whatever values are passed.
    line.set_coordinates(0, {1}, {2});
    EXPECT_TRUE(line.x_values.empty());
    EXPECT_TRUE(line.y_values.empty());
    const torvo_diagram_lines copy = line;
    // The copy points to the same item.
    EXPECT_EQ(copy.item, &node);
}

TEST(ItemsDiagram, PointCountMustFitTheLists) {
    torvo_diagram_lines line("L1", nullptr, "", "", 2, {1, 2}, {3, 4}, 0, 0);
    for (auto [n, xs, ys] : std::vector<std::tuple<int, std::vector<float>, std::vector<float>>>{
             {3, {1, 2, 3}, {1, 2}}, {3, {1, 2}, {1, 2, 3}}, {-1, {}, {}}}) {
        EXPECT_THROW(line.set_coordinates(n, xs, ys), std::invalid_argument) << n;
        EXPECT_THROW(torvo_diagram_lines("L2", nullptr, "", "", n, xs, ys, 0, 0), std::invalid_argument) << n;
    }
    // The refusals leave the earlier coordinates in place.
    EXPECT_EQ(line.x_values, (std::vector<float>{1, 2}));
    EXPECT_EQ(line.y_values, (std::vector<float>{3, 4}));
}

TEST(ItemsDiagram, LineHasNoDefaultState) {
    // A diagram line cannot be default-constructed; the default constructor throws.
    EXPECT_EQ(failure([] { torvo_diagram_lines(); }), "Invalid call to default constructor of torvo diagram line");
}

TEST(ItemsDiagram, TextBoxTakesWidthBeforeHeight) {
    // After the key and text field come the background colour, line thickness, top-left corner,
    // and then width before height: 40 wide, 12 high.
    const diagram_text box("T0000001", text_field{3, "Arial", 10, "Pump room", 4}, 7, 1, coordinates{5, 6}, 40, 12);
    EXPECT_EQ(box.width, 40);
    EXPECT_EQ(box.height, 12);
    EXPECT_EQ(box.key, "T0000001");
    EXPECT_EQ(box.text.text, "Pump room");
    EXPECT_EQ(box.text.font, "Arial");
    EXPECT_EQ(box.text.text_position, 4);
    EXPECT_EQ(box.backgr_color, 7);
    EXPECT_EQ(box.line_thickness, 1);
    EXPECT_EQ(box.top_left.x, 5);
    EXPECT_EQ(box.top_left.y, 6);
}

} // namespace
