# A tabbed page with two docked line graphs, an XY graph and a focus view under a virtual X server, written
# as a PNG (included by tests/CMakeLists.txt).
find_program(XVFB_RUN xvfb-run)
if(TARGET kelm_ui)
  add_executable(panels_png ${CMAKE_CURRENT_SOURCE_DIR}/gui/png/panels_png.cpp)
  target_link_libraries(panels_png PRIVATE kelm_ui kelm_picture)
  target_include_directories(panels_png PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  if(XVFB_RUN)
    add_test(NAME panels_png
      COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24" $<TARGET_FILE:panels_png> ${CMAKE_SOURCE_DIR}
              ${CMAKE_BINARY_DIR}/panels.png)
    set_tests_properties(panels_png PROPERTIES TIMEOUT 60)
  endif()
endif()
