// The model jobcore-run avatar --out writes, played in a real browser: headless Chromium loads it
// with three.js's plain glTF loader (no VRM add-on) from a page served on the loopback, renders
// its animation at two moments and measures how the pictures differ around the spring joints
// (browser/play.mjs). The hair must move where the head is at the same pose; a settled avatar
// that does not move must give the same picture twice.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "avatar/avatar_files.h"
#include "avatar/headless_chromium.h"
#include "tools/run_program.h"

namespace {

using namespace avatar_files;
using nlohmann::json;
using testing_support::RunningProgram;
using testing_support::RunProgram;

const fs::path kBrowserTools = BROWSER_TOOLS;
constexpr int kPictureSize = 384;

// One page: a written model, the two moments to compare, the joints (glTF nodes) to look at,
// and the axis the camera looks along.
struct Showing {
    std::string model;
    std::string times;
    std::vector<int> joints;
    const char* view;
    std::string picture;  // where the screenshot of the page is kept
};

class AvatarInBrowser : public testing_support::TemporaryFolderTest {
  protected:
    // Writes the avatar's animated model into the site folder; returns its spring joints (the
    // nodes of its CSV).
    std::vector<int> WriteModel(const std::string& name, std::vector<std::string> options) {
        std::vector<std::string> arguments{"avatar", kVrm0.string(),
                                           "--out",  (site() / name).string(),
                                           "--csv",  (folder_ / "joints.csv").string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const auto result = RunProgram(JOBCORE_RUN, arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        std::ifstream csv(folder_ / "joints.csv");
        std::string line;
        std::getline(csv, line);
        std::vector<int> joints;
        while (std::getline(csv, line)) {
            std::istringstream fields(line);
            std::string frame, seconds, node;
            std::getline(fields, frame, ',');
            std::getline(fields, seconds, ',');
            std::getline(fields, node, ',');
            if (frame != "0") break;
            joints.push_back(std::stoi(node));
        }
        return joints;
    }

    fs::path site() const { return folder_ / "site"; }

    // Serves the site folder (the page, three.js and the models) with python3's http.server on
    // the loopback and shows each page in one headless Chromium; returns each page's result.
    std::vector<json> Show(const std::vector<Showing>& showings) {
        fs::copy_file(kBrowserTools / "play.html", site() / "play.html");
        fs::copy_file(kBrowserTools / "play.mjs", site() / "play.mjs");
        fs::create_directory_symlink(kBrowserTools / "node_modules" / "three", site() / "three");

        RunningProgram server(PYTHON3, {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                        "--directory", site().string()});
        if (!server.WaitForOutput("/) ...", 20)) {
            ADD_FAILURE() << "the HTTP server did not start: " << server.Finish(5).err;
            return {};
        }
        const std::string& announced = server.output();
        const size_t port = announced.find(" port ");
        const std::string origin =
            "http://127.0.0.1:" + std::to_string(std::stoi(announced.substr(port + 6)));

        std::vector<json> results;
        {
            HeadlessChromium browser(CHROMIUM, folder_ / "profile", folder_ / "chromium.log",
                                     2 * kPictureSize + 40, kPictureSize + 200);
            for (const Showing& showing : showings) {
                std::string joints;
                for (int joint : showing.joints)
                    joints += (joints.empty() ? "" : ",") + std::to_string(joint);
                const std::string session =
                    browser.Open(origin + "/play.html?model=" + showing.model +
                                 "&times=" + showing.times + "&joints=" + joints +
                                 "&view=" + showing.view + "&size=" + std::to_string(kPictureSize));
                // The page writes its result when it has rendered both moments (seconds in
                // software).
                std::string text = "loading";
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
                while (text == "loading" && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    const json value = browser.Evaluate(
                        session, "document.getElementById('result')?.textContent ?? 'loading'");
                    text = value.is_string() ? value.get<std::string>() : "loading";
                }
                const std::vector<unsigned char> png = browser.Screenshot(session);
                std::ofstream(showing.picture, std::ios::binary)
                    .write(reinterpret_cast<const char*>(png.data()),
                           static_cast<std::streamsize>(png.size()));
                std::cout << "page " << showing.model << " at " << showing.times << ": " << text
                          << "\nscreenshot: " << showing.picture << "\n";
                results.push_back(json::parse(text, nullptr, false));
            }
        }
        server.Signal(SIGTERM);
        server.Finish(5);
        return results;
    }

    void SetUp() override {
        TemporaryFolderTest::SetUp();
        fs::create_directories(site());
    }
};

double MostMoved(const json& result) {
    const std::vector<double> moves = result["jointMovePixels"].get<std::vector<double>>();
    return moves.empty() ? 0.0 : *std::max_element(moves.begin(), moves.end());
}

TEST_F(AvatarInBrowser, TheHairMovesWhereTheHeadRestsAndNothingMovesWhenTheAvatarStandsStill) {
    ASSERT_TRUE(fs::exists(kBrowserTools / "node_modules" / "three" / "examples"))
        << "three.js is not installed: run scripts/install-deps.sh";
    // Nodding, the head passes its rest pose every half period (1 / 1.4 s, 50 frames at 70 fps),
    // going down and coming up: the same head, the hair swinging the other way. Seen from the
    // side (x), which the nod turns about.
    const std::vector<int> joints =
        WriteModel("nod.glb", {"--motion", "nod", "--fps", "70", "--seconds", "4"});
    // Standing still, the chains have settled long before 3 s.
    WriteModel("still.glb", {"--motion", "still", "--seconds", "4"});
    ASSERT_EQ(joints.size(), 16u);
    const std::vector<json> results = Show(
        {{"nod.glb", "2.857142857,3.571428571", joints, "x",
          std::string(PICTURES) + "/avatar_browser_nod.png"},
         {"still.glb", "3,3.9", joints, "x", std::string(PICTURES) + "/avatar_browser_still.png"}});
    ASSERT_EQ(results.size(), 2u);
    for (const json& result : results) {
        ASSERT_TRUE(result.is_object() && !result.contains("error")) << result.dump();
        ASSERT_EQ(result["projected"].size(), 2u);
        // Every joint in the picture.
        for (const json& at : result["projected"][0]) {
            EXPECT_GT(at[0].get<double>(), 0.0);
            EXPECT_LT(at[0].get<double>(), kPictureSize);
            EXPECT_GT(at[1].get<double>(), 0.0);
            EXPECT_LT(at[1].get<double>(), kPictureSize);
        }
    }

    const json& nod = results[0];
    EXPECT_EQ(nod["tracks"], 17);  // the head and the 16 joints
    EXPECT_GT(MostMoved(nod), 1.0);
    EXPECT_GT(nod["joints"]["meanDifference"].get<double>(), 0.5);
    EXPECT_GT(nod["joints"]["changedShare"].get<double>(), 0.005);
    // Where the hair is, far more than elsewhere.
    EXPECT_GT(nod["joints"]["meanDifference"].get<double>(),
              4 * nod["elsewhere"]["meanDifference"].get<double>());

    const json& still = results[1];
    EXPECT_EQ(still["tracks"], 16);
    EXPECT_LT(MostMoved(still), 0.05);
    EXPECT_LT(still["joints"]["meanDifference"].get<double>(), 0.05);
    EXPECT_LT(still["elsewhere"]["meanDifference"].get<double>(), 0.05);
}

}  // namespace
