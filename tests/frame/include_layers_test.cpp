// Includes run one way through the whole tree. kFolders lists every folder from the top down: the
// commands (tools/) over the application (app/) over the host (engine/) over the library (jobcore/,
// whose subsystems stand on frame/, which stands on math/, which stands on base/); lensprobe/ on a
// ladder of its own; tests/ and bench/ over everything. Every quoted include of every source in the
// tree is found the way the compiler finds it and judged against the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file includes files of its own folder and of the folders below it on its own ladder: never one
// above it, never one beside it (another folder of the same floor), never one of another ladder.
enum class Ladder {
    Product,    // the library, the host, the application and its commands
    Lensprobe,  // the camera listing tool: includes nothing of the others, nothing includes it
    Every,      // tests and benchmarks: include from every ladder; nothing includes them
};

struct Folder {
    std::string_view path;  // from the root of the tree; "*" stands for any one folder name
    Ladder ladder;
    int floor;  // a folder includes those of lower floors
    // A folder with a door is entered from outside only through that one header, by that one file.
    std::string_view door = {};
    std::string_view doorUser = {};
};

// clang-format off
constexpr Folder kFolders[] = {
    // folder            ladder             floor
    {"tests/",           Ladder::Every,     0},
    {"bench/",           Ladder::Every,     0},
    {"tools/",           Ladder::Product,   8},  // jobcore-run: its commands and their plumbing
    {"app/",             Ladder::Product,   7},  // the application's own code over the host
    {"engine/avatars/",  Ladder::Product,   6},  // engine-side records of avatars, over the host
    {"engine/",          Ladder::Product,   5},  // the host
    {"engine/macho/",    Ladder::Product,   4,   // the host's Mach-O loader
        "engine/macho/macho_image.h", "engine/library.cpp"},
    {"jobcore/*/",       Ladder::Product,   3},  // each subsystem (and gen/), on its own
    {"jobcore/frame/",   Ladder::Product,   2},
    {"jobcore/math/",    Ladder::Product,   1},
    {"jobcore/base/",    Ladder::Product,   0},
    {"jobcore/",         Ladder::Product,   0},  // the EntryPoint table (entrypoints.def)
    {"lensprobe/",       Ladder::Lensprobe, 0},
};
// clang-format on

std::vector<std::string> Segments(std::string_view path) {
    std::vector<std::string> segments;
    for (size_t start = 0, slash; (slash = path.find('/', start)) != std::string_view::npos;
         start = slash + 1)
        segments.emplace_back(path.substr(start, slash - start));
    return segments;
}

// Where a file of the tree stands: its row of kFolders and the folder it matched (for a "*" row,
// the one folder in its place), e.g. jobcore/*/ and jobcore/lipsync/.
struct Place {
    const Folder* row;
    std::string folder;
};

// The most specific row whose folder holds the file: the deepest, and a named folder before "*".
std::optional<Place> PlaceOf(std::string_view file) {
    const std::vector<std::string> folders = Segments(file);  // the file's name is not among them
    std::optional<Place> best;
    int bestRank = -1;
    for (const Folder& row : kFolders) {
        const std::vector<std::string> pattern = Segments(row.path);
        if (pattern.size() > folders.size()) continue;
        bool matches = true;
        std::string folder;
        for (size_t i = 0; i < pattern.size() && matches; ++i) {
            matches = pattern[i] == "*" || pattern[i] == folders[i];
            folder += folders[i] + "/";
        }
        const int rank = 2 * static_cast<int>(pattern.size()) +
                         (row.path.find('*') == std::string_view::npos ? 1 : 0);
        if (matches && rank > bestRank) {
            best = Place{&row, folder};
            bestRank = rank;
        }
    }
    return best;
}

// Why an include from one file of the tree of another breaks the table; nothing when it keeps it.
std::optional<std::string> Breach(std::string_view from, std::string_view to) {
    const std::optional<Place> includer = PlaceOf(from), included = PlaceOf(to);
    if (!includer) return std::string(from) + " lies in no folder of the table";
    if (!included) return std::string(to) + " lies in no folder of the table";
    const Folder& a = *includer->row;
    const Folder& b = *included->row;
    const std::string& aName = includer->folder;
    const std::string& bName = included->folder;
    if (aName == bName || a.ladder == Ladder::Every) return std::nullopt;
    if (!b.door.empty() && (to != b.door || from != b.doorUser))
        return "enters " + bName + " past its door: only " + std::string(b.doorUser) +
               " includes it, and only " + std::string(b.door);
    if (a.ladder != b.ladder)
        return "runs across ladders: " + aName + " and " + bName +
               " stand apart and never include each other";
    if (b.floor > a.floor)
        return "runs upward: " + bName + " stands above " + aName + ", which includes only " +
               "what stands below it";
    if (b.floor == a.floor)
        return "runs across: " + aName + " and " + bName + " stand on one floor (" +
               std::string(a.path) + "), and no folder includes another of its floor";
    return std::nullopt;
}

