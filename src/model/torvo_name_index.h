#pragma once
// Complete names of the items of one kind, so that a lookup by name, hit or
// miss, never walks the item map. Several items may bear one name. The index
// holds key texts, never pointers: the items of a key are found in its map.
#include <string>
#include <unordered_map>
#include <vector>

class torvo_name_index {
public:
    // Files the key under the name, dropping the name it was filed under.
    void put(const std::string& key, const std::string& name) {
        auto [filed, added] = name_by_key.try_emplace(key, name);
        if (!added) {
            drop(key, filed->second);
            filed->second = name;
        }
        keys_by_name[name].push_back(key);
    }

    void erase(const std::string& key) {
        auto filed = name_by_key.find(key);
        if (filed == name_by_key.end()) return;
        drop(key, filed->second);
        name_by_key.erase(filed);
    }

    void clear() {
        keys_by_name.clear();
        name_by_key.clear();
    }

    std::size_t size() const { return name_by_key.size(); }

    // Room for `n` keys in all, so that filing a whole list rehashes once.
    void reserve(std::size_t n) {
        keys_by_name.reserve(n);
        name_by_key.reserve(n);
    }

    // The name the key is filed under; nullptr when it is not filed.
    const std::string* name_of(const std::string& key) const {
        auto filed = name_by_key.find(key);
        return filed == name_by_key.end() ? nullptr : &filed->second;
    }

    // The keys filed under the name, first filed first; empty when none is.
    const std::vector<std::string>& keys_of(const std::string& name) const {
        static const std::vector<std::string> none;
        auto bucket = keys_by_name.find(name);
        return bucket == keys_by_name.end() ? none : bucket->second;
    }

private:
    // Takes the key out of the keys filed under the name.
    void drop(const std::string& key, const std::string& name) {
        auto bucket = keys_by_name.find(name);
        if (bucket == keys_by_name.end()) return;
        std::erase(bucket->second, key);
        if (bucket->second.empty()) keys_by_name.erase(bucket);
    }

    std::unordered_map<std::string, std::vector<std::string>> keys_by_name;
    std::unordered_map<std::string, std::string> name_by_key;
};
