// The lip-sync analysis job: the same bytes as the plain reference form over a table of rings, the
// outcomes the job promises for silence, ties, missing phonemes and coefficients, and the scratch
// memory it takes from the engine.
#include <algorithm>
#include <cmath>

#include "analysis_job_fixture.h"

namespace {

using engine::Engine;
using jobcore::S;
using lipsync_test::AllocationRecorder;
using lipsync_test::AnalysisJob;
using lipsync_test::AnalysisSettings;
using lipsync_test::Signal;
using lipsync_test::Target;

const Target kAvx2{lipsync_test::id::kLipSyncJob[0], engine::Variant::Avx2};

struct RingCase {
    const char* name;
    AnalysisSettings settings;
};

AnalysisSettings With(Signal signal, int32_t sampleRate, int32_t analysisSampleRate,
                      int32_t scoreMethod, bool startAtEnd = false, int32_t ringLength = 1024) {
    AnalysisSettings s;
    s.signal = signal;
    s.sampleRate = sampleRate;
    s.analysisSampleRate = analysisSampleRate;
    s.scoreMethod = scoreMethod;
    s.ringLength = ringLength;
    s.ringStart = startAtEnd ? ringLength - 1 : 0;
    return s;
}

AnalysisSettings WithCounts(AnalysisSettings s, int32_t phonemes, int32_t coefficients,
                            int32_t channels) {
    s.phonemeCount = phonemes;
    s.coefficientCount = coefficients;
    s.melChannelCount = channels;
    return s;
}

const RingCase kRings[] = {
    {"Silence", With(Signal::Silence, 48000, 16000, jobcore::lipsync::kL1Norm)},
    {"SineFromTheLastSample", With(Signal::Sine, 48000, 16000, jobcore::lipsync::kL2Norm, true)},
    {"NoiseInterpolated", With(Signal::Noise, 44100, 16000, jobcore::lipsync::kCosineSimilarity)},
    {"VowelIntegerStep", With(Signal::Vowel, 48000, 16000, jobcore::lipsync::kL1Norm)},
    {"VowelInterpolatedFromTheLastSample",
     With(Signal::Vowel, 44100, 16000, jobcore::lipsync::kL2Norm, true)},
    {"VowelAtEqualRates", With(Signal::Vowel, 16000, 16000, jobcore::lipsync::kCosineSimilarity)},
    {"VowelUpsampledRateIsCopied",
     With(Signal::Vowel, 8000, 16000, jobcore::lipsync::kL1Norm, false, 400)},
    {"NoiseUnknownScoreMethod", With(Signal::Noise, 48000, 16000, 3)},
    {"SineOddRing",
     With(Signal::Sine, 22050, 16000, jobcore::lipsync::kCosineSimilarity, true, 777)},
    {"VowelNoPhonemes",
     WithCounts(With(Signal::Vowel, 48000, 16000, jobcore::lipsync::kL1Norm), 0, 12, 30)},
    {"VowelNoCoefficients",
     WithCounts(With(Signal::Vowel, 48000, 16000, jobcore::lipsync::kL2Norm), 5, 0, 30)},
    {"VowelFewChannels",
     WithCounts(With(Signal::Vowel, 48000, 24000, jobcore::lipsync::kL1Norm), 3, 8, 9)},
    {"NoLowPassTapsAt80Hz", With(Signal::Vowel, 80, 80, jobcore::lipsync::kL2Norm)},
    {"TooShortForOneAnalysisSample",
     With(Signal::Noise, 48000, 16000, jobcore::lipsync::kL1Norm, false, 2)},
};

void PrintTo(const RingCase& ring, std::ostream* out) {
    *out << ring.name;
}

class AnalysisJobMatchesReference : public ::testing::TestWithParam<RingCase> {};

TEST_P(AnalysisJobMatchesReference, ByteForByteInBothVariants) {
    AnalysisJob reference(GetParam().settings);
    reference.Run(Target{});
    for (const Target& target : lipsync_test::LibraryTargets(lipsync_test::id::kLipSyncJob)) {
        AnalysisJob job(GetParam().settings);
        job.Run(target);
        EXPECT_EQ(job.Outputs(), reference.Outputs()) << target.Name();
    }
}

INSTANTIATE_TEST_SUITE_P(Lipsync, AnalysisJobMatchesReference, ::testing::ValuesIn(kRings),
                         [](const auto& info) { return std::string(info.param.name); });

// A source rate that is a whole multiple of the analysis rate has the job filter only the samples
// the conversion keeps, from the ring split into its phases. Steps up to 16 take that path (17 the
// full filter), with frames shorter than a vector, frames that end inside one and rings shorter
// than the filter: every one must give the reference's bytes.
TEST(AnalysisJob, WholeMultipleRatesMatchTheReferenceForRingsOfManyLengths) {
    for (int32_t step : {2, 3, 6, 16, 17}) {
        for (int32_t ringLength : {3, 20, 61, 64, 100, 257, 1024, 1500}) {
            const AnalysisSettings settings =
                With(Signal::Noise, 8000 * step, 8000, jobcore::lipsync::kL2Norm,
                     ringLength % 2 == 1, ringLength);
            AnalysisJob reference(settings);
            reference.Run(Target{});
            for (const Target& target :
                 lipsync_test::LibraryTargets(lipsync_test::id::kLipSyncJob)) {
                AnalysisJob job(settings);
                job.Run(target);
                EXPECT_EQ(job.Outputs(), reference.Outputs())
                    << target.Name() << ", step " << step << ", ring of " << ringLength;
            }
        }
    }
}

TEST(AnalysisJob, SilenceGivesZeroVolumeInfiniteCoefficientsAndZeroScores) {
    for (int32_t method : {jobcore::lipsync::kL1Norm, jobcore::lipsync::kL2Norm}) {
        AnalysisJob job(With(Signal::Silence, 48000, 16000, method));
        job.Run(kAvx2);
        EXPECT_EQ(job.result[0].volume, 0.0f);
        EXPECT_TRUE(std::none_of(job.coefficients.begin(), job.coefficients.end(),
                                 [](float c) { return std::isfinite(c); }));
        for (float score : job.phonemeScores) EXPECT_EQ(lipsync_test::BitsOf(score), 0u);
        EXPECT_EQ(job.result[0].phonemeIndex, 0);  // the first zero beats −1
    }
}

TEST(AnalysisJob, ScoresAreNormalizedAndTheBestIsTheHighest) {
    AnalysisJob job(With(Signal::Vowel, 48000, 16000, jobcore::lipsync::kL2Norm));
    job.Run(kAvx2);
    float total = 0;
    for (float score : job.phonemeScores) {
        EXPECT_GE(score, 0.0f);
        total += score;
    }
    EXPECT_NEAR(total, 1.0f, 1e-6f);
    const auto best = std::max_element(job.phonemeScores.begin(), job.phonemeScores.end()) -
                      job.phonemeScores.begin();
    EXPECT_EQ(job.result[0].phonemeIndex, best);
}

TEST(AnalysisJob, EqualBestScoresReportTheLowerIndex) {
    AnalysisSettings settings =
        WithCounts(With(Signal::Vowel, 48000, 16000, jobcore::lipsync::kL1Norm), 3, 12, 30);
    AnalysisJob job(settings);
    // Phoneme 0 is far off; phonemes 1 and 2 are the same profile.
    std::fill(job.phonemeProfiles.begin(), job.phonemeProfiles.begin() + 12, 500.0f);
    std::copy(job.phonemeProfiles.begin() + 12, job.phonemeProfiles.begin() + 24,
              job.phonemeProfiles.begin() + 24);
    job.Run(kAvx2);
    EXPECT_EQ(job.phonemeScores[1], job.phonemeScores[2]);
    EXPECT_GT(job.phonemeScores[1], job.phonemeScores[0]);
    EXPECT_EQ(job.result[0].phonemeIndex, 1);
}

TEST(AnalysisJob, OutOfRangeScoreMethodZeroesEveryScore) {
    for (int32_t method : {3, -1}) {
        AnalysisJob job(With(Signal::Noise, 48000, 16000, method));
        job.Run(kAvx2);
        for (float score : job.phonemeScores) EXPECT_EQ(lipsync_test::BitsOf(score), 0u);
        EXPECT_EQ(job.result[0].phonemeIndex, 0);
    }
}

TEST(AnalysisJob, WithoutPhonemesLeavesScoresAloneAndReportsNone) {
    AnalysisJob job(
        WithCounts(With(Signal::Vowel, 48000, 16000, jobcore::lipsync::kL1Norm), 0, 12, 30));
    job.Run(kAvx2);
    EXPECT_EQ(job.result[0].phonemeIndex, -1);
    EXPECT_GT(job.result[0].volume, 0.0f);
    EXPECT_TRUE(std::all_of(job.coefficients.begin(), job.coefficients.end(),
                            [](float c) { return std::isfinite(c); }));
}

TEST(AnalysisJob, WithoutCoefficientsEveryScoreIsZero) {
    for (int32_t method : {jobcore::lipsync::kL1Norm, jobcore::lipsync::kCosineSimilarity}) {
        AnalysisJob job(WithCounts(With(Signal::Vowel, 48000, 16000, method), 4, 0, 30));
        job.Run(kAvx2);
        for (float score : job.phonemeScores) EXPECT_EQ(lipsync_test::BitsOf(score), 0u);
        EXPECT_EQ(job.result[0].phonemeIndex, 0);
    }
}

TEST(AnalysisJob, VolumeIsTheRootMeanSquareOfTheRingInStorageOrder) {
    AnalysisJob job(With(Signal::Noise, 44100, 16000, jobcore::lipsync::kL1Norm, true));
    job.Run(kAvx2);
    const float rms = Engine::Get().Call(engine::ids::ComputeRmsA, engine::Variant::Avx2,
                                         job.samples.data(), 1024);
    EXPECT_EQ(lipsync_test::BitsOf(job.result[0].volume), lipsync_test::BitsOf(rms));
}

// The window starts at ringStart and wraps once: a ring stored rotated by k and read from k
// analyses exactly the same window.
TEST(AnalysisJob, RingStartUnrollsTheRing) {
    AnalysisJob straight(With(Signal::Vowel, 44100, 16000, jobcore::lipsync::kCosineSimilarity));
    straight.Run(kAvx2);
    for (int32_t k : {1, 500, 1023}) {
        AnalysisJob rotated(With(Signal::Vowel, 44100, 16000, jobcore::lipsync::kCosineSimilarity));
        std::rotate(rotated.samples.begin(), rotated.samples.end() - k, rotated.samples.end());
        rotated.job.ringStart = k;
        rotated.Run(kAvx2);
        EXPECT_EQ(lipsync_test::BytesOf(rotated.coefficients, rotated.phonemeScores),
                  lipsync_test::BytesOf(straight.coefficients, straight.phonemeScores))
            << "k = " << k;
    }
}

// More coefficients than the transform has outputs: the outputs beyond it follow the same formula
// instead of being read from past the end of a scratch array.
TEST(AnalysisJob, CoefficientsBeyondTheTransformFollowItsFormula) {
    AnalysisJob fewer(
        WithCounts(With(Signal::Vowel, 48000, 16000, jobcore::lipsync::kL1Norm), 2, 3, 4));
    fewer.Run(kAvx2);
    AnalysisJob more(
        WithCounts(With(Signal::Vowel, 48000, 16000, jobcore::lipsync::kL1Norm), 2, 6, 4));
    for (const Target& target : lipsync_test::LibraryTargets(lipsync_test::id::kLipSyncJob)) {
        more.Run(target);
        EXPECT_TRUE(std::equal(fewer.coefficients.begin(), fewer.coefficients.end(),
                               more.coefficients.begin()));
        EXPECT_TRUE(std::all_of(more.coefficients.begin(), more.coefficients.end(),
                                [](float c) { return std::isfinite(c); }));
    }
}

// Scratch: every block is (n × 4 bytes, alignment 4, Temp, 0), all of them released (the host
// fails the call otherwise); the FFT takes one workspace rather than blocks per recursion node.
TEST(AnalysisJob, TakesItsScratchFromTheTrackedAllocatorAndReleasesIt) {
    for (const Target& target : lipsync_test::LibraryTargets(lipsync_test::id::kLipSyncJob)) {
        AnalysisJob job(With(Signal::Vowel, 48000, 16000, jobcore::lipsync::kL1Norm));
        AllocationRecorder recorder;
        Engine::Get().recorder().ResetServiceCalls();
        job.Run(target);
        for (const auto& request : AllocationRecorder::requests()) {
            EXPECT_EQ(request.bytes % 4, 0);
            EXPECT_EQ(request.alignment, 4);
            EXPECT_EQ(request.label, jobcore::kAllocatorTemp);
            EXPECT_EQ(request.last, 0);
        }
        // window, low-pass copy and taps, frame, pre-emphasis copy, spectrum, FFT arrays and
        // workspace, mel spectrum
        const std::vector<int64_t> counts = recorder.Counts();
        ASSERT_EQ(counts.size(), 10u) << target.Name();
        EXPECT_EQ(std::vector<int64_t>(counts.begin(), counts.begin() + 3),
                  (std::vector<int64_t>{1024, 1024, 298}));
        EXPECT_EQ(counts.back(), 30);
        EXPECT_EQ(Engine::Get().recorder().ServiceCalls(S::FreeTracked), 10u);
        EXPECT_EQ(Engine::Get().memory().OutstandingBlocks(jobcore::kAllocatorTemp), 0u);
    }
}

// The tap count is the nearest integer to 3.1 / (500 / rate), raised to the next even number when
// odd; a transition wider than about 6.2 times the rate leaves no taps.
TEST(AnalysisJob, LowPassTapCountIsEven) {
    struct Case {
        int32_t sampleRate;
        int64_t taps;
    };
    for (const Case c : {Case{44032, 274}, Case{48000, 298}, Case{16000, 100}, Case{80, 0}}) {
        AnalysisJob job(With(Signal::Vowel, c.sampleRate, std::min(c.sampleRate, 16000),
                             jobcore::lipsync::kL1Norm));
        AllocationRecorder recorder;
        job.Run(kAvx2);
        ASSERT_GE(recorder.Counts().size(), 3u);
        EXPECT_EQ(recorder.Counts()[2], c.taps) << c.sampleRate << " Hz";
    }
}

}  // namespace
