#include "app/phoneme_profiles.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/errors.h"
#include "app/output_file.h"

namespace app {

std::vector<std::string> PhonemeProfiles::Phonemes() const {
    std::vector<std::string> distinct;
    for (const auto& name : names)
        if (std::find(distinct.begin(), distinct.end(), name) == distinct.end())
            distinct.push_back(name);
    return distinct;
}

void WriteProfiles(const std::string& path, const PhonemeProfiles& profiles) {
    nlohmann::json document;
    if (profiles.analysis)
        document["analysis"] = {{"analysisSampleRate", profiles.analysis->analysisSampleRate},
                                {"melChannelCount", profiles.analysis->melChannelCount},
                                {"frameLength", profiles.analysis->frameLength}};
    document["coefficientMeans"] = profiles.means;
    document["coefficientStdDevs"] = profiles.stdDevs;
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

PhonemeProfiles ReadProfiles(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw WorkError("cannot read " + path);
    try {
        const nlohmann::json document = nlohmann::json::parse(in);
        PhonemeProfiles profiles;
        profiles.means = document.at("coefficientMeans").get<std::vector<float>>();
        profiles.stdDevs = document.at("coefficientStdDevs").get<std::vector<float>>();
        if (profiles.means.empty() || profiles.stdDevs.size() != profiles.means.size())
            throw WorkError(path +
                            ": the means and standard deviations must be lists of the same length");
        for (float s : profiles.stdDevs)
            if (!(s > 0)) throw WorkError(path + ": every standard deviation must be positive");
        for (const auto& phoneme : document.at("phonemes")) {
            const auto profile = phoneme.at("profile").get<std::vector<float>>();
            if (profile.size() != profiles.means.size())
                throw WorkError(path + ": a profile must have one value per coefficient");
            profiles.names.push_back(phoneme.at("name").get<std::string>());
            profiles.profiles.insert(profiles.profiles.end(), profile.begin(), profile.end());
        }
        if (profiles.names.empty()) throw WorkError(path + " holds no phoneme profiles");
        if (document.contains("analysis")) {
            const auto& analysis = document.at("analysis");
            ProfileAnalysis recorded{analysis.at("analysisSampleRate").get<int32_t>(),
                                     analysis.at("melChannelCount").get<int32_t>(),
                                     analysis.at("frameLength").get<int32_t>()};
            if (recorded.analysisSampleRate < 1 || recorded.frameLength < 1 ||
                recorded.melChannelCount <= profiles.coefficientCount())
                throw WorkError(path + ": the recorded analysis settings are not usable");
            profiles.analysis = recorded;
        }
        return profiles;
    } catch (const nlohmann::json::exception& error) {
        throw WorkError(path + " is not a profile file: " + error.what());
    }
}

}  // namespace app
