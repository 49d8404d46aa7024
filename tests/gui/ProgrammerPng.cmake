# The programmer panel during a flash to simulated control units, under a virtual X server, written as a PNG
# (included by tests/CMakeLists.txt).
find_program(XVFB_RUN xvfb-run)
if(TARGET kelm_ui)
  add_executable(programmer_png ${CMAKE_CURRENT_SOURCE_DIR}/gui/png/programmer_png.cpp)
  target_link_libraries(programmer_png PRIVATE kelm_ui)
  target_include_directories(programmer_png PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  if(XVFB_RUN)
    add_test(NAME programmer_png
      COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24" $<TARGET_FILE:programmer_png> ${CMAKE_SOURCE_DIR}
              ${CMAKE_BINARY_DIR}/programmer.png)
    set_tests_properties(programmer_png PROPERTIES TIMEOUT 90)
  endif()
endif()
