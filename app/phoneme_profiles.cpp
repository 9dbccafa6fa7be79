#include "app/phoneme_profiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>

#include "app/errors.h"
#include "app/lipsync_settings.h"
#include "app/output_file.h"

namespace app {

namespace {

// Distinct names in the order of their first profile, and each profile's index among them, in one
// pass with a hash map (a search per profile would make a file of many phonemes take minutes).
void IndexNames(const std::vector<std::string>& names, std::vector<std::string>* distinct,
                std::vector<int32_t>* ofProfile) {
    std::unordered_map<std::string_view, int32_t> index;
    std::vector<std::string> found;
    for (const std::string& name : names) {
        const auto [entry, added] = index.try_emplace(name, static_cast<int32_t>(found.size()));
        if (added) found.push_back(name);
        if (ofProfile != nullptr) ofProfile->push_back(entry->second);
    }
    if (distinct != nullptr) *distinct = std::move(found);
}

// A malformed profile file: the reason, after the file's name.
[[noreturn]] void Refuse(const std::string& path, const std::string& reason) {
    throw WorkError(path + ": " + reason);
}

// A list of numbers as single-precision values, each finite in single precision: 1e39 would
// become infinity and make every score not a number.
std::vector<float> SingleFloats(const std::string& path, const nlohmann::json& list,
                                const std::string& name) {
    if (!list.is_array()) Refuse(path, name + " is not a list of numbers");
    std::vector<float> values;
    values.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string where = name + "[" + std::to_string(i) + "]";
        if (!list[i].is_number()) Refuse(path, where + " is not a number");
        const double value = list[i].get<double>();
        if (!(std::fabs(value) <= FLT_MAX))
            Refuse(path, where + " is " + list[i].dump() + ", beyond single precision");
        values.push_back(static_cast<float>(value));
    }
    return values;
}

// A recorded setting as the number it is: a whole number of 32 bits, never wrapped (4294983296
// is not 16000) or rounded.
int32_t WholeNumber(const std::string& path, const nlohmann::json& analysis, const char* name) {
    const nlohmann::json& value = analysis.at(name);
    const std::string where = std::string("analysis.") + name;
    bool exact = false;
    int64_t number = 0;
    if (value.is_number_unsigned()) {
        exact = value.get<uint64_t>() <= uint64_t{INT32_MAX};
        number = exact ? static_cast<int64_t>(value.get<uint64_t>()) : 0;
    } else if (value.is_number_integer()) {
        number = value.get<int64_t>();
        exact = number >= INT32_MIN && number <= INT32_MAX;
    } else if (value.is_number_float()) {
        const double real = value.get<double>();
        exact = std::trunc(real) == real && std::fabs(real) <= INT32_MAX;
        number = exact ? static_cast<int64_t>(real) : 0;
    } else {
        Refuse(path, where + " is not a number");
    }
    if (!exact) Refuse(path, where + " is " + value.dump() + ", not a whole number of 32 bits");
    return static_cast<int32_t>(number);
}

// Why no hop could score on these profiles, or empty. Standardized as the job standardizes them
// (z = (value - mean) / stdDev, in single precision) every profile value must be finite, or the
// job's sums would give NaN; and a hop at the means must score above 0 on some profile by the L2
// method, 10^-RMS(z), which is 0 in single precision from about 45 deviations on (L1 scores a hop
// no lower, so it is then above 0 too).
std::string UnusableStatistics(const PhonemeProfiles& profiles) {
    const size_t count = profiles.means.size();
    bool anyScores = false;
    for (size_t p = 0; p < profiles.names.size(); ++p) {
        float squares = 0;
        for (size_t i = 0; i < count; ++i) {
            const float z =
                (profiles.profiles[p * count + i] - profiles.means[i]) / profiles.stdDevs[i];
            if (!std::isfinite(z))
                return "the profile of '" + profiles.names[p] + "' is not a finite number of " +
                       "standard deviations from the means at coefficient " + std::to_string(i);
            squares += z * z;
        }
        anyScores |= std::pow(10.0f, -std::sqrt(squares / static_cast<float>(count))) > 0;
    }
    if (!anyScores)
        return "every profile lies so many standard deviations from the means that no hop could "
               "score on any of them";
    return {};
}

PhonemeProfiles ParseProfiles(const std::string& path, const nlohmann::json& document) {
    if (!document.is_object()) Refuse(path, "the profile file is not a JSON object");
    PhonemeProfiles profiles;
    profiles.means = SingleFloats(path, document.at("coefficientMeans"), "coefficientMeans");
    profiles.stdDevs = SingleFloats(path, document.at("coefficientStdDevs"), "coefficientStdDevs");
    if (profiles.means.empty() || profiles.stdDevs.size() != profiles.means.size())
        Refuse(path, "the means and standard deviations must be lists of the same length");
    if (profiles.means.size() > static_cast<size_t>(kCoefficientRange.maximum))
        Refuse(path, "it holds " + std::to_string(profiles.means.size()) +
                         " coefficients; the analysis makes at most " +
                         std::to_string(kCoefficientRange.maximum));
    for (size_t i = 0; i < profiles.stdDevs.size(); ++i)
        if (!(profiles.stdDevs[i] >= kSmallestStdDev)) {
            char smallest[32];
            std::snprintf(smallest, sizeof smallest, "%g", kSmallestStdDev);
            Refuse(path, "coefficientStdDevs[" + std::to_string(i) + "] is " +
                             document["coefficientStdDevs"][i].dump() +
                             "; a standard deviation must be at least " + smallest);
        }
    const nlohmann::json& phonemes = document.at("phonemes");
    if (!phonemes.is_array()) Refuse(path, "phonemes is not a list");
    for (size_t p = 0; p < phonemes.size(); ++p) {
        const auto profile = SingleFloats(path, phonemes[p].at("profile"),
                                          "phonemes[" + std::to_string(p) + "].profile");
        if (profile.size() != profiles.means.size())
            Refuse(path, "a profile must have one value per coefficient");
        profiles.names.push_back(phonemes[p].at("name").get<std::string>());
        profiles.profiles.insert(profiles.profiles.end(), profile.begin(), profile.end());
    }
    if (profiles.names.empty()) throw WorkError(path + " holds no phoneme profiles");
    if (const std::string reason = UnusableStatistics(profiles); !reason.empty())
        Refuse(path, reason);
    if (document.contains("speakerMean")) {
        profiles.speakerMean = SingleFloats(path, document.at("speakerMean"), "speakerMean");
        if (profiles.speakerMean->size() != profiles.means.size())
            Refuse(path, "speakerMean must have one value per coefficient");
    }
    if (document.contains("analysis")) {
        const nlohmann::json& analysis = document.at("analysis");
        const ProfileAnalysis recorded{WholeNumber(path, analysis, "analysisSampleRate"),
                                       WholeNumber(path, analysis, "melChannelCount"),
                                       WholeNumber(path, analysis, "frameLength")};
        if (const std::string reason = UnusableAnalysis(recorded, profiles.coefficientCount());
            !reason.empty())
            Refuse(path, "the recorded analysis settings are not usable: " + reason);
        profiles.analysis = recorded;
    }
    return profiles;
}

}  // namespace

