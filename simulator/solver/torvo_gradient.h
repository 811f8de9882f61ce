#pragma once
// One Newton step of the global gradient method, shared by the steady state
// and the node solves of a transient's time steps.
#include <vector>

#include <Eigen/SparseCore>

#include "torvo_hydraulics.h"

struct gradient_system {
    std::vector<Eigen::Triplet<double>> entries;
    Eigen::VectorXd rhs;
    std::vector<double> y;  // per link: 1 / slope of its loss
    std::vector<double> h;  // per link: its loss at the current flow

    // Adds the link's linearised flow to the balances of its unknown ends;
    // `unknown` numbers the nodes whose heads are solved, -1 for the others.
    void add_link(const hydraulic_network& net, int link, const std::vector<int>& unknown);
    // The link's flow from the new heads; whether its change is within the
    // case's accuracy.
    bool update_flow(hydraulic_network& net, int link) const;
};

// Takes the new head of a node; whether its change is within the accuracy.
bool update_head(network_node& node, double next, const convergence_limits& limits);
