# SPDX-License-Identifier: MIT
# Stand-in libicuuc.so.59 and libicuuc.so.91 (an ICU older and newer than any
# this machine has) that forward to the system's ICU, for the ICU loader's
# tests; they lie in a directory of their own.
set(ORVANE_ICU_STANDIN_DIR "${PROJECT_BINARY_DIR}/tests/icu-standin")
foreach(major IN ITEMS 59 91)
  add_library(icu_standin_${major} SHARED "${CMAKE_CURRENT_LIST_DIR}/icu_standin.c")
  target_compile_definitions(icu_standin_${major} PRIVATE STANDIN_MAJOR=${major})
  target_include_directories(icu_standin_${major} PRIVATE ${ICU_INCLUDE_DIRS})
  target_link_libraries(icu_standin_${major} PRIVATE PkgConfig::ICU)
  target_link_options(icu_standin_${major} PRIVATE "-Wl,-soname,libicuuc.so.${major}")
  set_target_properties(icu_standin_${major} PROPERTIES
      OUTPUT_NAME icuuc SUFFIX ".so.${major}" NO_SONAME ON C_VISIBILITY_PRESET hidden
      LIBRARY_OUTPUT_DIRECTORY "${ORVANE_ICU_STANDIN_DIR}")
  add_dependencies(url_icu_library_test icu_standin_${major})
endforeach()
target_compile_definitions(url_icu_library_test PRIVATE
    ORVANE_ICU_STANDIN_DIR="${ORVANE_ICU_STANDIN_DIR}")

# Parses hosts as the program does after a given library was loaded.
add_executable(icu_probe "${CMAKE_CURRENT_LIST_DIR}/icu_probe.cc")
target_link_libraries(icu_probe PRIVATE url_lib)
target_include_directories(icu_probe PRIVATE ${ICU_INCLUDE_DIRS})
target_compile_definitions(icu_probe PRIVATE U_DISABLE_RENAMING=1)
set_target_properties(icu_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests/bin")
add_dependencies(url_icu_library_test icu_probe)
target_compile_definitions(url_icu_library_test PRIVATE
    ORVANE_ICU_PROBE="${PROJECT_BINARY_DIR}/tests/bin/icu_probe")
