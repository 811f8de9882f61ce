#pragma once
// A network built through the model's editing calls, as a user builds one:
// pipes in a chain, a twentieth as many sensors and as many adders. Shared
// by the benchmarks that edit a network and that save a new case.
#include <vector>

#include "torvo_model.h"

struct edit_network {
    std::vector<torvo_component*> pipe, sensor, adder;
};

// Needs at least 20 pipes, for one sensor and one adder.
inline edit_network add_network_components(torvo_model& m, int pipes) {
    const int sensors = pipes / 20, adders = pipes / 20;
    edit_network n{std::vector<torvo_component*>(pipes), std::vector<torvo_component*>(sensors),
                   std::vector<torvo_component*>(adders)};
    for (int i = 0; i < pipes; ++i) n.pipe[i] = &m.add_component("Pipe", {float(i), 0});
    for (int i = 0; i < sensors; ++i) n.sensor[i] = &m.add_component("Sensor", {float(20 * i), 10});
    for (int i = 0; i < adders; ++i) n.adder[i] = &m.add_component("Adder", {float(20 * i), 20});
    return n;
}

// Pipes in a chain (a node each); every sensor measures along a pipe and
// feeds its adder and the next one; the adders feed each other in turn.
inline void connect_network(torvo_model& m, const edit_network& n) {
    const auto pipes = n.pipe.size(), adders = n.adder.size();
    for (std::size_t i = 0; i + 1 < pipes; ++i) m.connect(*n.pipe[i], 2, *n.pipe[i + 1], 1);
    for (std::size_t i = 0; i < n.sensor.size(); ++i) {
        m.connect(*n.pipe[20 * i], 3, *n.sensor[i], 1);
        m.connect(*n.sensor[i], 1, *n.adder[i], 1);
        m.connect(*n.sensor[i], 1, *n.adder[(i + 1) % adders], 1);
    }
    for (std::size_t i = 0; i + 1 < adders; ++i) m.connect(*n.adder[i], 1, *n.adder[i + 1], 1);
}
