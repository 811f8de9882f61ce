#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "torvo_export.h"
#include "torvo_item.h"

class torvo_component;

// A signal line between an output (a control output channel, or for sensor
// lines a point of a physical component) and an input (a control input
// channel or the control point of a controllable physical component). The
// line records its two ends only; the components record the line.
class TORVO_API torvo_sig_line : public torvo_item {
public:
    static const std::string _object_name;

    torvo_sig_line(int key, std::string name);
    torvo_sig_line();
    torvo_sig_line(const torvo_sig_line&) = default;
    torvo_sig_line(torvo_sig_line&&) = default;
    torvo_sig_line& operator=(const torvo_sig_line&) = default;
    torvo_sig_line& operator=(torvo_sig_line&&) = default;
    ~torvo_sig_line() override;

    void connect_input(torvo_component& component, int point);
    void connect_output(torvo_component& component, int point);
    // What connect_input and connect_output refuse, refused alike without a change.
    void check_input(const torvo_component& component, int point) const;
    void check_output(const torvo_component& component, int point) const;
    torvo_component* get_input_component() const;
    torvo_component* get_output_component() const;
    int get_input_connection_point() const;
    int get_output_connection_point() const;
    std::string get_signal_line_type() const;
    void set_signal_line_type(std::string value);
    std::vector<int> get_con_points() const;
    void set_con_point(std::vector<int> value);
    // The case file keeps no position for a line: it is drawn between the
    // components it joins, so a position set here would be lost by the save.
    void set_position(const std::vector<float>& value) override;
    virtual std::uint64_t trv_get_hash() const;

private:
    std::vector<int> con_points;
    std::string signal_line_type;
    torvo_component* input_component = nullptr;
    torvo_component* output_component = nullptr;
    int input_connection_point = 0;
    int output_connection_point = 0;
    std::uint64_t type_tag;
};
