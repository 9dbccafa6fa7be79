// The library's includes run one way: the subsystems (and the constants generator) include frame/,
// frame/ includes math/, and all of them include base/; no folder includes one above it, and no
// subsystem includes another. Every include of a folder's header in every source is checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

// base/ 0, math/ 1, frame/ 2; every other folder (a subsystem, gen/) sits on top.
int LayerOf(const std::string& folder) {
    static const std::map<std::string, int> kLowerLayers = {{"base", 0}, {"math", 1}, {"frame", 2}};
    const auto found = kLowerLayers.find(folder);
    return found == kLowerLayers.end() ? 3 : found->second;
}

TEST(IncludeLayers, RunFromSubsystemsThroughFrameAndMathToBase) {
    const fs::path root = JOBCORE_SOURCE_DIR;
    const std::regex include(R"(^\s*#\s*include\s*"([^/"]+)/[^"]+")");
    int checked = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const fs::path relative = entry.path().lexically_relative(root);
        if (relative.begin() == relative.end() || std::next(relative.begin()) == relative.end())
            continue;  // the table and the export list at the top include no folder
        const std::string folder = relative.begin()->string();
        std::ifstream file(entry.path());
        std::string line;
        for (int number = 1; std::getline(file, line); ++number) {
            std::smatch match;
            if (!std::regex_search(line, match, include)) continue;
            ++checked;
            const std::string target = match[1];
            EXPECT_TRUE(target == folder || LayerOf(target) < LayerOf(folder))
                << relative.string() << ":" << number << " includes " << target << "/ from "
                << folder << "/, which is not below it";
        }
    }
    EXPECT_GT(checked, 100) << "no includes found under " << root;
}

}  // namespace
