# Writes OUTPUT: one C++ initializer row per input file, {"file name", R"(contents)"}, so that
# the application carries data files (the recorded vowel profiles) inside the program.
# Called as: cmake -DOUTPUT=file.inc -DINPUTS="a.json|b.json" -P embed_text_files.cmake
string(REPLACE "|" ";" inputs "${INPUTS}")
set(rows "")
foreach(input IN LISTS inputs)
  file(READ "${input}" contents)
  get_filename_component(name "${input}" NAME)
  string(FIND "${contents}" ")embedded\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${input} contains the raw string's end marker")
  endif()
  string(APPEND rows "{\"${name}\", R\"embedded(${contents})embedded\"},\n")
endforeach()
file(WRITE "${OUTPUT}.new" "${rows}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
