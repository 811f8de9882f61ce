#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "torvo_export.h"
#include "torvo_item.h"

class torvo_component;
class torvo_def;

// A node joins physical components (and sensors). It only records which
// components it joins, in connection order; each component records at which
// of its points the node sits.
class TORVO_API torvo_node : public torvo_item {
public:
    static const std::string _object_name;

    torvo_node(int key, std::string class_name, std::string class_sort_key, std::string name_prefix,
               std::string name, std::string type_name, torvo_def* definitions);
    // Template form, used by the definitions database once per node class.
    torvo_node(std::string class_sort_key, torvo_type type, std::string name_prefix, std::string type_name,
               std::string default_mask, std::string convert2component, torvo_def* definitions);
    // A free-standing empty node.
    torvo_node();
    torvo_node(const torvo_node&) = default;
    torvo_node(torvo_node&&) = default;
    torvo_node& operator=(const torvo_node&) = default;
    torvo_node& operator=(torvo_node&&) = default;
    ~torvo_node() override;

    void connect(torvo_component& component);
    void disconnect(torvo_component& component);
    void disconnect();
    std::vector<torvo_component*> get_connected_components() const;
    std::string get_core_quants() const;
    std::string get_node_type() const;
    virtual std::uint64_t trv_get_hash() const;

private:
    void fill_from_definitions(torvo_def* definitions);

    std::uint64_t type_tag;
    std::vector<torvo_component*> connected_components;
    std::string node_type;
};
