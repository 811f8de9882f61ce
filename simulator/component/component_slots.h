#pragma once
// Where the component-calculation library finds each quantity. The case
// library hands every input value and table column in one slot per
// specification (common specifications first, then operational ones) and
// takes every calculated specification back by its index; both follow the
// order of the sort's specifications in the installation's catalogue, so
// this layout changes together with the catalogue.

namespace component_slots {

// The nine global values.
namespace globals {
constexpr int density = 0;
constexpr int gravity = 1;
constexpr int time_step = 3;
constexpr int bulk_modulus = 7;
constexpr int transient_mode = 8;
constexpr int count = 9;
} // namespace globals

// PIPE1
namespace pipe {
constexpr const char* sort = "PIPE1";
constexpr int geometry_input = 0;  // 1 "Length", 2 "l-h", 3 "xyz", 4 "xyz dif"
constexpr int length = 1;
constexpr int profile_xh = 2;      // "X-distance" first, "Height" second
constexpr int s_distance = 3;
constexpr int x_abs = 4;
constexpr int y_abs = 5;
constexpr int z_abs = 6;
constexpr int x_diff = 7;
constexpr int y_diff = 8;
constexpr int z_diff = 9;
constexpr int cross_section = 10;  // 1 "Circular", 2 "Rectangle"
constexpr int inner_diameter = 11;
constexpr int inner_width = 12;
constexpr int inner_height = 13;
constexpr int fillet_size = 14;
constexpr int wall_thickness = 15;
constexpr int young_modulus = 16;
constexpr int roughness = 17;
constexpr int wave_speed_mode = 18; // 1 "Calculated", 2 "Specified"
constexpr int specified_wave_speed = 19;
constexpr int value_count = 23;

constexpr int result_wave_speed = 0;
constexpr int result_element_count = 1;
constexpr int result_friction_factor = 2;
constexpr int result_count = 3;
} // namespace pipe

// VALVE1
namespace valve {
constexpr const char* sort = "VALVE1";
constexpr int diameter = 0;
constexpr int characteristic = 1;  // "Opening" first, "Loss coefficient" second
constexpr int opening = 3;         // the first operational specification
constexpr int value_count = 4;

constexpr int result_loss_factor = 0;
constexpr int result_count = 1;
} // namespace valve

// PUMP1
namespace pump {
constexpr const char* sort = "PUMP1";
constexpr int qh = 0;              // "Discharge" first, "Head" second
constexpr int efficiency = 1;
constexpr int value_count = 6;

constexpr int result_best_efficiency_discharge = 0;
constexpr int result_count = 1;
} // namespace pump

} // namespace component_slots
