// An output file written step by step as a run goes holds what the file of
// the whole run written at its end holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pelmo_file.h"
#include "scratch_dir.h"
#include "torvo_output_writer.h"

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A run's values over the sample's quantities: each quantity's places in a
// step's row, the steps it is set at, and rows of every step.
struct made_run {
    struct quantity {
        std::size_t offset = 0, width = 0;
        std::size_t from = 1, until = 0;  // 1-based steps it is set at
        bool value_only = false, lowest = false;
    };
    std::vector<std::vector<quantity>> of_item;  // by position in the items
    std::vector<std::vector<float>> rows;        // by 0-based step
    std::vector<float> times;

    made_run(const std::vector<output_item>& items, int steps) {
        std::size_t width = 0, k = 0;
        for (const output_item& item : items) {
            auto& own = of_item.emplace_back();
            for (const output_quantity& q : item.quantities) {
                quantity m;
                m.offset = width;
                m.width = static_cast<std::size_t>(std::max(q.elements, 0)) + 1;
                m.value_only = q.value_only;
                m.lowest = holds_lowest(q.description);
                // Some quantities stop before the run's end, some start
                // late: they are found only from then on.
                m.until = k % 5 == 1 ? static_cast<std::size_t>(steps) * 3 / 4 : steps;
                m.from = k % 7 == 3 ? static_cast<std::size_t>(steps) / 2 + 1 : 1;
                width += m.width;
                own.push_back(m);
                ++k;
            }
        }
        for (int step = 1; step <= steps; ++step) {
            times.push_back(0.01f * static_cast<float>(step - 1));
            auto& row = rows.emplace_back(width, nan);
            std::size_t n = 0;
            for (const auto& own : of_item)
                for (const quantity& m : own) {
                    ++n;
                    if (static_cast<std::size_t>(step) < m.from || static_cast<std::size_t>(step) > m.until) continue;
                    for (std::size_t e = 0; e < m.width; ++e)
                        row[m.offset + e] = (n + static_cast<std::size_t>(step)) % 17 == 0
                                                ? nan
                                                : static_cast<float>((n * 31 + e * 7 + static_cast<std::size_t>(step) * 13) % 101) +
                                                      0.25f * static_cast<float>(n);
                }
        }
    }

    // The places of an item's quantities as found at a step; a quantity not
    // set yet has none.
    void locate(std::size_t at, std::size_t step, std::vector<output_place>& places) const {
        for (const quantity& m : of_item[at])
            if (step < m.from) places.push_back({});
            else places.push_back({m.offset, m.width, std::min(step, m.until)});
    }

    // The rows of the whole run as they are written at its end: a value-only
    // quantity holds its extreme at every step up to its last.
    std::vector<std::vector<float>> held_rows() const {
        std::vector<std::vector<float>> held = rows;
        for (const auto& own : of_item)
            for (const quantity& m : own) {
                if (!m.value_only) continue;
                for (std::size_t e = 0; e < m.width; ++e) {
                    float top = nan;
                    for (std::size_t s = 0; s < m.until; ++s) {
                        const float v = rows[s][m.offset + e];
                        if (!std::isnan(v) && (std::isnan(top) || (m.lowest ? v < top : v > top))) top = v;
                    }
                    for (std::size_t s = 0; s < m.until; ++s) held[s][m.offset + e] = top;
                }
            }
        return held;
    }
};

// A run that takes its values from the made run's rows, its places as found
// at step `*now` (the run's last step when none is given).
output_run run_of(const made_run& made, const std::vector<output_item>& items,
                  const std::vector<std::vector<float>>& rows, const std::size_t* now = nullptr) {
    output_run run;
    run.times = made.times;
    run.locate = [&made, &items, now](const output_item& item, std::vector<output_place>& places) {
        made.locate(static_cast<std::size_t>(&item - items.data()), now ? *now : made.rows.size(), places);
    };
    run.step_values = [&rows](int step) { return std::span<const float>(rows[static_cast<std::size_t>(step - 1)]); };
    return run;
}

void add_messages(output_run& run) {
    run.steady_messages = {{"", 'I', "Steady state found", 0.0f}};
    run.unsteady_messages = {{"", 'W', "A message of the run", 1.5f}, {"", 'E', "And another", 2.0f}};
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](float x, float y) { return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y); });
}

