#pragma once
// The hydraulic network of a case and its steady state.
//
// Components become links between network nodes: pipes, valves, pumps, the
// legs of tees and crosses, heat exchangers and system characteristics.
// Connections without loss (a dummy element, a junction leg or exchanger
// without a loss coefficient or flow area) merge their nodes; their flows
// are recovered from the mass balance afterwards. Reservoirs and tanks fix
// the head of their node.
//
// Discharges at a point: for a component with two hydraulic points, the
// flow from point 1 to point 2; for a junction, the flow into the junction
// at that point; for a reservoir, tank or system characteristic, the flow
// out of it into the network.
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class torvo_model;

inline constexpr double torvo_nan = std::numeric_limits<double>::quiet_NaN();

struct solver_message {
    std::string key;  // of the item concerned; empty for the case as a whole
    char message_class = 'I';
    std::string text;
    float time = 0.0f;
};

enum class link_kind { pipe, valve, pump, loss, system_characteristic };

struct network_link {
    link_kind kind = link_kind::pipe;
    std::string component;
    int from = -1;  // network nodes
    int to = -1;
    // pipe
    double length = 0.0;
    double diameter = 0.0;  // hydraulic diameter
    double roughness = 0.0;
    double minor_loss = 0.0;
    // valves and losses: K of V^2/2g over the flow area
    double area = 0.0;
    double loss = 0.0;
    // pump head gain or system-characteristic head over discharge, as given
    std::vector<double> curve_q;
    std::vector<double> curve_h;
    double speed = 1.0;    // pump speed over rated speed
    double opening = 1.0;  // valve opening; its curve is the characteristic
    bool closed = false;
    // results
    double flow = 0.0;
    double flow_to = torvo_nan;  // at the to end when it differs (a pipe in a transient)
};

// A datum is the fixed head 0 behind a system characteristic.
enum class boundary_kind { reservoir, tank, datum };

struct network_boundary {
    boundary_kind kind = boundary_kind::reservoir;
    std::string component;
    int node = -1;
    double head = 0.0;
    double outflow = 0.0;  // result: into the network
    double supplied = 0.0;  // volume into the network since the start of the run
    double tank_area = torvo_nan;
    double bottom = torvo_nan;
    bool ran_empty = false;  // a tank's level fell below its bottom
};

// A connection without loss between two raw nodes (model nodes and the
// solver's own: junction centres, closed ends); its flow comes from the mass
// balance of the nodes it merges.
struct lossless_connection {
    std::string component;
    int raw_from = -1;
    int raw_to = -1;
    double flow = 0.0;  // from raw_from to raw_to; NaN when indeterminate
};

// Where the discharge at a component's point comes from: a link, a lossless
// connection or a boundary, with the sign that turns it into the point's
// convention.
struct flow_source {
    enum { none, link, lossless, boundary } from = none;
    int index = -1;
    double sign = 1.0;
};

struct network_node {
    double elevation = torvo_nan;
    bool fixed = false;
    double head = torvo_nan;
};

struct fluid_properties {
    double density = torvo_nan;
    double viscosity = torvo_nan;  // kinematic
    double gravity = torvo_nan;
    double atmospheric = torvo_nan;
};

struct convergence_limits {
    double h_abs = 0.0;
    double h_rel = 0.0;
    double q_abs = 0.0;
    double q_rel = 0.0;
    int max_iterations = 0;
};

struct hydraulic_network {
    fluid_properties fluid;
    convergence_limits limits;
    std::vector<network_node> nodes;
    std::vector<network_link> links;
    std::vector<network_boundary> boundaries;
    std::vector<lossless_connection> lossless;
    // Model node key -> network node; every hydraulic model node in use.
    std::unordered_map<std::string, int> node_of;
    // Component key -> its network node at each 1-based point (-1 when free);
    // a junction's centre is the last entry.
    std::unordered_map<std::string, std::vector<int>> points_of;
    // Component key -> index of its link, or its links for a junction.
    std::unordered_map<std::string, std::vector<int>> links_of;
    // Component key -> the discharge at each 1-based point.
    std::unordered_map<std::string, std::vector<flow_source>> flows_of;
    // Raw nodes before merging: their network node, and the raw ends of
    // links and boundaries.
    std::vector<int> raw_index;
    std::vector<std::pair<int, int>> raw_links;
    std::vector<int> raw_boundaries;
    std::vector<solver_message> messages;

    bool has_errors() const;
};

// Reads the network of the open model. Bad or missing inputs become 'E'
// messages; components the solver does not simulate become 'W' messages.
hydraulic_network build_network(torvo_model& model);

struct steady_outcome {
    bool converged = false;
    int iterations = 0;
};

// Heads and flows by the global gradient method. A part of the network
// without a head boundary, or no convergence within the case's limit, is an
// 'E' message and no result.
steady_outcome solve_steady(hydraulic_network& network);

// Flows of the boundaries and of the connections without loss, from the
// mass balance of the nodes they join.
void recover_flows(hydraulic_network& network);

// An open valve without loss at its opening that joins heads of different
// levels, alone or with others: nothing bounds its flow. One per group so
// joined, with the lowest and highest head it joins. `valves_among`, when
// given, holds the indexes of every link that may be a valve.
struct unbounded_valve {
    int link = -1;
    double lowest = 0.0;
    double highest = 0.0;
};
std::vector<unbounded_valve> unbounded_valves(const hydraulic_network& network,
                                              const std::vector<int>* valves_among = nullptr);

// Darcy-Weisbach friction factor: 64/Re when laminar, Colebrook-White to full
// precision from Re 4000 up, interpolated between.
double friction_factor(double reynolds, double relative_roughness);

// H_from - H_to for a flow through the link, and its derivative by the flow.
struct link_loss {
    double head = 0.0;
    double slope = 0.0;
};
link_loss loss_of(const network_link& link, double flow, const fluid_properties& fluid);

// Linear interpolation in a table, straight on past its ends.
double interpolate(const std::vector<double>& x, const std::vector<double>& y, double at);
