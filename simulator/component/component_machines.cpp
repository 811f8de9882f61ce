// Valves and pumps.
//
// Valve loss factor: the head loss of a valve is k Q|Q| with
//   k = zeta / (2 g A^2), A = pi D^2 / 4,
//   zeta the loss coefficient of the valve characteristic at the valve
//   opening, interpolated linearly between its points and held at its end
//   points outside them.
// Pump best efficiency discharge: the discharge of the first point of the
//   QHE_table with the highest efficiency.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include <fmt/format.h>

#include "component_calc.h"
#include "component_slots.h"

namespace component64 {

namespace {

constexpr double pi = 3.14159265358979323846;

double interpolate(std::span<const float> x, std::span<const float> y, double at) {
    if (at <= x.front())
        return y.front();
    if (at >= x.back())
        return y.back();
    std::size_t i = 1;
    while (x[i] < at)
        ++i;
    const double t = (at - x[i - 1]) / (static_cast<double>(x[i]) - x[i - 1]);
    return y[i - 1] + t * (static_cast<double>(y[i]) - y[i - 1]);
}

} // namespace

void calc_valve(calc_arguments& args) {
    namespace slot = component_slots::valve;
    args.require(slot::value_count, slot::result_count);
    const double diameter = args.positive(slot::diameter, "Valve diameter");
    const float opening = args.value(slot::opening, "Valve opening");
    if (opening < 0.0f || opening > 1.0f)
        throw calc_error(fmt::format("Valve opening must lie between 0 and 1, not {}", opening));
    const std::span<float> openings = args.finite_column(slot::characteristic, false, "Valve characteristic");
    const std::span<float> zeta = args.finite_column(slot::characteristic, true, "Valve characteristic");
    if (openings.size() != zeta.size() || openings.size() < 2)
        throw calc_error(fmt::format("Valve characteristic needs at least 2 points of opening and loss coefficient, "
                                     "not {} and {}",
                                     openings.size(), zeta.size()));
    for (std::size_t i = 1; i < openings.size(); ++i)
        if (!(openings[i] > openings[i - 1]))
            throw calc_error(fmt::format("Valve characteristic openings must increase, but point {} has {} after {}",
                                         i + 1, openings[i], openings[i - 1]));
    if (std::any_of(zeta.begin(), zeta.end(), [](float z) { return z < 0.0f; }))
        throw calc_error("Valve characteristic holds a negative loss coefficient");
    const double g = args.positive_global(component_slots::globals::gravity, "Gravitational acceleration");
    const double area = pi * diameter * diameter / 4.0;
    const double loss = interpolate(openings, zeta, opening) / (2.0 * g * area * area);
    args.set_result(slot::result_loss_factor, static_cast<float>(loss));
}

void calc_pump(calc_arguments& args) {
    namespace slot = component_slots::pump;
    args.require(slot::value_count, slot::result_count);
    const std::span<float> discharge = args.finite_column(slot::qh, false, "QHE_table");
    const std::span<float> efficiency = args.finite_column(slot::efficiency, false, "QHE_table");
    if (discharge.empty())
        throw calc_error("QHE_table has no points");
    if (efficiency.size() != discharge.size())
        throw calc_error(fmt::format("QHE_table columns Discharge and Efficiency differ in length: {} and {}",
                                     discharge.size(), efficiency.size()));
    const std::size_t best =
        static_cast<std::size_t>(std::max_element(efficiency.begin(), efficiency.end()) - efficiency.begin());
    args.set_result(slot::result_best_efficiency_discharge, discharge[best]);
}

} // namespace component64