// Every group of the output, value for value, as the case library reads it.
void expect_same_output(const std::string& streamed, const std::string& whole, const output_layout& layout) {
    pelmo_file a(streamed, true), b(whole, true);
    a.open('r');
    b.open('r');
    const int steps = b.get_int_attribute("OUTPUT_TIME", "N_timesteps");
    ASSERT_EQ(a.get_int_attribute("OUTPUT_TIME", "N_timesteps"), steps);
    std::vector<float> ta(steps), tb(steps);
    if (steps > 0) {
        a.get_float_element("OUTPUT_TIME", "Value", {1, steps, 1}, ta);
        b.get_float_element("OUTPUT_TIME", "Value", {1, steps, 1}, tb);
    }
    EXPECT_TRUE(same_bits(ta, tb));
    if (steps > 0)
        for (const std::string& postfix : layout.postfixes()) {
            const std::string values = "OUTP_" + postfix;
            const int columns = b.get_int_attribute(values, "N_values");
            ASSERT_EQ(a.get_int_attribute(values, "N_values"), columns) << postfix;
            if (columns == 0) continue;
            auto read = [&](pelmo_file& f, const std::string& group, const char* element, int width) {
                std::vector<std::vector<float>> out(static_cast<std::size_t>(columns), std::vector<float>(width));
                f.get_float_element(group, element, {1, columns, 1}, {1, width, 1}, out, false);
                return out;
            };
            const auto va = read(a, values, "Value", steps), vb = read(b, values, "Value", steps);
            for (int c = 0; c < columns; ++c) EXPECT_TRUE(same_bits(va[c], vb[c])) << values << " column " << c + 1;
            if (layout.value_only(postfix)) continue;
            for (const char* element : {"Value_max", "Value_min", "T_Value_max", "T_Value_min"}) {
                const auto ea = read(a, "EXTR_" + postfix, element, 1), eb = read(b, "EXTR_" + postfix, element, 1);
                for (int c = 0; c < columns; ++c)
                    EXPECT_TRUE(same_bits(ea[c], eb[c])) << postfix << " " << element << " column " << c + 1;
            }
        }
    for (const char* group : {"H_COMP_INDEX", "H_NODE_INDEX", "C_COMP_INDEX", "STEADY_MESSAGE", "UNSTEADY_MESSAGE"})
        EXPECT_EQ(a.get_maxdim_index(group), b.get_maxdim_index(group)) << group;
    const int messages = b.get_maxdim_index("UNSTEADY_MESSAGE");
    std::vector<std::string> ma(messages), mb(messages);
    a.get_string_element("UNSTEADY_MESSAGE", "Message", {1, messages, 1}, 256, ma);
    b.get_string_element("UNSTEADY_MESSAGE", "Message", {1, messages, 1}, 256, mb);
    EXPECT_EQ(ma, mb);
}

// The output quantities of a copy of the sample.
std::vector<output_item> sample_items(const scratch_dir& dir) {
    const std::string case_path = dir.path("sample.tvi");
    std::filesystem::copy_file(bin + "sample.tvi", case_path);
    return output_items_of_case(case_path, bin);
}

}  // namespace

// The sample's quantities over runs of no step, one step, and more steps
// than one write takes, some quantities found only half-way, some ending
// early, some missing a step; value-only ones hold their extreme.
TEST(output_stream, a_run_written_as_it_goes_holds_what_the_whole_run_written_at_its_end_holds) {
    scratch_dir dir;
    const std::vector<output_item> items = sample_items(dir);
    const output_layout layout(items);
    bool lowest = false, highest = false;
    for (const output_item& item : items)
        for (const output_quantity& q : item.quantities)
            if (q.value_only) (holds_lowest(q.description) ? lowest : highest) = true;
    ASSERT_TRUE(lowest && highest) << "the sample has value-only quantities of both extremes";
    for (const int steps : {0, 1, 2, 2500}) {
        SCOPED_TRACE(fmt::format("{} steps", steps));
        const made_run made(items, steps);

        const auto held = made.held_rows();
        output_run whole = run_of(made, items, held);
        add_messages(whole);
        const std::string whole_path = dir.path(fmt::format("whole_{}.tvo", steps));
        write_output_file(whole_path, layout, whole);

        std::size_t now = 0;  // the step the run has recorded last
        output_run streamed = run_of(made, items, made.rows, &now);
        streamed.times.clear();
        streamed.step_values = [&](int step) {
            EXPECT_EQ(static_cast<std::size_t>(step), now) << "a step's values are asked while they are held";
            return std::span<const float>(made.rows[static_cast<std::size_t>(step - 1)]);
        };
        // Quantities that start late come into view half-way.
        streamed.places_version = [&] { return static_cast<std::uint64_t>(now > static_cast<std::size_t>(steps) / 2); };
        const std::string streamed_path = dir.path(fmt::format("streamed_{}.tvo", steps));
        {
            output_stream stream(streamed_path, layout, streamed);
            for (now = 1; now <= static_cast<std::size_t>(steps); ++now) stream.add_step(made.times[now - 1]);
            --now;
            EXPECT_EQ(stream.steps(), steps);
            add_messages(streamed);
            stream.finish();
        }
        expect_same_output(streamed_path, whole_path, layout);
    }
}

