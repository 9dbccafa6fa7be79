// What jobcore-run lipsync prints for each hop, and the file of every hop's coefficients: the
// same for sound files and for live capture.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/lipsync_analyzer.h"
#include "app/output_file.h"

namespace tools {

// One CSV field by the usual rule (RFC 4180): quoted when it holds a comma, a quote or a line
// break, with its quotes doubled.
std::string CsvField(const std::string& text);

// Prints one line per hop on standard output: time, volume, phoneme and the score of every
// phoneme, as aligned text or as CSV. A hop below the gate prints "-" and no scores; in CSV a
// value that is not finite is an empty field.
class HopPrinter {
  public:
    HopPrinter(std::vector<std::string> phonemes, bool csv);
    void PrintHeader() const;
    void Print(const app::HopResult& hop) const;

  private:
    std::vector<std::string> phonemes_;
    bool csv_;
};

// Writes every hop's time, volume and coefficients into a file as they come: CSV, or JSON when
// the name ends in ".json" ("-", standard output, is CSV). Values that are not finite are written
// empty (CSV) or null (JSON): the file stays valid and claims no number it does not have.
class CoefficientFile {
  public:
    CoefficientFile(const std::string& path, const app::LipSyncSettings& settings, int sampleRate);
    void Write(const app::HopResult& hop);
    // Completes the file and puts it in place; throws WorkError when it could not be written.
    void Commit();

  private:
    app::OutputFile file_;
    bool json_;
    bool first_ = true;
};

}  // namespace tools
