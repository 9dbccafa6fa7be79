/*
 * Runs the tool once. It prints the application path and checks the backend name, then binds the
 * service and prepares the log directory and log file. It then lists the cameras, saves the JSON
 * document beside the log and prints it to standard output. Every refusal or failure goes through
 * Stop, which writes one line to the error stream and returns exit code 1; success returns 0. The
 * backend name is checked before any path or file name is built from it.
 */
#include "run_lensprobe.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "file_name_component.h"
#include "json_text.h"
#include "lensprobe.h"
#include "logger.h"
#include "replace_file.h"

namespace lensprobe {

namespace {

std::string PathText(const std::filesystem::path& path) {
    // u8string gives the path as UTF-8 on every platform; its bytes are copied into a plain
    // std::string for the stream.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

int Stop(std::ostream& errorStream, const std::string& reason) {
    errorStream << "lensprobe: " << reason << '\n' << std::flush;
    return 1;
}

std::string BackendList(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

int RunLensprobe(HostPlatform& platform, const std::vector<std::string>& arguments,
                 std::ostream& outputStream, std::ostream& errorStream) {
    const PlatformTraits& traits = platform.Traits();
    try {
        const std::filesystem::path applicationDirectory = platform.ApplicationDirectory();
        errorStream << "application_path " << PathText(applicationDirectory) << '\n' << std::flush;

        std::string backendName = kDefaultBackend;
        if (traits.readsBackendArgument && !arguments.empty()) backendName = arguments.front();
        // The name becomes part of two file names: only the names of this platform's services
        // go on, and on a platform that allows it other names that are plain file-name
        // components, which bind nothing. The given name is not echoed, as it may hold anything.
        const bool known =
            std::ranges::find(traits.backendNames, backendName) != traits.backendNames.end();
        if (!known &&
            !(traits.unknownBackendsBindNothing && IsPlainFileNameComponent(backendName))) {
            return Stop(errorStream, "unsupported backend name (supported: " +
                                         BackendList(traits.backendNames) + ")");
        }
        BoundServices services;
        try {
            // known is false here only for a name that the check above let through; every service
            // pointer then stays empty.
            if (known) services = platform.Bind(backendName);
        } catch (const std::exception& error) {
            return Stop(errorStream,
                        "cannot use the camera service of " + backendName + ": " + error.what());
        }

        const std::filesystem::path logDirectory = platform.LogDirectory(applicationDirectory);
        if (traits.createsLogDirectory) {
            try {
                std::filesystem::create_directories(logDirectory);
            } catch (const std::exception& error) {
                return Stop(errorStream,
                            std::string("cannot create the log directory: ") + error.what());
            }
        }
        errorStream << "log_file_path " << PathText(logDirectory) << '\n' << std::flush;

        Logger logger;
        // The file name keeps the space after the underscore, so CAP_DSHOW gives "lensprobe_
        // CAP_DSHOW.log"; a failed open only turns the logger off.
        logger.create_file(logDirectory / ("lensprobe_ " + backendName + ".log"));
        logger.log_message("Start Lensprobe");
        Lensprobe probe(backendName, traits.flow, services, logger, errorStream);
        logger.log_message("Get Connected Cameras");
        CameraMaps maps;
        try {
            maps = probe.get_connected_cameras();
        } catch (const std::exception& error) {
            return Stop(errorStream, std::string("cannot list the cameras: ") + error.what());
        }

        // The document is built once and used for both the file and standard output, so both hold
        // the same text.
        const std::string document = JsonDocument(maps);
        logger.log_message("Save data");
        // A failure is ignored; the file then holds what it held before, if anything.
        ReplaceFile(logDirectory / (backendName + ".json"), document, platform.JsonFileSteps());
        logger.log_message("Print data");
        outputStream << document << '\n' << std::flush;
        // Checked after the flush, so a broken standard output is reported instead of returning 0.
        if (!outputStream) return Stop(errorStream, "cannot write the document to standard output");
        logger.log_message("Done!");
        return 0;
    } catch (const std::exception& error) {
        return Stop(errorStream, error.what());
    }
}

}  // namespace lensprobe
