// jobcore-run avatar end to end: the CSV it writes, the same bytes on every run and on both
// library builds, and its usage and input errors.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "avatar/avatar_files.h"
#include "tools/run_program.h"

namespace {

using namespace avatar_files;
using testing_support::RunProgram;

// Fixture that runs the avatar command as a separate program inside the test's temporary folder.
class AvatarCommand : public testing_support::TemporaryFolderTest {
  protected:
    // Runs "avatar <model> --csv <folder>/<name>" plus extra options and returns the CSV's bytes
    // as a string. A non-zero status is recorded as a failure, but the file is still read. Giving
    // each run its own name keeps the runs that are compared from reading the same file.
    std::string Csv(const fs::path& model, std::vector<std::string> extra, const char* name) {
        const fs::path csv = folder_ / name;
        std::vector<std::string> arguments{"avatar", model.string(), "--csv", csv.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const auto result = RunProgram(JOBCORE_RUN, arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        const std::vector<char> bytes = Bytes(csv);
        return {bytes.begin(), bytes.end()};
    }
};

TEST_F(AvatarCommand, WritesEveryJointOfEveryFrameInTheFilesCoordinates) {
    // 0.5 s at 30 fps gives frames 0 to 14, which is the 15 checked at the end.
    const std::string csv = Csv(kVrm0, {"--seconds", "0.5", "--fps", "30"}, "godette.csv");
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "frame,seconds,node,name,x,y,z");
    std::set<int> frames;
    std::set<std::string> names;
    int rows = 0;
    while (std::getline(lines, line)) {
        ++rows;
        std::istringstream fields(line);
        std::string frame, seconds, node, name;
        std::getline(fields, frame, ',');
        std::getline(fields, seconds, ',');
        std::getline(fields, node, ',');
        std::getline(fields, name, ',');
        frames.insert(std::stoi(frame));
        // The seconds column must equal frame / 30; for example, frame 3 must give 0.1 within
        // 1e-9.
        EXPECT_NEAR(std::stod(seconds), std::stoi(frame) / 30.0, 1e-9) << line;
        names.insert(name);
        // At rest (frame 0) the ribbon's end hangs where the file puts it: behind the chest,
        // +z in the file's axes (the engine's mirrored x never shows).
        if (frame == "0" && name == "Ribbon_end") {
            // The fields stream already stands after the name column, so it reads x, y and z, with
            // the commas between them going into comma.
            double x, y, z;
            char comma;
            fields >> x >> comma >> y >> comma >> z;
            EXPECT_NEAR(x, 0.0, 1e-6);
            // The expected y adds up to 0.86028, and z below adds up to -0.113094, each within
            // 1e-4.
            EXPECT_NEAR(y, 0.050284 + 0.595369 + 0.114954 + 0.160611 - 0.060938, 1e-4);
            EXPECT_NEAR(z, -0.041128 + 0.005253 - 0.042520 - 0.034699, 1e-4);
        }
    }
    EXPECT_EQ(frames.size(), 15u);
    // 15 frames times 16 joints gives 240 rows.
    EXPECT_EQ(rows, 15 * 16);  // 16 joints: 8 chain roots and their ends
    EXPECT_EQ(names.count("HairBall_Center_End"), 1u);
}

TEST_F(AvatarCommand, SameCsvOnEveryRunAndBothLibraryBuilds) {
    // Each model is checked on its own, and SCOPED_TRACE names the model in any failure message.
    for (const fs::path& model : {kVrm0, kPlane}) {
        SCOPED_TRACE(model.filename().string());
        const std::string first = Csv(model, {"--seconds", "2"}, "first.csv");
        // A second run with the same options must give the same bytes.
        EXPECT_EQ(Csv(model, {"--seconds", "2"}, "second.csv"), first);
#ifdef JOBCORE_MACHO
        // When JOBCORE_MACHO is defined, it names the other library build, loaded through
        // --library, which must give the same CSV.
        EXPECT_EQ(Csv(model, {"--seconds", "2", "--library", JOBCORE_MACHO}, "macho.csv"), first);
#endif
        // Another motion is another result.
        EXPECT_NE(Csv(model, {"--seconds", "2", "--motion", "nod"}, "nod.csv"), first);
    }
}

// Usage errors exit with status 2, while unreadable, unwritable or unsuitable input exits with 1.
TEST_F(AvatarCommand, RefusesBadUsageAndModelsThatAreNoAvatars) {
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* message;
    } kCases[] = {
        {{"avatar", kVrm0.string(), "--motion", "dance"}, 2, "unknown motion 'dance'"},
        {{"avatar", kVrm0.string(), "--fps", "0"}, 2, "--fps"},
        {{"avatar", kVrm0.string(), "--seconds", "0.001"}, 2, "makes no frame"},
        {{"avatar"}, 2, "avatar takes one model file"},
        {{"avatar", "/nonexistent.vrm"}, 1, "cannot read the model /nonexistent.vrm"},
        {{"avatar", "/usr/share/assimp/models/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb"},
         1,
         "not a VRM avatar"},
        {{"avatar", kVrm0.string(), "--profiles", "p.json"}, 2, "--profiles belongs to --audio"},
        {{"avatar", kVrm0.string(), "--gate", "-40"}, 2, "--gate belongs to --audio"},
        {{"avatar", kVrm0.string(), "--audio", "/nonexistent.wav"}, 1, "/nonexistent.wav"},
        {{"avatar", kSphere.string(), "--audio", "/nonexistent.wav"},
         1,
         "the avatar has no mouth expressions"},
        {{"avatar", kVrm0.string(), "--out", "/nonexistent/folder/out.glb"},
         1,
         "cannot write /nonexistent/folder/out.glb"},
    };
    for (const auto& c : kCases) {
        const auto result = RunProgram(JOBCORE_RUN, c.arguments);
        // The message only has to appear somewhere in standard error, so the rest of the error
        // text can change without breaking the test.
        EXPECT_EQ(result.status, c.status) << c.message << "\n" << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // --help succeeds and must name every option on standard output.
    const auto help = RunProgram(JOBCORE_RUN, {"avatar", "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--motion", "--seconds", "--fps", "--csv", "--audio", "--profiles",
                               "--gate", "--out", "--png"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

}  // namespace
