// Output that does not arrive is a failure: a full or closed standard output, and output files on
// a full disk (simulated by a file-size limit, past which writes fail as they do on a full disk).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/audio_file.h"
#include "app/formant_synthesizer.h"
#include "tools/output_files.h"
#include "tools/run_program.h"

namespace {

using testing_support::Contents;

namespace fs = std::filesystem;
using testing_support::RunOptions;
using testing_support::RunProgram;

constexpr const char* kBox =
    "/usr/share/assimp/models/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb";

int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class OutputFailures : public testing_support::FolderWithVowels {};

TEST_F(OutputFailures, StandardOutputFullOrClosedIsExitOneWithOneLine) {
    const std::vector<std::vector<std::string>> commands = {{"--version"},
                                                            {"info"},
                                                            {"springs", "--frames", "2"},
                                                            {"mesh", kBox},
                                                            {"lipsync", Vowels(), "--csv"}};
    RunOptions full;
    full.output = RunOptions::Output::File;
    full.outputFile = "/dev/full";
    RunOptions closed;
    closed.output = RunOptions::Output::Closed;
    for (const auto& [what, options] : {std::pair{"full", full}, std::pair{"closed", closed}})
        for (const auto& arguments : commands) {
            const auto result = RunProgram(JOBCORE_RUN, arguments, options);
            EXPECT_EQ(result.status, 1) << what << " " << arguments[0] << ": " << result.err;
            EXPECT_NE(result.err.find("jobcore-run: cannot write to standard output"),
                      std::string::npos)
                << what << " " << arguments[0] << ": " << result.err;
            EXPECT_EQ(Lines(result.err), 1) << result.err;
        }
}

// A closed standard output at start must not hand descriptor 1 to a file the program opens: the
// OBJ would receive the printed summary, and the summary would be lost without a word.
TEST_F(OutputFailures, ClosedStandardOutputNeverReachesAnOutputFile) {
    RunOptions closed;
    closed.output = RunOptions::Output::Closed;
    const fs::path obj = folder_ / "box.obj";
    const auto result = RunProgram(JOBCORE_RUN, {"mesh", kBox, "--obj", obj.string()}, closed);
    EXPECT_EQ(result.status, 1) << result.err;
    const std::string written = Contents(obj);
    EXPECT_EQ(written.find("total:"), std::string::npos) << written.substr(0, 200);
    EXPECT_EQ(written.rfind("# converted", 0), 0u) << written.substr(0, 200);
}

// On a full disk every output file keeps its old contents and no fragment is left beside it.
TEST_F(OutputFailures, OutputFilesOnAFullDiskLeaveTheOldFileAndNoFragment) {
    struct Case {
        const char* what;
        fs::path target;  // the file that must keep its old contents
        std::vector<std::string> arguments;
    };
    const fs::path out = folder_ / "out";
    fs::create_directories(out);
    const Case cases[] = {
        {"mesh --obj", out / "box.obj", {"mesh", kBox, "--obj", (out / "box.obj").string()}},
        {"springs --csv",
         out / "tails.csv",
         {"springs", "--frames", "3", "--csv", (out / "tails.csv").string()}},
        {"lipsync --png", out / "lipsync.png", {"lipsync", Vowels(), "--png", out.string()}},
        {"calibrate --out",
         out / "profiles.json",
         {"lipsync", "calibrate", "--out", (out / "profiles.json").string(), "a=" + Vowels()}},
    };
    RunOptions diskFull;
    diskFull.fileSizeLimit = 100;  // bytes
    for (const auto& c : cases) {
        for (const auto& entry : fs::directory_iterator(out)) fs::remove(entry.path());
        std::ofstream(c.target) << "old contents\n";
        const auto result = RunProgram(JOBCORE_RUN, c.arguments, diskFull);
        EXPECT_EQ(result.status, 1) << c.what << ": " << result.err;
        // With the reason: the limit's writes fail as EFBIG does.
        EXPECT_NE(result.err.find("cannot write " + c.target.string() + ": File too large\n"),
                  std::string::npos)
            << c.what << ": " << result.err;
        EXPECT_EQ(Lines(result.err), 1) << c.what << ": " << result.err;
        EXPECT_EQ(Contents(c.target), "old contents\n") << c.what;
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(out))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{c.target.filename().string()}) << c.what;

        // Without the limit the same command replaces the file.
        const auto again = RunProgram(JOBCORE_RUN, c.arguments);
        EXPECT_EQ(again.status, 0) << c.what << ": " << again.err;
        EXPECT_NE(Contents(c.target), "old contents\n") << c.what;
    }
}

}  // namespace