// The cases each rule is there for, including those the tree does not hold today.
TEST(IncludeLayers, TheTableAllowsDownwardIncludesOnlyAndTheMachOLoaderOnlyThroughItsDoor) {
    struct Case {
        const char* from;
        const char* to;
        bool allowed;
    };
    const Case cases[] = {
        {"tools/info_command.cpp", "app/lipsync_analyzer.h", true},
        {"tools/info_command.cpp", "engine/engine.h", true},
        {"tools/info_command.cpp", "jobcore/lipsync/records.h", true},
        {"app/lipsync_analyzer.cpp", "tools/commands.h", false},
        {"engine/scene.cpp", "app/lipsync_analyzer.h", false},
        {"engine/avatars/springbone0_avatar.h", "engine/engine.h", true},
        {"engine/engine.cpp", "engine/avatars/springbone0_avatar.h", false},
        {"engine/library.cpp", "engine/macho/macho_image.h", true},
        {"engine/library.cpp", "engine/macho/macho_layout.h", false},
        {"engine/engine.cpp", "engine/macho/macho_image.h", false},
        {"tools/info_command.cpp", "engine/macho/macho_image.h", false},
        {"engine/macho/macho_layout.h", "engine/macho/macho_unwind.h", true},
        {"engine/macho/macho_image.cpp", "engine/library.h", false},
        {"engine/entrypoints.h", "jobcore/entrypoints.def", true},
        {"jobcore/frame/dispatchers.h", "jobcore/entrypoints.def", true},
        {"jobcore/lipsync/fft.h", "jobcore/frame/raise.h", true},
        {"jobcore/lipsync/fft.h", "jobcore/rigging/rig_records.h", false},
        {"jobcore/frame/raise.h", "jobcore/lipsync/records.h", false},
        {"jobcore/math/simd.h", "jobcore/base/variant.h", true},
        {"jobcore/base/memory.h", "jobcore/math/simd.h", false},
        {"jobcore/base/memory.h", "jobcore/entrypoints.def", false},
        {"jobcore/frame/records.h", "engine/engine.h", false},
        {"lensprobe/core/logger.cpp", "lensprobe/platform/posix_home.h", true},
        {"lensprobe/core/logger.cpp", "engine/engine.h", false},
        {"engine/engine.cpp", "lensprobe/core/logger.h", false},
        {"tests/frame/macho_loader_test.cpp", "engine/macho/macho_layout.h", true},
        {"bench/lipsync/lipsync_bench.cpp", "tests/lipsync/analysis_job_fixture.h", true},
        {"engine/engine.cpp", "tests/support/value_checks.h", false},
        {"scripts/probe.cpp", "engine/engine.h", false},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> breach = Breach(c.from, c.to);
        EXPECT_EQ(!breach, c.allowed)
            << c.from << " includes " << c.to << ": " << breach.value_or("allowed");
    }
}

bool IsSource(const fs::path& file) {
    static const std::vector<std::string> kExtensions = {".h", ".hpp", ".c",   ".cc", ".cpp",
                                                         ".m", ".mm",  ".inc", ".def"};
    return std::find(kExtensions.begin(), kExtensions.end(), file.extension().string()) !=
           kExtensions.end();
}

// The include roots of the build, after the including file's own folder: the tree's root (engine/,
// tools/, app/), the library's folder (frame/..., entrypoints.def) and lensprobe's (core/...).
constexpr std::string_view kIncludeRoots[] = {"", "jobcore/", "lensprobe/"};

// The file of the tree an include names, as the compiler finds it, relative to the root.
std::optional<std::string> Resolve(const fs::path& root, const fs::path& includer,
                                   const std::string& name) {
    std::vector<fs::path> candidates = {includer.parent_path() / name};
    for (std::string_view includeRoot : kIncludeRoots)
        candidates.push_back(root / includeRoot / name);
    for (const fs::path& candidate : candidates) {
        if (!fs::is_regular_file(candidate)) continue;
        const fs::path relative = candidate.lexically_normal().lexically_relative(root);
        if (!relative.empty() && *relative.begin() != "..") return relative.generic_string();
    }
    return std::nullopt;
}

// The sources of the tree, build folders (those holding a CMakeCache.txt) and hidden ones left out.
std::vector<fs::path> Sources(const fs::path& root) {
    std::vector<fs::path> files;
    for (auto entry = fs::recursive_directory_iterator(root);
         entry != fs::recursive_directory_iterator(); ++entry) {
        if (entry->is_directory() && (entry->path().filename().string().starts_with(".") ||
                                      fs::exists(entry->path() / "CMakeCache.txt"))) {
            entry.disable_recursion_pending();
        } else if (entry->is_regular_file() && IsSource(entry->path())) {
            files.push_back(entry->path());
        }
    }
    return files;
}

TEST(IncludeLayers, EveryIncludeOfTheTreeRunsDownItsLadder) {
    const fs::path root = JOBCORE_SOURCE_ROOT;
    const fs::path generated = JOBCORE_GENERATED_DIR, appGenerated = JOBCORE_APP_GENERATED_DIR;
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    int checked = 0;
    for (const fs::path& file : Sources(root)) {
        const std::string from = file.lexically_relative(root).generic_string();
        if (!PlaceOf(from)) {
            ADD_FAILURE() << from << " lies in no folder of the table: give its folder a row";
            continue;
        }
        if (PlaceOf(from)->row->ladder == Ladder::Every) continue;
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (!std::regex_search(line, match, include)) continue;
            const std::string name = match[1];
            const std::optional<std::string> to = Resolve(root, file, name);
            if (!to) {
                // The constants the build generates for the library, and the data it embeds in
                // the application, are their own.
                EXPECT_TRUE(fs::exists(generated / name) || fs::exists(appGenerated / name))
                    << from << ":" << number << " includes \"" << name
                    << "\", which is neither a file of the tree nor one the build generates";
                continue;
            }
            ++checked;
            if (const std::optional<std::string> breach = Breach(from, *to))
                ADD_FAILURE() << from << ":" << number << " includes \"" << name << "\" (" << *to
                              << "): " << *breach;
        }
    }
    EXPECT_GT(checked, 300) << "too few includes found under " << root;
}

}  // namespace