// A run that writes one step in three, starting with a step written or with
// one not, holds the extremes the whole run written at every step holds,
// and the values of the steps it wrote; a value-only quantity holds its
// extreme over every step. Some quantities are found only half-way.
TEST(output_stream, a_run_that_writes_some_of_its_steps_holds_the_extremes_of_all) {
    scratch_dir dir;
    const std::vector<output_item> items = sample_items(dir);
    const output_layout layout(items);
    constexpr int steps = 2500;
    const made_run made(items, steps);
    const auto held = made.held_rows();
    const output_run whole = run_of(made, items, held);
    const std::string whole_path = dir.path("whole.tvo");
    write_output_file(whole_path, layout, whole);
    for (const int first_written : {1, 0}) {
        SCOPED_TRACE(first_written);
        std::size_t now = 0;  // the step the run has taken last
        int written = 0;
        std::vector<std::size_t> taken;  // the steps written, from 1
        output_run streamed = run_of(made, items, made.rows, &now);
        streamed.times.clear();
        streamed.step_values = [&](int step) {
            EXPECT_EQ(step, written + 1) << "the next step written is asked";
            return std::span<const float>(made.rows[now - 1]);
        };
        streamed.places_version = [&] { return static_cast<std::uint64_t>(now > steps / 2); };
        const std::string path = dir.path(fmt::format("some_{}.tvo", first_written));
        {
            output_stream stream(path, layout, streamed);
            for (now = 1; now <= steps; ++now) {
                if (static_cast<int>(now % 3) != first_written) {
                    stream.add_unwritten_step(made.times[now - 1]);
                    continue;
                }
                stream.add_step(made.times[now - 1]);
                ++written;
                taken.push_back(now);
            }
            --now;
            EXPECT_EQ(stream.steps(), written);
            stream.finish();
        }
        pelmo_file a(path, true), b(whole_path, true);
        a.open('r');
        b.open('r');
        ASSERT_EQ(a.get_int_attribute("OUTPUT_TIME", "N_timesteps"), written);
        std::vector<float> times(static_cast<std::size_t>(written));
        a.get_float_element("OUTPUT_TIME", "Value", {1, written, 1}, times);
        for (std::size_t w = 0; w < taken.size(); ++w) ASSERT_EQ(times[w], made.times[taken[w] - 1]);
        for (const std::string& postfix : layout.postfixes()) {
            SCOPED_TRACE(postfix);
            const int columns = b.get_int_attribute("OUTP_" + postfix, "N_values");
            ASSERT_EQ(a.get_int_attribute("OUTP_" + postfix, "N_values"), columns);
            if (columns == 0) continue;
            auto read = [&](pelmo_file& f, const std::string& group, const char* element, int width) {
                std::vector<std::vector<float>> out(static_cast<std::size_t>(columns), std::vector<float>(width));
                f.get_float_element(group, element, {1, columns, 1}, {1, width, 1}, out, false);
                return out;
            };
            const auto va = read(a, "OUTP_" + postfix, "Value", written), vb = read(b, "OUTP_" + postfix, "Value", steps);
            for (int c = 0; c < columns; ++c) {
                if (layout.value_only(postfix)) {
                    // Its extreme over every step, held from the first.
                    ASSERT_TRUE(same_bits({va[c][0]}, {vb[c][0]})) << "column " << c + 1;
                    continue;
                }
                std::vector<float> of_taken;
                for (const std::size_t step : taken) of_taken.push_back(vb[c][step - 1]);
                ASSERT_TRUE(same_bits(va[c], of_taken)) << "column " << c + 1;
            }
            if (layout.value_only(postfix)) continue;
            for (const char* element : {"Value_max", "Value_min", "T_Value_max", "T_Value_min"}) {
                const auto ea = read(a, "EXTR_" + postfix, element, 1), eb = read(b, "EXTR_" + postfix, element, 1);
                for (int c = 0; c < columns; ++c)
                    ASSERT_TRUE(same_bits(ea[c], eb[c])) << element << " column " << c + 1;
            }
        }
    }
}

// A run that ends before its output is finished leaves no half file.
TEST(output_stream, an_unfinished_file_is_removed) {
    scratch_dir dir;
    const std::vector<output_item> items = sample_items(dir);
    const output_layout layout(items);
    const made_run made(items, 3);
    const output_run run = run_of(made, items, made.rows);
    const std::string path = dir.path("unfinished.tvo");
    {
        output_stream stream(path, layout, run);
        stream.add_step(0.0f);
        stream.add_step(0.01f);
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}