std::vector<std::string> PhonemeProfiles::Phonemes() const {
    std::vector<std::string> distinct;
    IndexNames(names, &distinct, nullptr);
    return distinct;
}

std::vector<int32_t> PhonemeProfiles::PhonemeOfProfile() const {
    std::vector<int32_t> ofProfile;
    IndexNames(names, nullptr, &ofProfile);
    return ofProfile;
}

void WriteProfiles(const std::string& path, const PhonemeProfiles& profiles) {
    nlohmann::json document;
    if (profiles.analysis)
        document["analysis"] = {{"analysisSampleRate", profiles.analysis->analysisSampleRate},
                                {"melChannelCount", profiles.analysis->melChannelCount},
                                {"frameLength", profiles.analysis->frameLength}};
    document["coefficientMeans"] = profiles.means;
    document["coefficientStdDevs"] = profiles.stdDevs;
    if (profiles.speakerMean) document["speakerMean"] = *profiles.speakerMean;
    for (size_t p = 0; p < profiles.names.size(); ++p) {
        const auto begin = profiles.profiles.begin() + p * profiles.coefficientCount();
        document["phonemes"].push_back(
            {{"name", profiles.names[p]},
             {"profile", std::vector<float>(begin, begin + profiles.coefficientCount())}});
    }
    OutputFile file(path);
    file.stream() << document.dump(2) << "\n";
    file.Commit();
}

PhonemeProfiles ParseProfilesText(const std::string& name, const std::string& text) {
    try {
        return ParseProfiles(name, nlohmann::json::parse(text));
    } catch (const nlohmann::json::exception& error) {
        throw WorkError(name + " is not a profile file: " + error.what());
    }
}

PhonemeProfiles ReadProfiles(const std::string& path) {
    // Opened here rather than by a stream, so that a directory or a read error is reported with
    // the file's name and the reason, and parsed as it is read: a stream that never ends (a
    // device, a pipe) stops at its first byte that is not JSON.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw WorkError("cannot read " + path + ": " + std::strerror(errno));
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        throw WorkError("cannot read " + path + ": it is a directory");
    }
    std::FILE* file = ::fdopen(descriptor, "rb");
    if (file == nullptr) {
        ::close(descriptor);
        throw WorkError("cannot read " + path + ": " + std::strerror(errno));
    }
    struct Closer {
        std::FILE* file;
        ~Closer() { std::fclose(file); }
    } closer{file};
    try {
        const nlohmann::json document = nlohmann::json::parse(file);
        return ParseProfiles(path, document);
    } catch (const nlohmann::json::exception& error) {
        const int readError = errno;
        if (std::ferror(file))
            throw WorkError("cannot read " + path + ": " + std::strerror(readError));
        throw WorkError(path + " is not a profile file: " + error.what());
    }
}

}  // namespace app
