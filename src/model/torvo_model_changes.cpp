// The list of items changed since the last save or read: the items tell the
// model of their changes through their watch, and the save checks, writes and
// resets only what the list holds.
#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "torvo_model.h"

void torvo_model::rename_watch::item_changed(torvo_item& item, bool handed_out) {
    if (model.quiet_changes == change_quiet::muted) return;
    const bool keep = item.has_handed_out() || (handed_out && model.quiet_changes == change_quiet::none);
    if (!item.is_listed()) model.changed_items.insert(&item);
    item.set_listing(true, keep);
}

void torvo_model::reset_listed() {
    modified = false;
    std::erase_if(changed_items, [this](torvo_item* item) {
        // An item gone since is not touched: its address may be another's now.
        if (!item_addresses.contains(item)) return true;
        item->reset_modified();
        if (item->has_handed_out()) return false;
        item->set_listing(false, false);
        return true;
    });
    for (auto& [name, property] : glob_vars) property.set_modified(false);
}

bool torvo_model::any_listed_new(torvo_type kind) const {
    return std::any_of(changed_items.begin(), changed_items.end(), [&](const torvo_item* item) {
        return item_addresses.contains(item) && item->get_item_type() == kind && item->is_new();
    });
}

std::optional<std::vector<torvo_item*>> torvo_model::listed_without_tables(torvo_type kind) const {
    std::vector<torvo_item*> listed;
    for (torvo_item* item : changed_items) {
        if (!item_addresses.contains(item) || item->get_item_type() != kind) continue;
        for (const auto& [description, property] : std::as_const(*item))
            if (property.has_table() && (property.is_modified() || property.get_table().is_modified() ||
                                         property.get_table().are_roles_changed()))
                return std::nullopt;
        listed.push_back(item);
    }
    return listed;
}
