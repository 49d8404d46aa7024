# The real program under a virtual X server (included by tests/CMakeLists.txt).
# The demo script itself, with stand-ins for the programs: a second start keeps what the user made.
add_test(NAME demo_script_keeps_user_work
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/gui/demo_keeps_work.sh ${CMAKE_SOURCE_DIR})
# ... and replaces only a dbc/ it made itself, never the user's nor the project's.
add_test(NAME demo_script_replaces_only_its_own_dbc
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/gui/demo_dbc_owner.sh ${CMAKE_SOURCE_DIR})
# ... and, starting again, refreshes only the sample files it copied and nobody changed, and says what it left.
add_test(NAME demo_script_leaves_user_files
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/gui/demo_leaves_user_files.sh ${CMAKE_SOURCE_DIR})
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
  # The programmer on the simulated bus: REFRESH, a unit, a HEX file typed into the file dialog, FLASH.
  add_test(NAME program_flashes_on_simulated_bus
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24" ${CMAKE_CURRENT_SOURCE_DIR}/gui/program_flash_run.sh
            $<TARGET_FILE:kelm> $<TARGET_FILE:xwin> ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/programmer_flash)
  set_tests_properties(program_flashes_on_simulated_bus PROPERTIES TIMEOUT 180)
endif()
# The demo as scripts/run.sh --demo starts it: the simulated car on 127.0.0.1:5445 and the Demo workspace, in a
# window of the two sizes the demo is laid out for (a laptop's and a full HD screen).
if(XVFB_RUN AND TARGET kelm AND TARGET xwin AND TARGET record_server)
  add_test(NAME program_demo_shows_live_data
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24" ${CMAKE_CURRENT_SOURCE_DIR}/gui/demo_run.sh
            $<TARGET_FILE:kelm> $<TARGET_FILE:xwin> $<TARGET_FILE:record_server> ${CMAKE_SOURCE_DIR}
            ${CMAKE_BINARY_DIR}/demo.png 12 1280x720)
  add_test(NAME program_demo_full_hd
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1920x1080x24" ${CMAKE_CURRENT_SOURCE_DIR}/gui/demo_run.sh
            $<TARGET_FILE:kelm> $<TARGET_FILE:xwin> $<TARGET_FILE:record_server> ${CMAKE_SOURCE_DIR}
            ${CMAKE_BINARY_DIR}/demo_1920x1080.png 12 1920x1080)
  # The program's socket input always uses port 5445; the tests skip themselves when another program holds it.
  set_tests_properties(program_demo_shows_live_data program_demo_full_hd PROPERTIES TIMEOUT 180
                       SKIP_RETURN_CODE 77 RESOURCE_LOCK kelm_port_5445)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/ToolbarReplay.cmake OPTIONAL)
