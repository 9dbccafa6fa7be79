// A small command-line parser for jobcore-run's subcommands: each command declares its options;
// anything else is a usage error with one clear line.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/errors.h"

namespace tools {

// The errors the commands raise (app/errors.h), by their short names.
using app::UsageError;
using app::WorkError;

struct OptionSpec {
    std::string name;       // without the leading "--"
    std::string valueName;  // empty for a flag
    std::string help;
    std::string defaultValue;  // shown in the help; used when the option is absent
};

class CommandLine {
  public:
    // Parses arguments (after the subcommand). "--" ends the options: every argument after it is
    // positional. Throws UsageError for an unknown option, a value that is missing, and an option
    // given twice.
    CommandLine(const std::vector<std::string>& arguments, const std::vector<OptionSpec>& specs);

    bool Has(const std::string& name) const;  // a flag given, or an option given explicitly
    std::string Text(const std::string& name) const;
    // A whole number within [minimum, maximum]; throws UsageError naming the option otherwise.
    int64_t Integer(const std::string& name, int64_t minimum, int64_t maximum) const;
    double Number(const std::string& name, double minimum, double maximum) const;
    const std::vector<std::string>& positional() const { return positional_; }

  private:
    std::map<std::string, std::string> values_;
    std::map<std::string, std::string> defaults_;
    std::vector<std::string> positional_;
};

// The help text of a command's options.
std::string OptionHelp(const std::vector<OptionSpec>& specs);

}  // namespace tools
