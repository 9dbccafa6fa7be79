#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace lensprobe {

// A map that keeps its keys in order of first insertion. Setting an existing key replaces its
// value and keeps its position.
template <typename Key, typename Value>
class InsertionOrderedMap {
  public:
    void Set(const Key& key, Value value) {
        auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const auto& entry) { return entry.first == key; });
        if (found == entries.end()) {
            entries.emplace_back(key, std::move(value));
        } else {
            found->second = std::move(value);
        }
    }
    const std::vector<std::pair<Key, Value>>& Entries() const { return entries; }

  private:
    std::vector<std::pair<Key, Value>> entries;
};

// Unique camera name -> camera index.
using ConnectedCameraMap = InsertionOrderedMap<std::string, int>;
// Camera index -> resolution strings ("1280 720": width, one blank, height).
using ResolutionMap = InsertionOrderedMap<int, std::vector<std::string>>;

struct CameraMaps {
    ConnectedCameraMap connectedCameras;
    ResolutionMap cameraSupportedResolutions;
};

// "<width> <height>" in decimal.
inline std::string ResolutionString(long long width, long long height) {
    return std::to_string(width) + " " + std::to_string(height);
}

}  // namespace lensprobe
