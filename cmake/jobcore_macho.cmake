# Cross-builds jobcore for x86-64 macOS as a Mach-O dylib from the same sources and flags, with
# clang's Darwin target and ld64.lld. The libraries it imports from are represented by TBD stubs of
# our own: SLEEF (every function Debian's libsleef exports) and libSystem (dyld_stub_binder, which
# the linker needs for lazy binding).

# ld64.lld 16, not 14: version 14 drops the compact unwind entries of the last functions it lays out
# and copies __eh_frame without relocating its FDEs, so an exception or a backtrace through those
# functions finds no frame or a wrong one (MachOLibrary.EveryFunctionHasUnwindInformation).
find_program(LD64_LLD_16 NAMES ld64.lld-16 REQUIRED)
find_program(LLVM_NM NAMES llvm-nm llvm-nm-14 REQUIRED)
set(JOBCORE_MACHO_DIR ${CMAKE_CURRENT_BINARY_DIR}/macho)
set(JOBCORE_MACHO_TARGET -target x86_64-apple-macos10.15)

add_custom_command(
  OUTPUT ${JOBCORE_MACHO_DIR}/sleef_symbols.txt
  COMMAND ${CMAKE_COMMAND} -E make_directory ${JOBCORE_MACHO_DIR}
  COMMAND ${LLVM_NM} -D --defined-only --format=just-symbols ${SLEEF_LIBRARY}
          > ${JOBCORE_MACHO_DIR}/sleef_symbols.txt
  DEPENDS ${SLEEF_LIBRARY} VERBATIM)
add_custom_command(
  OUTPUT ${JOBCORE_MACHO_DIR}/libsleef.tbd
  COMMAND ${CMAKE_COMMAND} -DINSTALL_NAME=@rpath/libsleef.3.dylib
          -DSYMBOLS_FILE=${JOBCORE_MACHO_DIR}/sleef_symbols.txt
          -DOUTPUT=${JOBCORE_MACHO_DIR}/libsleef.tbd -P ${PROJECT_SOURCE_DIR}/cmake/write_tbd.cmake
  DEPENDS ${JOBCORE_MACHO_DIR}/sleef_symbols.txt ${PROJECT_SOURCE_DIR}/cmake/write_tbd.cmake)
file(WRITE ${JOBCORE_MACHO_DIR}/system_symbols.txt "dyld_stub_binder\n")
add_custom_command(
  OUTPUT ${JOBCORE_MACHO_DIR}/libSystem.tbd
  COMMAND ${CMAKE_COMMAND} -DINSTALL_NAME=/usr/lib/libSystem.B.dylib
          -DSYMBOLS_FILE=${JOBCORE_MACHO_DIR}/system_symbols.txt
          -DOUTPUT=${JOBCORE_MACHO_DIR}/libSystem.tbd -P ${PROJECT_SOURCE_DIR}/cmake/write_tbd.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/write_tbd.cmake)

set(include_flags)
foreach(dir ${JOBCORE_INCLUDE_DIRS})
  list(APPEND include_flags -I${dir})
endforeach()

set(macho_objects)
function(jobcore_macho_compile source tag flags)
  get_filename_component(stem ${source} NAME_WE)
  set(object ${JOBCORE_MACHO_DIR}/${tag}_${stem}.o)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_CXX_COMPILER} ${JOBCORE_MACHO_TARGET} -std=c++20 ${JOBCORE_COMMON_FLAGS} ${flags}
            ${include_flags} -MD -MF ${object}.d -c ${CMAKE_CURRENT_SOURCE_DIR}/${source} -o ${object}
    DEPFILE ${object}.d
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} jobcore_generated
    COMMENT "Compiling ${source} (${tag}) for macOS" VERBATIM)
  set(macho_objects ${macho_objects} ${object} PARENT_SCOPE)
endfunction()
foreach(source ${JOBCORE_FRAME_SOURCES})
  jobcore_macho_compile(${source} frame "${JOBCORE_BASELINE_FLAGS}")
endforeach()
foreach(source ${JOBCORE_VARIANT_SOURCES})
  jobcore_macho_compile(${source} avx2 "${JOBCORE_AVX2_FLAGS}")
  jobcore_macho_compile(${source} sse2 "${JOBCORE_SSE2_FLAGS}")
endforeach()

add_custom_command(
  OUTPUT ${JOBCORE_MACHO_DIR}/libjobcore.dylib
  COMMAND ${LD64_LLD_16} -arch x86_64 -dylib -platform_version macos 10.15 10.15
          -install_name @rpath/libjobcore.dylib -o ${JOBCORE_MACHO_DIR}/libjobcore.dylib
          ${macho_objects} ${JOBCORE_MACHO_DIR}/libsleef.tbd ${JOBCORE_MACHO_DIR}/libSystem.tbd
  DEPENDS ${macho_objects} ${JOBCORE_MACHO_DIR}/libsleef.tbd ${JOBCORE_MACHO_DIR}/libSystem.tbd
  COMMENT "Linking libjobcore.dylib for macOS" VERBATIM)
add_custom_target(jobcore_macho ALL DEPENDS ${JOBCORE_MACHO_DIR}/libjobcore.dylib)
install(FILES ${JOBCORE_MACHO_DIR}/libjobcore.dylib DESTINATION ${CMAKE_INSTALL_LIBDIR}/macos)
set(JOBCORE_MACHO_LIBRARY ${JOBCORE_MACHO_DIR}/libjobcore.dylib PARENT_SCOPE)
