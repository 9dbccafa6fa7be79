// What an output path names is written, never destroyed: a device or a FIFO is written into and
// stays what it is, a symbolic link keeps pointing at its file (which keeps its permissions and
// owner), "-" is standard output; and a signal that ends the program removes the temporary file
// of an output being written and leaves the old output as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/audio_file.h"
#include "app/formant_synthesizer.h"
#include "tools/output_files.h"
#include "tools/run_program.h"

namespace {

using testing_support::Contents;

namespace fs = std::filesystem;
using testing_support::RunningProgram;
using testing_support::RunProgram;

constexpr const char* kBox =
    "/usr/share/assimp/models/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb";
constexpr const char* kSkin = "/usr/share/assimp/models/glTF2/simple_skin/simple_skin.gltf";

// The names in a folder that start with a prefix.
std::vector<std::string> NamesStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

// A POSIX access ACL as Linux stores it: version 2, then (tag, permissions, id) entries: owner
// rw-, user 1234 r--, group ---, mask r--, others ---.
constexpr const char* kAccessAcl = "system.posix_acl_access";
const std::string kReadableByUser1234 = [] {
    std::string acl("\x02\0\0\0", 4);
    const struct {
        uint16_t tag, permissions;
        uint32_t id;
    } entries[] = {{0x01, 6, ~0u}, {0x02, 4, 1234}, {0x04, 0, ~0u}, {0x10, 4, ~0u}, {0x20, 0, ~0u}};
    for (const auto& entry : entries) acl.append(reinterpret_cast<const char*>(&entry), 8);
    return acl;
}();

class OutputTargets : public testing_support::FolderWithVowels {};

// Every output option, into every kind of target. The character devices are private stand-ins
// for /dev/null and /dev/full made in the test's folder, so that a regression replaces a file of
// the test, not one of the system.
TEST_F(OutputTargets, EveryOutputOptionWritesIntoWhatThePathNames) {
    struct Output {
        const char* what;
        std::function<std::vector<std::string>(const std::string&)> arguments;
        const char* begins;  // the data's first bytes
    };
    const std::string vowels = Vowels();
    const Output outputs[] = {
        {"mesh --obj",
         [](const std::string& p) {
             return std::vector<std::string>{"mesh", kBox, "--obj", p};
         },
         "# converted"},
        {"mesh --weights",
         [](const std::string& p) {
             return std::vector<std::string>{"mesh", kSkin, "--weights", p};
         },
         "mesh,primitive,vertex,"},
        {"springs --csv",
         [](const std::string& p) {
             return std::vector<std::string>{"springs", "--frames", "2", "--csv", p};
         },
         "frame,tail,x,y,z\n"},
        {"lipsync --coefficients-out",
         [&](const std::string& p) {
             return std::vector<std::string>{"lipsync", vowels, "--coefficients-out", p};
         },
         "seconds,volume,c1,"},
        {"lipsync calibrate --out",
         [&](const std::string& p) {
             return std::vector<std::string>{"lipsync", "calibrate", "--out", p, "a=" + vowels};
         },
         "{\n"},
    };
    const bool root = ::geteuid() == 0;
    const fs::path null = folder_ / "null", full = folder_ / "full";
    const bool devices = ::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                         ::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    if (!devices)
        std::cerr << "no character devices (mknod: " << std::strerror(errno)
                  << "): the device targets are left out\n";
    const fs::path fifo = folder_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path target = folder_ / "data" / "target.txt", link = folder_ / "link";
    fs::create_directories(target.parent_path());
    fs::create_symlink("data/target.txt", link);
    const fs::path dangling = folder_ / "dangling", later = folder_ / "data" / "later.txt";
    fs::create_symlink("data/later.txt", dangling);

    for (const Output& output : outputs) {
        SCOPED_TRACE(output.what);
        const auto run = [&](const std::string& path) {
            return RunProgram(JOBCORE_RUN, output.arguments(path));
        };
        if (devices) {
            const auto intoNull = run(null.string());
            EXPECT_EQ(intoNull.status, 0) << intoNull.err;
            const auto intoFull = run(full.string());
            EXPECT_EQ(intoFull.status, 1);
            EXPECT_NE(
                intoFull.err.find("cannot write " + full.string() + ": No space left on device\n"),
                std::string::npos)
                << intoFull.err;
            for (const fs::path& device : {null, full}) {
                struct stat status {};
                EXPECT_EQ(::stat(device.c_str(), &status), 0);
                EXPECT_TRUE(S_ISCHR(status.st_mode)) << device << " is no longer a device";
            }
        }

        // A FIFO's reader gets the data: the reader is there before the program starts, and
        // every output here fits in the FIFO's buffer.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const auto intoFifo = run(fifo.string());
        std::string received;
        char buffer[4096];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
            received.append(buffer, n);
        ::close(reader);
        EXPECT_EQ(intoFifo.status, 0) << intoFifo.err;
        EXPECT_EQ(received.rfind(output.begins, 0), 0u) << received.substr(0, 80);
        EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);

        // Through a link, the file it names is replaced with its permissions, its owner and its
        // access control list (where the file system has them: user 1234 may read it).
        std::ofstream(target) << "old contents\n";
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        if (root) ASSERT_EQ(::chown(target.c_str(), 4321, 4322), 0);
        const bool acl = ::setxattr(target.c_str(), kAccessAcl, kReadableByUser1234.data(),
                                    kReadableByUser1234.size(), 0) == 0;
        const auto intoLink = run(link.string());
        EXPECT_EQ(intoLink.status, 0) << intoLink.err;
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), "data/target.txt");
        EXPECT_EQ(Contents(target).rfind(output.begins, 0), 0u);
        struct stat written {};
        ASSERT_EQ(::stat(target.c_str(), &written), 0);
        EXPECT_EQ(written.st_mode & 07777, acl ? 0640u : 0600u);  // with an ACL: its mask
        if (root)
            EXPECT_EQ(std::make_pair(written.st_uid, written.st_gid),
                      std::make_pair(uid_t{4321}, gid_t{4322}));
        if (acl) {
            std::string kept(kReadableByUser1234.size() + 16, '\0');
            kept.resize(std::max<ssize_t>(
                0, ::getxattr(target.c_str(), kAccessAcl, kept.data(), kept.size())));
            EXPECT_EQ(kept, kReadableByUser1234);
        }
        // A link to a file not there yet makes the file where the link points.
        fs::remove(later);
        const auto intoDangling = run(dangling.string());
        EXPECT_EQ(intoDangling.status, 0) << intoDangling.err;
        EXPECT_TRUE(fs::is_symlink(dangling));
        EXPECT_EQ(Contents(later).rfind(output.begins, 0), 0u);
        EXPECT_EQ(NamesStartingWith(folder_ / "data", "."), std::vector<std::string>{});

        // "-": the data alone on standard output, what is printed otherwise on standard error.
        const auto intoStandardOutput = run("-");
        EXPECT_EQ(intoStandardOutput.status, 0) << intoStandardOutput.err;
        EXPECT_EQ(intoStandardOutput.out.rfind(output.begins, 0), 0u)
            << intoStandardOutput.out.substr(0, 80);
        const std::string printed =
            intoStandardOutput.err.substr(0, intoStandardOutput.err.find('\n'));
        EXPECT_FALSE(printed.empty());
        EXPECT_EQ(intoStandardOutput.out.find(printed), std::string::npos) << printed;
    }
    EXPECT_FALSE(fs::exists("-"));
}

