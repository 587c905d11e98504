# SPDX-License-Identifier: MIT
# End-to-end tests: Python scripts that drive build variants of the program
# under their own Xvfb, D-Bus session and window manager.
if(NOT ORVANE_E2E OR NOT ORVANE_DESKTOP)
  return()
endif()

# A throwaway update key pair made when the build is configured; tests sign
# their packages with the secret half.
set(ORVANE_E2E_KEY_DIR "${PROJECT_BINARY_DIR}/e2e-keys")
if(NOT EXISTS "${ORVANE_E2E_KEY_DIR}/update.pub")
  file(MAKE_DIRECTORY "${ORVANE_E2E_KEY_DIR}")
  execute_process(COMMAND minisign -G -W -p update.pub -s update.key
                  WORKING_DIRECTORY "${ORVANE_E2E_KEY_DIR}"
                  RESULT_VARIABLE key_result OUTPUT_QUIET ERROR_QUIET)
  if(NOT key_result EQUAL 0)
    message(FATAL_ERROR "minisign could not make the end-to-end test key")
  endif()
endif()
execute_process(COMMAND base64 -w0 "${ORVANE_E2E_KEY_DIR}/update.pub"
                OUTPUT_VARIABLE ORVANE_E2E_PUBKEY OUTPUT_STRIP_TRAILING_WHITESPACE)

# Fixed loopback ports: the page server and the release server. The tests
# that use them hold the resource lock "e2e_ports".
set(ORVANE_E2E_PAGE_PORT 47811 CACHE STRING "Loopback port of the end-to-end page server")
set(ORVANE_E2E_RELEASE_PORT 47812 CACHE STRING "Loopback port of the end-to-end release server")
# A package limit well above the test packages (the variants themselves)
# and small enough that an endless package body reaches it quickly.
set(ORVANE_E2E_MAX_PACKAGE_BYTES 67108864)
foreach(variant_version IN ITEMS 0.1.0 0.2.0)
  string(REPLACE "." "_" suffix "${variant_version}")
  orvane_add_program(orvane_e2e_${suffix} OUTPUT_NAME orvane-e2e-${variant_version}
    HOME_URL "http://127.0.0.1:${ORVANE_E2E_PAGE_PORT}/"
    ENDPOINTS "https://localhost:${ORVANE_E2E_RELEASE_PORT}/latest.json"
    PUBKEY "${ORVANE_E2E_PUBKEY}"
    VERSION "${variant_version}"
    MAX_PACKAGE_BYTES ${ORVANE_E2E_MAX_PACKAGE_BYTES}
    LOG_TO_STDERR)
endforeach()

file(GLOB E2E_TESTS CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_test.py")
foreach(script IN LISTS E2E_TESTS)
  get_filename_component(name "${script}" NAME_WE)
  add_test(NAME e2e.${name} COMMAND /usr/bin/python3 "${script}")
  set_tests_properties(e2e.${name} PROPERTIES
    LABELS e2e
    RESOURCE_LOCK e2e_ports
    TIMEOUT 900
    SKIP_RETURN_CODE 77
    ENVIRONMENT "ORVANE_BINARY_DIR=${PROJECT_BINARY_DIR};ORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORVANE_ARTIFACTS=${PROJECT_BINARY_DIR}/artifacts;ORVANE_E2E_KEY_DIR=${ORVANE_E2E_KEY_DIR};ORVANE_E2E_PAGE_PORT=${ORVANE_E2E_PAGE_PORT};ORVANE_E2E_RELEASE_PORT=${ORVANE_E2E_RELEASE_PORT};ORVANE_E2E_MAX_PACKAGE_BYTES=${ORVANE_E2E_MAX_PACKAGE_BYTES}")
endforeach()
