# The real program under a virtual X server (included by tests/CMakeLists.txt).
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN AND TARGET kelm AND TARGET xwin)
  add_test(NAME program_start_and_close
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24" ${CMAKE_CURRENT_SOURCE_DIR}/gui/program_run.sh
            $<TARGET_FILE:kelm> $<TARGET_FILE:xwin> ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/program_screenshot.png)
  set_tests_properties(program_start_and_close PROPERTIES TIMEOUT 120)
  add_test(NAME program_menu_bar_status_strip
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24" ${CMAKE_CURRENT_SOURCE_DIR}/gui/menu_bar_run.sh
            $<TARGET_FILE:kelm> $<TARGET_FILE:xwin> ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/menu_bar_screenshot.png)
  set_tests_properties(program_menu_bar_status_strip PROPERTIES TIMEOUT 120)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/ToolbarReplay.cmake OPTIONAL)
