/*
 * Splits a subcommand's arguments into explicit option values and positional arguments, checking
 * every --name against the command's specs. Declared defaults are kept apart from given values, so
 * Has reports only what the user typed while Text, Integer and Number fall back to the default.
 * Integer and Number parse and range-check the text only when a command asks, so a bad value
 * surfaces then as a UsageError naming the option. OptionHelp formats the same specs into aligned
 * help lines.
 */
#include "tools/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tools {

CommandLine::CommandLine(const std::vector<std::string>& arguments,
                         const std::vector<OptionSpec>& specs) {
    // Only options that take a value get a default; an absent flag reads as an empty string.
    for (const auto& spec : specs)
        if (!spec.valueName.empty()) defaults_[spec.name] = spec.defaultValue;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // "--" ends the options: what follows is positional, "-x.wav" or "--csv" included.
        if (argument == "--") {
            positional_.insert(positional_.end(), arguments.begin() + i + 1, arguments.end());
            break;
        }
        // Anything shorter than three characters or not starting with "--" is positional, unless
        // it is a dash followed by a non-digit. So "-5" and "-" are positional, while "-x" is an
        // unknown option.
        if (argument.size() < 3 || argument.compare(0, 2, "--") != 0) {
            if (argument.size() > 1 && argument[0] == '-' &&
                !std::isdigit(static_cast<unsigned char>(argument[1])))
                throw UsageError("unknown option '" + argument + "'");
            positional_.push_back(argument);
            continue;
        }
        // Splits --name=value; --gate=-50 gives the name gate and the value -50.
        std::string name = argument.substr(2), value;
        bool hasInlineValue = false;
        if (const size_t equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            hasInlineValue = true;
        }
        const OptionSpec* spec = nullptr;
        // A linear search; if two specs shared a name, the last would win.
        for (const auto& candidate : specs)
            if (candidate.name == name) spec = &candidate;
        if (spec == nullptr) throw UsageError("unknown option '--" + name + "'");
        // One rule for every option: given twice it is a mistake, whichever value was meant.
        if (values_.count(name) != 0) throw UsageError("--" + name + " is given twice");
        // A flag is stored with an empty value so Has reports it.
        if (spec->valueName.empty()) {
            if (hasInlineValue) throw UsageError("option '--" + name + "' takes no value");
            values_[name] = "";
            continue;
        }
        if (!hasInlineValue) {
            if (i + 1 >= arguments.size())
                throw UsageError("option '--" + name + "' needs a value (" + spec->valueName + ")");
            // The next argument is taken as it stands, even if it starts with a dash, so --gate
            // -50 works as well as --gate=-50.
            value = arguments[++i];
        }
        values_[name] = value;
    }
}

bool CommandLine::Has(const std::string& name) const {
    return values_.count(name) != 0;
}

std::string CommandLine::Text(const std::string& name) const {
    // An explicit value comes first, then the declared default, then an empty string.
    if (auto found = values_.find(name); found != values_.end()) return found->second;
    if (auto found = defaults_.find(name); found != defaults_.end()) return found->second;
    return "";
}

int64_t CommandLine::Integer(const std::string& name, int64_t minimum, int64_t maximum) const {
    const std::string text = Text(name);
    char* end = nullptr;
    // errno is cleared so that an ERANGE afterwards comes from this call.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // Rejects empty text, trailing characters such as 12x, overflow and values outside the bounds;
    // --fps 0 against 1..1000 fails.
    if (text.empty() || *end != '\0' || errno == ERANGE || value < minimum || value > maximum)
        throw UsageError("--" + name + " expects a whole number from " + std::to_string(minimum) +
                         " to " + std::to_string(maximum) + ", got '" + text + "'");
    return value;
}

double CommandLine::Number(const std::string& name, double minimum, double maximum) const {
    const std::string text = Text(name);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Also rejects inf and nan, which strtod accepts. std::to_string prints the bounds with six
    // decimals, as in 0.000000 to 3600.000000.
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value < minimum || value > maximum)
        throw UsageError("--" + name + " expects a number from " + std::to_string(minimum) +
                         " to " + std::to_string(maximum) + ", got '" + text + "'");
    return value;
}

std::string OptionHelp(const std::vector<OptionSpec>& specs) {
    std::string text;
    for (const auto& spec : specs) {
        std::string head =
            "  --" + spec.name + (spec.valueName.empty() ? "" : " " + spec.valueName);
        // Pads the option column to 24 characters so the help text lines up. "  --seconds S" is 13
        // characters and gets 11 spaces; longer heads get two spaces instead.
        if (head.size() < 24)
            head.resize(24, ' ');
        else
            head += "  ";
        text += head + spec.help;
        // The default is shown only when it is non-empty.
        if (!spec.defaultValue.empty()) text += " (default " + spec.defaultValue + ")";
        text += "\n";
    }
    return text;
}

}  // namespace tools
