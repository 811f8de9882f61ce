// The index of names filing a key again: under another name it leaves the
// first, under its own name it stays filed once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "torvo_name_index.h"

TEST(name_index_put, a_key_filed_again_under_another_name_leaves_the_first) {
    torvo_name_index index;
    index.put("H1", "Pipe 1");
    index.put("H2", "Pipe 1");
    index.put("H1", "Pipe 2");
    EXPECT_EQ(index.keys_of("Pipe 1"), std::vector<std::string>{"H2"});
    EXPECT_EQ(index.keys_of("Pipe 2"), std::vector<std::string>{"H1"});
    ASSERT_NE(index.name_of("H1"), nullptr);
    EXPECT_EQ(*index.name_of("H1"), "Pipe 2");
    EXPECT_EQ(index.size(), 2u);
}

TEST(name_index_put, a_key_filed_again_under_its_name_is_filed_once_and_last) {
    torvo_name_index index;
    index.put("H1", "Pipe");
    index.put("H2", "Pipe");
    index.put("H1", "Pipe");
    EXPECT_EQ(index.keys_of("Pipe"), (std::vector<std::string>{"H2", "H1"}));
    index.erase("H2");
    index.erase("H1");
    EXPECT_TRUE(index.keys_of("Pipe").empty());
    EXPECT_EQ(index.name_of("H1"), nullptr);
    EXPECT_EQ(index.size(), 0u);
}
