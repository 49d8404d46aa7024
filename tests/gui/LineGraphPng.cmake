# The line graph drawn from a replayed log under a virtual X server into a PNG (included by
# tests/CMakeLists.txt).
find_program(XVFB_RUN xvfb-run)
if(TARGET kelm_ui)
  add_executable(line_graph_png ${CMAKE_CURRENT_SOURCE_DIR}/gui/png/line_graph_png.cpp)
  target_link_libraries(line_graph_png PRIVATE kelm_ui kelm_picture)
  target_include_directories(line_graph_png PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  if(XVFB_RUN)
    add_test(NAME line_graph_png
      COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24" $<TARGET_FILE:line_graph_png>
              ${KELM_TESTDATA_DIR}/logs/generated/tesla_can.log ${KELM_TESTDATA_DIR}/dbc/opendbc/tesla_can.dbc
              ${CMAKE_BINARY_DIR}/line_graph.png)
    set_tests_properties(line_graph_png PROPERTIES TIMEOUT 60)
  endif()
endif()
