# The toolbar's lamps lit from a replayed record log, in the real shell under a virtual X server.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN AND TARGET kelm AND TARGET xwin)
  add_executable(toolbar_replay ${CMAKE_CURRENT_LIST_DIR}/ToolbarReplay/ToolbarReplayMain.cpp)
  target_link_libraries(toolbar_replay PRIVATE kelm_ui)
  target_include_directories(toolbar_replay PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  add_dependencies(toolbar_replay kelm)
  add_test(NAME program_toolbar_lamps_from_replay
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24" ${CMAKE_CURRENT_LIST_DIR}/ToolbarReplay/toolbar_replay_run.sh
            $<TARGET_FILE:toolbar_replay> $<TARGET_FILE:xwin> ${CMAKE_SOURCE_DIR} $<TARGET_FILE_DIR:kelm>/resources
            ${CMAKE_BINARY_DIR}/toolbar_lamps_screenshot.png)
  set_tests_properties(program_toolbar_lamps_from_replay PROPERTIES TIMEOUT 120)
endif()