// "-" where one stream cannot hold the output is a usage error, and no file "-" is made.
TEST_F(OutputTargets, DashIsRefusedWhereStandardOutputCannotHoldTheOutput) {
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    const Case cases[] = {
        {{"lipsync", Vowels(), "--png", "-"}, "--png writes a folder of files"},
        {{"demo", "--out", "-"}, "--out writes a folder of files"},
        {{"mesh", kBox, "--obj", "-", "--weights", "-"},
         "only one output can go to standard output ('-')"},
        {{"lipsync", Vowels(), "--coefficients-out", "-", "--png", "-"},
         "--png writes a folder of files"},
        {{"lipsync", Vowels(), "--png", "figures", "--svg", "-"}, "--svg writes a folder of files"},
        {{"springs", "--frames", "2", "--png", "-"}, "--png writes a folder of files"},
        {{"rig", "--frames", "2", "--png", "-"}, "--png writes a folder of files"},
        {{"mesh", kBox, "--png", "-"}, "--png writes a picture and an .svg beside it"},
    };
    for (const Case& c : cases) {
        const auto result = RunProgram(JOBCORE_RUN, c.arguments);
        EXPECT_EQ(result.status, 2) << c.says << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(fs::exists("-"));
}

// A signal that ends the program while an output is being written removes its temporary file;
// the old output stays. The analysis is made long (a hop of 16 samples over two minutes) so
// that the program is still writing when the signal comes; it is seen to be writing first.
TEST_F(OutputTargets, SignalsThatEndTheProgramRemoveItsTemporaryFiles) {
    const auto tone = [&](const char* name, int seconds) {
        std::vector<float> samples(16000 * seconds);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * std::sin(static_cast<float>(i % 16000) * 0.0864f);
        app::WriteWav((folder_ / name).string(), samples, 16000);
        return (folder_ / name).string();
    };
    const std::string wav = tone("long.wav", 120);
    const fs::path out = folder_ / "out";
    fs::create_directories(out);
    const std::string csv = (out / "c.csv").string();
    const std::vector<std::string> arguments = {
        "lipsync", wav, "--csv", "--hop", "16", "--coefficients-out", csv};
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        std::ofstream(csv) << "old contents\n";
        RunningProgram program(JOBCORE_RUN, arguments);
        ASSERT_TRUE(program.WaitForOutput("seconds,volume", 60));
        EXPECT_EQ(NamesStartingWith(out, ".c.csv.").size(), 1u);
        program.Signal(signal);
        const auto result = program.Finish(60);
        EXPECT_EQ(result.status, 128 + signal) << result.err;
        EXPECT_EQ(Contents(csv), "old contents\n");
        EXPECT_EQ(NamesStartingWith(out, "."), std::vector<std::string>{});
    }

    // Standard output closed by its reader: SIGPIPE ends the program; where it is ignored, the
    // program completes its file and fails on standard output. Either way no temporary file is
    // left. A minute gives 5600 lines, far more than the pipe holds when the reader leaves.
    const std::string command = "'" + std::string(JOBCORE_RUN) + "' lipsync '" +
                                tone("minute.wav", 60) + "' --csv --coefficients-out '" + csv +
                                "' | head -n 1";
    for (const char* pipePolicy : {"", "trap '' PIPE; "}) {
        SCOPED_TRACE(pipePolicy);
        std::ofstream(csv) << "old contents\n";
        const auto result = RunProgram("/bin/sh", {"-c", std::string(pipePolicy) + command});
        EXPECT_EQ(result.out, "seconds,volume,phoneme,a,i,u,e,o\n") << result.err;
        if (*pipePolicy == '\0') {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(Contents(csv), "old contents\n");
        } else {
            EXPECT_NE(result.err.find("cannot write to standard output: Broken pipe"),
                      std::string::npos)
                << result.err;
            EXPECT_EQ(Contents(csv).rfind("seconds,volume,c1,", 0), 0u);
        }
        EXPECT_EQ(NamesStartingWith(out, "."), std::vector<std::string>{});
    }
}

}  // namespace
