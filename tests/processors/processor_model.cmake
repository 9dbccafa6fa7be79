# One processor model of the matrix: runs jobcore-run under qemu-x86_64 with the model's CPUID
# answers and checks that info reports the model's processor level and the variant set the
# library's dispatchers jump to, and that the demo writes the same files, byte for byte, as the
# native run in REFERENCE.
#   cmake -DQEMU=... -DMODEL=... -DLEVEL=... -DVARIANTS=... -DJOBCORE_RUN=... -DLIBRARY=...
#         -DREFERENCE=dir -DOUT=dir -P processor_model.cmake
set(run ${QEMU} -cpu ${MODEL} ${JOBCORE_RUN} --library ${LIBRARY})

execute_process(COMMAND ${run} info OUTPUT_VARIABLE info ERROR_VARIABLE errors
                RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${MODEL}: jobcore-run info failed (${status}): ${errors}")
endif()
foreach(expected "processor level   ${LEVEL}" "variant set       ${VARIANTS}")
  string(FIND "${info}" "${expected}\n" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${MODEL}: expected \"${expected}\" from jobcore-run info:\n${info}")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${run} demo --out ${OUT} OUTPUT_QUIET ERROR_VARIABLE errors
                RESULT_VARIABLE status TIMEOUT 600)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${MODEL}: jobcore-run demo failed (${status}): ${errors}")
endif()
file(GLOB expected RELATIVE ${REFERENCE} ${REFERENCE}/*)
file(GLOB written RELATIVE ${OUT} ${OUT}/*)
if(NOT expected OR NOT written STREQUAL expected)
  message(FATAL_ERROR "${MODEL}: the demo wrote [${written}], the native run [${expected}]")
endif()
foreach(name ${expected})
  file(SHA256 ${REFERENCE}/${name} native)
  file(SHA256 ${OUT}/${name} emulated)
  if(NOT native STREQUAL emulated)
    message(FATAL_ERROR "${MODEL}: ${name} differs from the native run's")
  endif()
endforeach()
list(LENGTH expected count)
message(STATUS "${MODEL}: level ${LEVEL}, ${VARIANTS}, ${count} demo files as the native run's")
