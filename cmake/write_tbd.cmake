# Writes a text-based dylib stub (TBD) that lets ld64.lld link against a macOS library which is not
# on this machine: cmake -DINSTALL_NAME=... -DSYMBOLS_FILE=... -DOUTPUT=... -P write_tbd.cmake
# SYMBOLS_FILE lists one symbol a line, without the Mach-O underscore.
file(STRINGS ${SYMBOLS_FILE} symbols)
list(FILTER symbols EXCLUDE REGEX "^$")
list(TRANSFORM symbols PREPEND "_")
list(JOIN symbols ", " symbol_list)
file(WRITE ${OUTPUT} "--- !tapi-tbd
tbd-version:     4
targets:         [ x86_64-macos ]
install-name:    '${INSTALL_NAME}'
current-version: 1
exports:
  - targets:         [ x86_64-macos ]
    symbols:         [ ${symbol_list} ]
...
")
