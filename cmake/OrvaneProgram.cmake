# SPDX-License-Identifier: MIT
# Build variants: the same program with other compiled-in settings. Tests
# build variants that point at loopback servers and throwaway keys.

# orvane_settings_library(<name> HOME_URL <url> ENDPOINTS <list> PUBKEY <text>
#                         VERSION <semver> [MAX_PACKAGE_BYTES <n>] [LOG_TO_STDERR])
# Makes the static library <name> that defines compiled_build_settings().
# MAX_PACKAGE_BYTES defaults to the cache variable ORVANE_MAX_PACKAGE_BYTES.
function(orvane_settings_library name)
  cmake_parse_arguments(ARG "LOG_TO_STDERR" "HOME_URL;PUBKEY;VERSION;MAX_PACKAGE_BYTES"
                        "ENDPOINTS" ${ARGN})
  if(NOT DEFINED ARG_MAX_PACKAGE_BYTES)
    set(ARG_MAX_PACKAGE_BYTES "${ORVANE_MAX_PACKAGE_BYTES}")
  endif()
  string(LENGTH "${ARG_MAX_PACKAGE_BYTES}" digits)
  if(NOT ARG_MAX_PACKAGE_BYTES MATCHES "^[1-9][0-9]*$" OR digits GREATER 19)
    message(FATAL_ERROR
      "${ARG_MAX_PACKAGE_BYTES}: the package limit must be a positive number of bytes.")
  endif()
  foreach(endpoint IN LISTS ARG_ENDPOINTS)
    if(NOT endpoint MATCHES "^https://")
      message(FATAL_ERROR
        "${endpoint}: The configured updater endpoint must use a secure protocol like `https`.")
    endif()
  endforeach()
  set(ORVANE_GEN_ENDPOINTS "")
  foreach(endpoint IN LISTS ARG_ENDPOINTS)
    string(APPEND ORVANE_GEN_ENDPOINTS "      R\"orvane(${endpoint})orvane\",\n")
  endforeach()
  set(ORVANE_GEN_HOME_URL "${ARG_HOME_URL}")
  set(ORVANE_GEN_PUBKEY "${ARG_PUBKEY}")
  set(ORVANE_GEN_VERSION "${ARG_VERSION}")
  set(ORVANE_GEN_MAX_PACKAGE_BYTES "${ARG_MAX_PACKAGE_BYTES}")
  if(ARG_LOG_TO_STDERR)
    set(ORVANE_GEN_LOG_TO_STDERR "true")
  else()
    set(ORVANE_GEN_LOG_TO_STDERR "false")
  endif()
  set(out "${CMAKE_BINARY_DIR}/generated/${name}/build_settings.cc")
  configure_file("${PROJECT_SOURCE_DIR}/src/config/build_settings.cc.in" "${out}" @ONLY)
  # Objects, not an archive: the definition must be linked whatever the
  # order of the libraries that need it.
  add_library(${name} OBJECT "${out}")
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src")
endfunction()

# orvane_add_program(<target> OUTPUT_NAME <file> <settings arguments...>)
function(orvane_add_program target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "" ${ARGN})
  orvane_settings_library(${target}_settings ${ARG_UNPARSED_ARGUMENTS})
  add_executable(${target} "${PROJECT_SOURCE_DIR}/src/app/main.cc")
  target_link_libraries(${target} PRIVATE app_lib ${target}_settings)
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${ARG_OUTPUT_NAME}")
  endif()
endfunction()
