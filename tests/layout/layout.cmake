# SPDX-License-Identifier: MIT
# The libraries under src/ depend on each other one way only. The second test
# proves the check still sees a cycle (two folders that include each other).
add_test(NAME layout.no_include_cycle
  COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/include_cycles.py" "${PROJECT_SOURCE_DIR}/src")
add_test(NAME layout.include_cycle_is_reported
  COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/include_cycles.py"
          "${CMAKE_CURRENT_LIST_DIR}/cycle_fixture")
set_tests_properties(layout.include_cycle_is_reported PROPERTIES
  PASS_REGULAR_EXPRESSION "include cycle between: alpha, beta")
set_tests_properties(layout.no_include_cycle layout.include_cycle_is_reported PROPERTIES
  LABELS unit)
