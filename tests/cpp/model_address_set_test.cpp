// The set of item addresses behind the model's ownership test: a seeded
// sequence of inserts and erases answers as a standard set does, through
// growth, wrap-around at the table's end and the shifting of entries into
// the hole an erase leaves.
#include <gtest/gtest.h>

#include <random>
#include <unordered_set>
#include <vector>

#include "torvo_address_set.h"

TEST(model_address_set, answers_as_a_standard_set_through_inserts_and_erases) {
    std::vector<char> objects(3000);
    torvo_address_set set;
    std::unordered_set<const void*> expected;
    std::mt19937 random(14);
    std::uniform_int_distribution<std::size_t> pick(0, objects.size() - 1);
    for (int step = 0; step < 200000; ++step) {
        const void* address = &objects[pick(random)];
        // Mostly inserts first, then mostly erases, so the table grows and
        // empties again with long runs of neighbours.
        const bool insert = random() % 100 < (step < 100000 ? 70u : 30u);
        if (insert) {
            set.insert(address);
            expected.insert(address);
        } else {
            set.erase(address);
            expected.erase(address);
        }
        if (step % 997 == 0) {
            for (const char& object : objects)
                ASSERT_EQ(set.contains(&object), expected.count(&object) != 0) << "step " << step;
        }
        ASSERT_EQ(set.size(), expected.size());
    }
    for (const char& object : objects) EXPECT_EQ(set.contains(&object), expected.count(&object) != 0);
    EXPECT_FALSE(set.contains(nullptr));
    set.clear();
    EXPECT_FALSE(set.contains(&objects[0]));
    EXPECT_EQ(set.size(), 0u);
}
