#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "camera_maps.h"
#include "camera_services.h"

namespace lensprobe {

// The distinct frame sizes of a device in the order they were first seen, as the backends that
// gather them over several formats report them.
class FrameSizeList {
  public:
    void Add(FrameDimensions size) {
        const bool known = std::ranges::any_of(sizes, [&](const FrameDimensions& other) {
            return other.width == size.width && other.height == size.height;
        });
        if (!known) sizes.push_back(size);
    }
    const std::vector<FrameDimensions>& Sizes() const { return sizes; }
    std::vector<std::string> ResolutionStrings() const {
        std::vector<std::string> resolutions;
        for (const FrameDimensions& size : sizes) {
            resolutions.push_back(ResolutionString(size.width, size.height));
        }
        return resolutions;
    }

  private:
    std::vector<FrameDimensions> sizes;
};

}  // namespace lensprobe
