// The host's recorder: the variant record that a test run gathers across processes and that
// ./test.sh checks after the suite, and the service counts kept per recorder and thread.
#include "engine/recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "support/temporary_folder.h"

namespace {

using engine::EntryPoints;
using engine::Recorder;
using engine::SymbolName;
using engine::Variant;

// The fixture supplies folder_ as a fresh temporary path. LinesOf returns an empty vector for a
// file it cannot open.
class VariantRecord : public testing_support::TemporaryFolderTest {
  protected:
    std::vector<std::string> LinesOf(const std::string& file) {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(VariantRecord, EachVariantIsWrittenOnceAndReadBackFromEveryFileOfTheFolder) {
    const auto& rows = EntryPoints();
    // A symbol name is built from a row's id and a variant. These four names cover two rows with
    // both variants and two rows with one variant each.
    const std::string first = SymbolName(rows[0].id, Variant::Avx2);
    const std::string second = SymbolName(rows[0].id, Variant::Sse2);
    const std::string third = SymbolName(rows[5].id, Variant::Sse2);
    const std::string fourth = SymbolName(rows[7].id, Variant::Avx2);
    {
        // The block ends the recorder's lifetime before the folder is written to by hand and read
        // back.
        Recorder recorder(folder_.string());
        recorder.RecordVariantCall(0, Variant::Avx2);
        // The repeated call adds no line: four calls leave the three lines compared below, in the
        // order each name was first recorded.
        recorder.RecordVariantCall(0, Variant::Avx2);
        recorder.RecordVariantCall(0, Variant::Sse2);
        recorder.RecordVariantCall(5, Variant::Sse2);
        EXPECT_TRUE(recorder.RanAs(0, Variant::Avx2));
        EXPECT_TRUE(recorder.RanAs(5, Variant::Sse2));
        EXPECT_FALSE(recorder.RanAs(5, Variant::Avx2));
        EXPECT_EQ(LinesOf(recorder.variantRecordFile()),
                  (std::vector<std::string>{first, second, third}));
    }
    // Another process of the same run: a file of its own.
    std::ofstream(folder_ / "variants-other.txt") << fourth << "\n" << first << "\n";

    const std::set<std::string> record = engine::ReadVariantRecord(folder_.string());
    EXPECT_EQ(record, (std::set<std::string>{first, second, third, fourth}));
    const std::vector<std::string> missing = engine::VariantsNeverRun(record);
    // Each entry point has an Avx2 and an Sse2 name, so 2 × rows minus the 4 recorded names are
    // missing. Row 0 ran both variants, so the list begins with row 1's Avx2 name, ordered by row
    // and then Avx2 before Sse2.
    EXPECT_EQ(missing.size(), 2 * rows.size() - 4);
    EXPECT_EQ(missing.front(), SymbolName(rows[1].id, Variant::Avx2));
    for (const std::string& name : record)
        EXPECT_EQ(std::count(missing.begin(), missing.end(), name), 0) << name;
}

TEST_F(VariantRecord, AnEmptyRunMissesEveryVariantAndForeignLinesAreRejected) {
    // A folder with no record files gives an empty record, so every variant of every row is
    // missing.
    EXPECT_EQ(engine::VariantsNeverRun(engine::ReadVariantRecord(folder_.string())).size(),
              2 * EntryPoints().size());

    // The rejected cases are a bare id without a variant suffix, an id that names no entry point,
    // and a truncated suffix.
    const struct {
        const char* name;
        std::string line;
    } foreign[] = {
        {"the dispatcher's name", std::string(engine::ids::ReturnOne.id)},
        {"an unknown id", "00000000000000000000000000000000_avx2"},
        {"a partial line", std::string(engine::ids::ReturnOne.id) + "_av"},
    };
    for (const auto& c : foreign) {
        SCOPED_TRACE(c.name);
        std::ofstream(folder_ / "variants-1.txt")
            << SymbolName(EntryPoints()[0].id, Variant::Sse2) << "\n"
            << c.line << "\n";
        try {
            engine::ReadVariantRecord(folder_.string());
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("variants-1.txt:2: \"" + std::string(c.line)),
                      std::string::npos)
                << error.what();
        }
    }
    // A folder that does not exist is an error rather than an empty record.
    EXPECT_THROW(engine::ReadVariantRecord((folder_ / "absent").string()), std::runtime_error);
}

TEST_F(VariantRecord, AFolderThatCannotBeWrittenFailsTheCall) {
    // Construction does not touch the folder; only the first recording call fails.
    Recorder recorder((folder_ / "absent").string());
    EXPECT_THROW(recorder.RecordVariantCall(0, Variant::Avx2), std::runtime_error);
    // The dispatcher is never a variant that can be recorded, and asking to record it is refused
    // before any write.
    EXPECT_THROW(recorder.RecordVariantCall(0, Variant::Dispatcher), std::invalid_argument);
}

TEST(EngineVariantRecord, TheHostRecordsTheVariantItHandsOut) {
    engine::Engine& engine = engine::Engine::Get();
    const auto& rows = EntryPoints();
    const size_t row = rows.size() - 1;
    for (Variant variant : engine::kBothVariants) {
        // Handing out an entry point's address is what records the variant, using the last row.
        engine.EntryPointAddress(rows[row], variant);
        EXPECT_TRUE(engine.recorder().RanAs(row, variant)) << engine::VariantName(variant);
    }
    // The dispatcher runs the variant set burst.initialize chose.
    engine.EntryPointAddress(rows[1], Variant::Dispatcher);
    EXPECT_TRUE(engine.recorder().RanAs(1, engine.dispatchedVariant()));
}

// A count made on another thread still adds to the recorder it was made on: first gets 1 + 1 = 2.
// A reset clears only the recorder it is called on.
TEST(Recorder, ServiceCountsBelongToTheirRecorderOnEveryThread) {
    Recorder first, second;
    first.CountServiceCall(jobcore::S::BurstAbort);
    second.CountServiceCall(jobcore::S::BurstAbort);
    second.CountServiceCall(jobcore::S::BurstAbort);
    std::thread([&] { first.CountServiceCall(jobcore::S::BurstAbort); }).join();
    EXPECT_EQ(first.ServiceCalls(jobcore::S::BurstAbort), 2u);
    EXPECT_EQ(second.ServiceCalls(jobcore::S::BurstAbort), 2u);
    first.ResetServiceCalls();
    EXPECT_EQ(first.ServiceCalls(jobcore::S::BurstAbort), 0u);
    EXPECT_EQ(second.ServiceCalls(jobcore::S::BurstAbort), 2u);
}

}  // namespace
