/*
 * create_file switches logging on and reopens the stream; log_message writes each message as a
 * cp932 bytes literal and flushes each line.
 */
#include "logger.h"

#include "bytes_literal.h"
#include "cp932.h"

namespace lensprobe {

void Logger::create_file(const std::filesystem::path& path) {
    enabled = true;
    channel.close();
    channel.clear();
    channel.open(path, std::ios::out | std::ios::trunc);  // text mode: the platform's line end
    if (!channel.is_open()) enabled = false;
}

void Logger::log_message(std::string_view text) {
    if (!enabled) return;
    channel << "log_message: INFO: " << BytesLiteral(EncodeCp932(text)) << '\n' << std::flush;
}

}  // namespace lensprobe
