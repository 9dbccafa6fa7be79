/*
 * Formats each analysed hop in two ways: HopPrinter writes one line per hop on standard output, as
 * aligned text or CSV, and CoefficientFile streams each hop's time, volume and coefficients into
 * an OutputFile as CSV or as one JSON document. CoefficientFile needs a fixed order of calls: the
 * constructor writes the CSV header or opens the JSON object, each Write appends one hop, and
 * Commit closes the JSON and puts the file in place. The first_ flag is the only state shared
 * between Writes and decides whether a comma goes before a JSON hop. Number and Fixed turn values
 * that are not finite into empty fields or null.
 */
#include "tools/lipsync_output.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace tools {

namespace {

// False when end is longer than text; testing the sizes first keeps the subtraction in compare
// from wrapping around.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A float with enough digits to read the same value back; a value that is not finite has no
// number in CSV or JSON and is written as `absent` (empty, or null).
std::string Number(float value, const char* absent) {
    if (!std::isfinite(value)) return absent;
    char text[32];
    // Nine significant digits are enough for any float to read back as the same value.
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// A printed CSV field with a fixed number of decimals; empty when the value is not finite.
std::string Fixed(double value, int decimals) {
    if (!std::isfinite(value)) return "";
    // A finite double printed with %f can have over 300 digits before the point, such as 1e308, so
    // the buffer is this wide.
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

std::string CsvField(const std::string& text) {
    // Text without a comma, quote, CR or LF is returned as it is; a"b becomes "a""b" in quotes.
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

HopPrinter::HopPrinter(std::vector<std::string> phonemes, bool csv)
    : phonemes_(std::move(phonemes)), csv_(csv) {}

void HopPrinter::PrintHeader() const {
    if (csv_) {
        std::printf("seconds,volume,phoneme");
        // Names are quoted the same way Print quotes the best phoneme, so header and rows split
        // alike.
        for (const auto& name : phonemes_) std::printf(",%s", CsvField(name).c_str());
        std::printf("\n");
        return;
    }
    std::printf("%8s %8s  %-8s scores (", "seconds", "volume", "phoneme");
    for (const auto& name : phonemes_) std::printf(" %s", name.c_str());
    std::printf(" )\n");
}

void HopPrinter::Print(const app::HopResult& hop) const {
    // A negative index marks a hop below the gate: no best phoneme and no scores.
    const bool scored = hop.phonemeIndex >= 0;
    const std::string best = scored ? phonemes_[hop.phonemeIndex] : "-";
    if (csv_) {
        std::printf("%.4f,%s,%s", hop.seconds, Fixed(hop.volume, 6).c_str(),
                    CsvField(best).c_str());
        for (size_t p = 0; p < phonemes_.size(); ++p)
            std::printf(",%s", scored ? Fixed(hop.scores[p], 6).c_str() : "");
        std::printf("\n");
        return;
    }
    std::printf("%8.3f %8.4f  %-8s", hop.seconds, hop.volume, best.c_str());
    // Text output prints hop.scores as they are, while CSV prints one field per phoneme name.
    for (float score : hop.scores) std::printf(" %.3f", score);
    std::printf("\n");
}

CoefficientFile::CoefficientFile(const std::string& path, const app::LipSyncSettings& settings,
                                 int sampleRate)
    : file_(path), json_(EndsWith(path, ".json")) {
    std::ostream& out = file_.stream();
    if (json_) {
        const nlohmann::json analysis = {
            {"sampleRate", sampleRate},
            {"ringLength", settings.ringLength},
            {"hopLength", settings.hopLength},
            {"analysisSampleRate", settings.analysisSampleRate},
            {"melChannelCount", settings.melChannelCount},
            {"frameLength",
             app::FrameLength(settings.ringLength, sampleRate, settings.analysisSampleRate)}};
        // The object and the hops array are left open here; Commit writes the closing brackets.
        out << "{\"analysis\": " << analysis.dump() << ",\n\"hops\": [";
        return;
    }
    out << "seconds,volume";
    // Columns c1 to cN come from settings.coefficientCount, while Write writes as many values as
    // the hop has coefficients.
    for (int32_t i = 1; i <= settings.coefficientCount; ++i) out << ",c" << i;
    out << "\n";
}

void CoefficientFile::Write(const app::HopResult& hop) {
    std::ostream& out = file_.stream();
    char time[64];
    std::snprintf(time, sizeof time, "%.6f", hop.seconds);
    if (json_) {
        // The first hop starts on a new line; every later one is preceded by a comma, so the array
        // stays valid JSON.
        out << (first_ ? "\n" : ",\n") << "{\"seconds\": " << time
            << ", \"volume\": " << Number(hop.volume, "null") << ", \"coefficients\": [";
        for (size_t i = 0; i < hop.coefficients.size(); ++i)
            out << (i ? ", " : "") << Number(hop.coefficients[i], "null");
        out << "]}";
    } else {
        out << time << "," << Number(hop.volume, "");
        for (float c : hop.coefficients) out << "," << Number(c, "");
        out << "\n";
    }
    first_ = false;
}

void CoefficientFile::Commit() {
    // Without this the JSON document would end inside the hops array.
    if (json_) file_.stream() << "\n]}\n";
    file_.Commit();
}

}  // namespace tools
