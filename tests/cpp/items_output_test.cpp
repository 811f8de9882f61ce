/*
 * The tests check how a property links to loaded result data instead of holding it. Series and
 * extremes are set by reference, with an owner that the property watches, and every getter either
 * copies values out or throws runtime_error with a fixed text. A small cache plays the model's
 * side as owner; once it drops its data, the property and every copy of it must refuse. Tables of
 * getter lambdas let one helper check each refusal against its message. Further cases cover the
 * disused state, pipe element counts and bounds, kind checks in the setters, and setting a scalar
 * by reference.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "torvo_property.h"

namespace {

using floats = std::vector<float>;
using kind = torvo_property_types;

// Builds a property of the given kind, HOS unless stated. Its description becomes the name that
// error texts quote, as in "Pressure does not belong to a pipe".
torvo_property output(kind type = kind::HOS, const std::string& description = "Pressure") {
    return torvo_property(1, description, 'C', 'G', "HOS", "pressure_abs", type, "P", -999, 0, 0, "NoDependency",
                          0, 'I', 1);
}

// The model's side of loaded results: series and extremes held by shared
// ownership, dropped when the model closes or reloads.
struct output_cache {
    // Each add_series keeps one shared copy of the values here, so the property's link answers
    // until drop clears the vector.
    std::vector<torvo_series_ptr> series;
    std::vector<std::shared_ptr<const std::array<float, 4>>> extremes;

    torvo_series_ptr add_series(floats values) {
        series.push_back(std::make_shared<const floats>(std::move(values)));
        return series.back();
    }
    // Min, max, time of min and time of max of one element, as one block that
    // the four links point into.
    void add_extremes(torvo_property& p, int element, float base) {
        auto block = std::make_shared<const std::array<float, 4>>(
            std::array<float, 4>{base, base + 1, base + 2, base + 3});
        extremes.push_back(block);
        // Each link is built from the block and the address of one of its floats, so with base 10
        // the min link reads 10, max 11, tmin 12 and tmax 13.
        auto value = [&block](std::size_t k) { return torvo_value_ptr(block, &(*block)[k]); };
        p.set_extremes(element, value(0), value(1), value(2), value(3));
    }
    // After this call the tests expect the property and its copies to refuse, since nothing
    // outside the cache holds the data.
    void drop() {
        series.clear();
        extremes.clear();
    }
};

// The name labels failure messages; call runs one getter and discards its result.
struct getter {
    const char* name;
    std::function<void(const torvo_property&)> call;
};

// Covers the whole series and element 0; the extreme table covers each of the four extremes in
// whole, element 0 and whole-pipe form.
const std::vector<getter> series_getters = {
    {"get_series()", [](const torvo_property& p) { p.get_series(); }},
    {"get_series(0)", [](const torvo_property& p) { p.get_series(0); }},
};
const std::vector<getter> extreme_getters = {
    {"get_extr_min()", [](const torvo_property& p) { p.get_extr_min(); }},
    {"get_extr_max()", [](const torvo_property& p) { p.get_extr_max(); }},
    {"get_extr_tmin()", [](const torvo_property& p) { p.get_extr_tmin(); }},
    {"get_extr_tmax()", [](const torvo_property& p) { p.get_extr_tmax(); }},
    {"get_extr_min(0)", [](const torvo_property& p) { p.get_extr_min(0); }},
    {"get_extr_max(0)", [](const torvo_property& p) { p.get_extr_max(0); }},
    {"get_extr_tmin(0)", [](const torvo_property& p) { p.get_extr_tmin(0); }},
    {"get_extr_tmax(0)", [](const torvo_property& p) { p.get_extr_tmax(0); }},
    {"get_extr_min_pipe()", [](const torvo_property& p) { p.get_extr_min_pipe(); }},
    {"get_extr_max_pipe()", [](const torvo_property& p) { p.get_extr_max_pipe(); }},
    {"get_extr_tmin_pipe()", [](const torvo_property& p) { p.get_extr_tmin_pipe(); }},
    {"get_extr_tmax_pipe()", [](const torvo_property& p) { p.get_extr_tmax_pipe(); }},
};

// Each getter must throw runtime_error whose text equals the given one. A getter that returns adds
// a failure naming it, and any other exception type escapes and fails the test.
void expect_refusals(const torvo_property& p, const std::vector<getter>& getters, const std::string& text) {
    for (const getter& g : getters) {
        try {
            g.call(p);
            ADD_FAILURE() << g.name << " answered";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), text) << g.name;
        }
    }
}

// Series and extremes refuse with different texts, so each call of the helper must pass the text
// that matches its getters.
const std::string series_refusal = "Data is not loaded yet, please load data first";
const std::string extreme_refusal = "Data not loaded";

// A fresh property has no element count, so get_series_pipe reports that it is not on a pipe
// rather than that nothing is loaded.
TEST(ItemsOutput, NothingLoadedIsRefused) {
    const torvo_property p = output();
    expect_refusals(p, series_getters, series_refusal);
    expect_refusals(p, extreme_getters, extreme_refusal);
    expect_refusals(p, {{"get_series_pipe()", [](const torvo_property& q) { q.get_series_pipe(); }}},
                    "Pressure does not belong to a pipe");
}

TEST(ItemsOutput, LoadedValuesAreCopiedOut) {
    output_cache cache;
    torvo_property p = output();
    p.set_series_by_ref(cache.add_series({1, 2, 3}));
    // Element 0 with base 10 links the values 10 to 13, which both the plain getters and the
    // element-0 getters read.
    cache.add_extremes(p, 0, 10);
    EXPECT_EQ(p.get_series(), (floats{1, 2, 3}));
    EXPECT_EQ(p.get_extr_min(), 10);
    EXPECT_EQ(p.get_extr_max(), 11);
    EXPECT_EQ(p.get_extr_tmin(), 12);
    EXPECT_EQ(p.get_extr_tmax(0), 13);
    // Without pipe elements the whole-pipe extremes hold the one value.
    EXPECT_EQ(p.get_extr_tmax_pipe(), floats{p.get_extr_tmax()});
    // The series itself is a per-pipe link: element 0 is not loaded.
    expect_refusals(p, {series_getters[1]}, series_refusal);
}

TEST(ItemsOutput, DroppedValuesAreRefusedEvenByCopies) {
    output_cache cache;
    torvo_property p = output();
    // One element gives pipe slots 0 and 1; the pipe getters below return two entries, one per
    // slot.
    p.set_number_of_elements(1);
    p.set_series_by_ref(cache.add_series({1, 2}));
    p.set_series_pipe_by_ref(0, cache.add_series({3}));
    p.set_series_pipe_by_ref(1, cache.add_series({4}));
    cache.add_extremes(p, 0, 10);
    cache.add_extremes(p, 1, 20);
    // The copy reads the same links, so its pipe maxima are 11 and 21, from bases 10 and 20 plus
    // one.
    const torvo_property copy = p;
    EXPECT_EQ(copy.get_series(), p.get_series());
    EXPECT_EQ(copy.get_series_pipe(), (std::vector<floats>{{3}, {4}}));
    EXPECT_EQ(copy.get_extr_max_pipe(), (floats{11, 21}));

    cache.drop(); // the model closes, reloads or starts a new case
    // The copy refuses as well, so copying a property does not keep dropped data readable.
    for (const torvo_property* q : {static_cast<const torvo_property*>(&p), &copy}) {
        expect_refusals(*q, series_getters, series_refusal);
        expect_refusals(*q, {{"get_series(1)", [](const torvo_property& r) { r.get_series(1); }},
                             {"get_series_pipe()", [](const torvo_property& r) { r.get_series_pipe(); }}},
                        series_refusal);
        expect_refusals(*q, extreme_getters, extreme_refusal);
    }
}

// The links travel with copies and assignments, and so does their absence,
// whichever of the two sides has a block of seldom used fields.
TEST(ItemsOutput, AnAssignmentTakesTheLinksOrTheirAbsence) {
    output_cache cache;
    torvo_property linked = output();
    linked.set_series_by_ref(cache.add_series({1, 2}));
    cache.add_extremes(linked, 0, 10);
    torvo_property unlinked = output();
    (void)unlinked.watch_lifetime();  // a block without links
    torvo_property target = output();
    (void)target.watch_lifetime();
    // Target has a block of its own and linked has none; the assignment still hands over the
    // links, so the series and a max of 11 read through.
    target = linked;
    EXPECT_EQ(target.get_series(), (floats{1, 2}));
    EXPECT_EQ(target.get_extr_max(), 11);
    // Unlinked has a block but no links, and assigning it clears the links that target held.
    target = unlinked;
    expect_refusals(target, series_getters, series_refusal);
    expect_refusals(target, extreme_getters, extreme_refusal);
    torvo_property copy = linked;
    // Assigning a fresh property removes the copy's links, while linked keeps its series of 1 and
    // 2.
    copy = output();
    expect_refusals(copy, series_getters, series_refusal);
    EXPECT_EQ(linked.get_series(), (floats{1, 2}));
}

// Values that an owner keeps: the property watches the owner and points
// into its block. A new owner drops the links into owners that expired,
// and keeps those of owners that live.
TEST(ItemsOutput, LinksIntoBlocksFollowTheirOwners) {
    const floats first{1, 2, 3, 4, 5, 6, 7, 8}, second{11, 12, 13, 14, 15, 16, 17, 18};
    // Tokens stand for the owners: the blocks stay readable after an owner
    // expires, so a link that outlived its owner would still answer.
    auto owner_a = std::make_shared<int>(0), owner_b = std::make_shared<int>(0);
    torvo_property p = output();
    p.set_number_of_elements(1);
    // Gives a view of n floats starting at index at of the block, so pointed(first, 0, 2) reads 1
    // and 2.
    auto pointed = [](const floats& block, std::size_t at, std::size_t n) {
        return std::span<const float>(block.data() + at, n);
    };
    p.set_series_pipe_by_ref(0, owner_a, pointed(first, 0, 2));
    p.set_extremes(0, owner_a, &first[4], &first[5], &first[6], &first[7]);
    // Element 1 reads second from index 2, giving 13 and 14, and its extremes second[4] to
    // second[7], 15 to 18; together with element 0 the pipe minima are 5 and 15 and the
    // time-of-max values 8 and 18.
    p.set_series_pipe_by_ref(1, owner_b, pointed(second, 2, 2));
    p.set_extremes(1, owner_b, &second[4], &second[5], &second[6], &second[7]);
    EXPECT_EQ(p.get_series_pipe(), (std::vector<floats>{{1, 2}, {13, 14}}));
    EXPECT_EQ(p.get_extr_min_pipe(), (floats{5, 15}));
    EXPECT_EQ(p.get_extr_tmax_pipe(), (floats{8, 18}));

    // The first owner goes; a third one comes for the series only.
    owner_a.reset();
    auto owner_c = std::make_shared<int>(0);
    // The whole series now reads first from index 1 with length 3, giving 2, 3 and 4, while
    // element 1 under owner_b still answers 13 and 14, with a max of 16.
    p.set_series_by_ref(owner_c, pointed(first, 1, 3));
    EXPECT_EQ(p.get_series(), (floats{2, 3, 4}));
    expect_refusals(p, {{"get_series(0)", [](const torvo_property& q) { q.get_series(0); }}}, series_refusal);
    expect_refusals(p, {{"get_extr_min(0)", [](const torvo_property& q) { q.get_extr_min(0); }}},
                    extreme_refusal);
    EXPECT_EQ(p.get_series(1), (floats{13, 14}));
    EXPECT_EQ(p.get_extr_max(1), 16);
    // Taken while owner_b lives, so the loop below shows that a copy, too, loses links whose owner
    // expires afterwards.
    const torvo_property copy = p;

    // The second owner goes too: its links go, the third's stay.
    owner_b.reset();
    for (const torvo_property* q : {static_cast<const torvo_property*>(&p), &copy}) {
        expect_refusals(*q, {{"get_series(1)", [](const torvo_property& r) { r.get_series(1); }}}, series_refusal);
        expect_refusals(*q, {{"get_extr_max(1)", [](const torvo_property& r) { r.get_extr_max(1); }}},
                        extreme_refusal);
        EXPECT_EQ(q->get_series(), (floats{2, 3, 4}));
    }
    // Element 1's extremes move to owner_c and tmin reads second[2], which is 13; its series stays
    // refused, since its owner is still gone.
    p.set_extremes(1, owner_c, &second[0], &second[1], &second[2], &second[3]);
    EXPECT_EQ(p.get_extr_tmin(1), 13);
    expect_refusals(p, {{"get_series(1)", [](const torvo_property& r) { r.get_series(1); }}}, series_refusal);
    // Once owner_c goes, the whole series and element 1's extremes refuse, because both were
    // linked under it.
    owner_c.reset();
    expect_refusals(p, series_getters, series_refusal);
    expect_refusals(p, {{"get_extr_tmin(1)", [](const torvo_property& r) { r.get_extr_tmin(1); }}},
                    extreme_refusal);
}

// The disused check comes before the load and bounds checks: element 9 lies out of range, yet the
// disused text is what comes back. Clearing the flag brings back the linked value 1.
TEST(ItemsOutput, DisusedIsRefusedFirst) {
    output_cache cache;
    torvo_property p = output();
    p.set_series_by_ref(cache.add_series({1}));
    cache.add_extremes(p, 0, 1);
    p.set_disused(true);
    expect_refusals(p, series_getters, "Component is disused");
    expect_refusals(p, extreme_getters, "Component is disused");
    expect_refusals(p,
                    {{"get_series_pipe()", [](const torvo_property& q) { q.get_series_pipe(); }},
                     {"get_series(9)", [](const torvo_property& q) { q.get_series(9); }},
                     {"get_extr_min(9)", [](const torvo_property& q) { q.get_extr_min(9); }}},
                    "Component is disused");
    p.set_disused(false);
    EXPECT_EQ(p.get_series(), floats{1});
}

// With three elements the slots run from 0 to 3. Slot 4 or -1 throws in the setter, and the
// getters report such an element as out of range. Until every slot has a series, the whole pipe
// refuses with the not-loaded text.
TEST(ItemsOutput, PipeElements) {
    torvo_property p = output();
    p.set_number_of_elements(3);
    const torvo_series_ptr s = std::make_shared<const floats>(floats{5});
    try {
        p.set_series_pipe_by_ref(4, s);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Pressure has only 3 element");
    }
    EXPECT_THROW(p.set_series_pipe_by_ref(-1, s), std::runtime_error);
    const std::string out_of_range = "Element not within total number of elements";
    expect_refusals(p,
                    {{"get_series(4)", [](const torvo_property& q) { q.get_series(4); }},
                     {"get_series(-1)", [](const torvo_property& q) { q.get_series(-1); }},
                     {"get_extr_max(4)", [](const torvo_property& q) { q.get_extr_max(4); }},
                     {"get_extr_tmin(-1)", [](const torvo_property& q) { q.get_extr_tmin(-1); }}},
                    out_of_range);
    EXPECT_THROW(p.set_extremes(4, nullptr, nullptr, nullptr, nullptr), std::runtime_error);
    for (int element = 0; element < 3; ++element)
        p.set_series_pipe_by_ref(element, s);
    // One element missing: the whole pipe is refused.
    expect_refusals(p, {{"get_series_pipe()", [](const torvo_property& q) { q.get_series_pipe(); }}},
                    series_refusal);
    p.set_series_pipe_by_ref(3, s);
    EXPECT_EQ(p.get_series_pipe().size(), 4u);
    EXPECT_EQ(p.get_series(3), floats{5});

    // Growing and shrinking keep the slots that stay.
    p.set_number_of_elements(5);
    EXPECT_EQ(p.get_series(3), floats{5});
    expect_refusals(p, {{"get_series(5)", [](const torvo_property& q) { q.get_series(5); }}}, series_refusal);
    // Shrinking to one leaves two slots whose series still answer.
    p.set_number_of_elements(1);
    EXPECT_EQ(p.get_series_pipe().size(), 2u);
}

// A pipe quantity linked at once: element j reads column j of each block.
TEST(ItemsOutput, APipeTakesConsecutiveColumnsAtOnce) {
    auto block = std::make_shared<const floats>(floats{1, 2, 3, 4, 5, 6, 10, 11, 12, 20, 21, 22});
    const float* at = block->data();
    torvo_property p = output();
    p.set_number_of_elements(2);
    // The arguments are the block, the series start, a length of 2, then min at +6, max at +9,
    // tmin at +0 and tmax at +3. Two elements give three slots: slot j's series starts 2j floats
    // in, giving 1 2, 3 4 and 5 6, and each extreme reads j floats after its pointer, so the
    // minima are 10, 11 and 12.
    p.set_pipe_output_by_ref(block, at, 2, at + 6, at + 9, at, at + 3);
    EXPECT_EQ(p.get_series_pipe(), (std::vector<floats>{{1, 2}, {3, 4}, {5, 6}}));
    EXPECT_EQ(p.get_extr_min_pipe(), (floats{10, 11, 12}));
    EXPECT_EQ(p.get_extr_max_pipe(), (floats{20, 21, 22}));
    EXPECT_EQ(p.get_extr_tmin_pipe(), (floats{1, 2, 3}));
    EXPECT_EQ(p.get_extr_tmax_pipe(), (floats{4, 5, 6}));
    const torvo_property copy = p;
    EXPECT_EQ(copy.get_series(2), (floats{5, 6}));
    // With the test's pointer gone the copy refuses both series and extremes, so the link alone
    // does not keep the block readable.
    block.reset();
    expect_refusals(copy, {{"get_series_pipe()", [](const torvo_property& q) { q.get_series_pipe(); }}},
                    series_refusal);
    expect_refusals(copy, {{"get_extr_max_pipe()", [](const torvo_property& q) { q.get_extr_max_pipe(); }}},
                    extreme_refusal);
}

// The input kind HIS has no series at all. A HOS property with no elements refuses both pipe
// setters as not from a pipe. Extremes are accepted for any kind, and GLOQ, COS and NOS each
// accept a whole series.
TEST(ItemsOutput, SettersRefuseWhatTheQuantityCannotHold) {
    torvo_property input(1, "Length", 'C', 'R', "HIS", "length", kind::HIS, "L", -999, 0, 0, "NoDependency", 0, 'I',
                         1);
    const torvo_series_ptr s = std::make_shared<const floats>(floats{1});
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { input.set_series_by_ref(s); }, "Length property has no series"},
        {[&] { input.set_series_pipe_by_ref(0, s); }, "Length property has no series"},
        {[&] { torvo_property q = output(); q.set_series_pipe_by_ref(0, s); }, "Pressure is not from a pipe"},
        {[&] { input.set_pipe_output_by_ref(s, s->data(), 1, &(*s)[0], &(*s)[0], &(*s)[0], &(*s)[0]); },
         "Length property has no series"},
        {[&] {
             torvo_property q = output();
             q.set_pipe_output_by_ref(s, s->data(), 1, &(*s)[0], &(*s)[0], &(*s)[0], &(*s)[0]);
         },
         "Pressure is not from a pipe"},
    };
    for (const auto& [call, text] : cases) {
        try {
            call();
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), text);
        }
    }
    // Extremes are taken for any kind.
    output_cache cache;
    cache.add_extremes(input, 0, 1);
    EXPECT_EQ(input.get_extr_min(), 1);
    for (kind series_kind : {kind::GLOQ, kind::COS, kind::NOS}) {
        torvo_property q = output(series_kind);
        q.set_series_by_ref(s);
        EXPECT_EQ(q.get_series(), floats{1});
    }
}

TEST(ItemsOutput, NegativeElementCountIsRefused) {
    torvo_property p = output();
    p.set_number_of_elements(2);
    // The refused count leaves the earlier count of 2 in place.
    EXPECT_THROW(p.set_number_of_elements(-1), std::invalid_argument);
    EXPECT_EQ(p.get_number_of_elements(), 2);
    // A count of zero makes the pipe getter refuse exactly as for a fresh property.
    p.set_number_of_elements(0);
    expect_refusals(p, {{"get_series_pipe()", [](const torvo_property& q) { q.get_series_pipe(); }}},
                    "Pressure does not belong to a pipe");
}

TEST(ItemsOutput, ScalarByReference) {
    torvo_property input(1, "Length", 'C', 'R', "HIS", "length", kind::HIS, "L", -999, 0, 0, "NoDependency", 0, 'I',
                         1);
    float value = -999;
    try {
        // set_scalar_by_ref checks the value against the property's minimum and throws, while
        // set_scalar accepts the same value.
        input.set_scalar_by_ref(value);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Value below minimum value");
    }
    EXPECT_NO_THROW(input.set_scalar(value));

    torvo_property picked(1, "Mode", 'C', 'C', "NOV", "", kind::NOV, "", 0, 0, 0, "NoDependency", 0, 'I', 1);
    picked.set_list({"a", "b"});
    value = 3;
    // A value of 3 is refused for a list of two entries, and the spec status stays false.
    EXPECT_THROW(picked.set_scalar_by_ref(value), std::runtime_error);
    EXPECT_FALSE(picked.get_spec_status());

    torvo_property result = output(kind::HOV);
    value = 4.5f;
    result.set_scalar_by_ref(value);
    // Changing the variable after the call leaves 4.5 in the property, so the value is read at the
    // time of the call; the call also marks the property modified.
    value = 0;
    EXPECT_EQ(result.get_scalar_float(), 4.5f);
    EXPECT_TRUE(result.is_modified());
}

} // namespace
