// The figure of a lip-sync analysis: on one time axis in seconds, the volume per hop in dBFS with
// the gate, the cepstral coefficients as a heat map whose cells the library's colour-map painting
// job paints, and the phoneme timeline with silence shown as such.
#pragma once

#include <string>
#include <vector>

#include "app/figure.h"
#include "app/lipsync_analyzer.h"

namespace app {

// What the figure keeps of an analysis, in memory that does not grow with its length: a column
// per hop until there are 2 × kMostColumns of them, then every two neighbouring columns are
// merged into one (and each column holds twice as many hops from then on). A column holds the
// mean volume in dB, the mean of each coefficient over the hops where it is finite, and how often
// each phoneme (or silence) was the hop's verdict. So a long file's figure is the short file's
// figure at a coarser time step: at most 2 × kMostColumns columns, which the plot area shows
// without dropping any.
class LipSyncTrace {
  public:
    static constexpr size_t kMostColumns = 400;

    // hopSeconds: the time between two hops; gateDb: the silence gate the analysis used.
    LipSyncTrace(std::vector<std::string> phonemes, double hopSeconds, double gateDb);

    void Add(const HopResult& hop);

    struct Column {
        double from = 0, to = 0;  // seconds: the first hop's start, the last hop's time
        int hops = 0;
        double decibelSum = 0;
        std::vector<double> coefficientSums;
        std::vector<int> finiteCounts;
        std::vector<int> verdicts;  // [0] silence (gated), [1] no phoneme, [2 + k] phoneme k
    };
    const std::vector<Column>& columns() const { return columns_; }
    const std::vector<std::string>& phonemes() const { return phonemes_; }
    double hopSeconds() const { return hopSeconds_; }
    double gateDb() const { return gateDb_; }
    int64_t hops() const { return hops_; }
    int64_t hopsPerColumn() const { return hopsPerColumn_; }
    // The most coefficients any hop had.
    size_t coefficientCount() const { return coefficientCount_; }

  private:
    void MergePairs();

    std::vector<std::string> phonemes_;
    double hopSeconds_, gateDb_;
    std::vector<Column> columns_;
    int64_t hops_ = 0, hopsPerColumn_ = 1;
    size_t coefficientCount_ = 0;
};

// The volume below which the figure draws a hop at its floor (digital silence has none).
constexpr double kVolumeFloorDb = -120;

// The colours of the phonemes in the timeline (cycled), of silence and of a hop no phoneme matches.
Rgb PhonemeColour(size_t phoneme);
constexpr Rgb kSilenceColour = 0xd9d9d9;
constexpr Rgb kNoPhonemeColour = 0x555555;

// The figure, titled after what was analysed (a file name). Throws WorkError without any hop.
Figure LipSyncFigure(const LipSyncTrace& trace, const std::string& source);

}  // namespace app
