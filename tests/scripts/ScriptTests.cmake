# The project's own scripts, run with stand-ins for the programs they call (included by tests/CMakeLists.txt).
# setup.sh counts a package held at its version as installed and installs only what is missing.
add_test(NAME setup_script_counts_held_packages
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/setup_counts_held.sh ${CMAKE_SOURCE_DIR})
