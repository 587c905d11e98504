# SPDX-License-Identifier: MIT
# Package kind marker and installable packages.

# A small program that reads its package kind the way the product does, or
# reads the marker of another executable file.
add_executable(package_kind_probe "${CMAKE_CURRENT_LIST_DIR}/package_kind_probe.cc")
target_link_libraries(package_kind_probe PRIVATE update_lib)
set_target_properties(package_kind_probe PROPERTIES
                      RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests/bin")
if(TARGET update_package_kind_test)
  add_dependencies(update_package_kind_test package_kind_probe)
endif()

# Reads a package's own version with the updater's readers.
add_executable(package_version_probe "${CMAKE_CURRENT_LIST_DIR}/package_version_probe.cc")
target_link_libraries(package_version_probe PRIVATE update_lib)
set_target_properties(package_version_probe PROPERTIES
                      RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests/bin")

if(NOT ORVANE_DESKTOP)
  return()
endif()

# The program's compiled-in identity as JSON, to compare package metadata with.
add_executable(package_info_probe "${CMAKE_CURRENT_LIST_DIR}/package_info_probe.cc")
target_link_libraries(package_info_probe PRIVATE config_lib orvane_settings)
set_target_properties(package_info_probe PROPERTIES
                      RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests/bin")

# Checks a release made by scripts/release with the program's own manifest
# reader and signature verifier; release_test.py makes the release and runs it.
add_executable(packaging_release_files_test "${CMAKE_CURRENT_LIST_DIR}/release_files_test.cc")
target_link_libraries(packaging_release_files_test PRIVATE test_support GTest::gtest_main
                      update_lib)
set_target_properties(packaging_release_files_test PROPERTIES
                      RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests/bin")

set(ORVANE_PACKAGES_DIR "${PROJECT_BINARY_DIR}/tests/packages")
set(ORVANE_PACKAGING_TEST_ENV
    "ORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "ORVANE_BINARY_DIR=${PROJECT_BINARY_DIR}"
    "ORVANE_PACKAGES_DIR=${ORVANE_PACKAGES_DIR}"
    "ORVANE_KIND_PROBE=$<TARGET_FILE:package_kind_probe>"
    "ORVANE_VERSION_PROBE=$<TARGET_FILE:package_version_probe>"
    "ORVANE_INFO_PROBE=$<TARGET_FILE:package_info_probe>"
    "ORVANE_RELEASE_CHECK=$<TARGET_FILE:packaging_release_files_test>")

# Packages the build tree's program once; the package tests share the result.
add_test(NAME packaging.make_packages
         COMMAND /bin/sh -c "rm -rf \"$2\" && for kind in deb rpm srpm; do \"$0/scripts/make-package\" $kind \"$1\" \"$2\" || exit 1; done"
                 "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}" "${ORVANE_PACKAGES_DIR}")
set_tests_properties(packaging.make_packages PROPERTIES
                     FIXTURES_SETUP orvane_packages LABELS packaging TIMEOUT 300)

foreach(name IN ITEMS deb_package rpm_package deb_install release unversion_requirements
               srpm_rebuild package_version)
  add_test(NAME packaging.${name}
           COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/${name}_test.py")
  set_tests_properties(packaging.${name} PROPERTIES
                       LABELS packaging TIMEOUT 600
                       ENVIRONMENT "${ORVANE_PACKAGING_TEST_ENV}")
endforeach()
set_tests_properties(packaging.deb_package packaging.rpm_package packaging.deb_install
                     packaging.srpm_rebuild PROPERTIES FIXTURES_REQUIRED orvane_packages)
# Compiles the whole program again from the source RPM and starts it on a
# private desktop: started early (a high cost) so that it overlaps the other
# tests instead of running last and alone.
set_tests_properties(packaging.srpm_rebuild PROPERTIES
                     LABELS "packaging;e2e" TIMEOUT 2700 COST 10000)
# Installs into the system: one run at a time in this tree; across build trees
# the test itself takes a machine-wide lock.
set_tests_properties(packaging.deb_install PROPERTIES
                     LABELS "packaging;e2e" RESOURCE_LOCK system_packages SKIP_RETURN_CODE 77)
