# The battery page, the firmware table and the lap table drawn from a simulated drive under a virtual X server, one
# PNG per page (both battery tabs) in the build folder (included by tests/CMakeLists.txt).
find_program(XVFB_RUN xvfb-run)
if(TARGET kelm_ui AND TARGET record_server)
  add_executable(battery_tables_png ${CMAKE_CURRENT_SOURCE_DIR}/gui/png/battery_tables_png.cpp)
  target_link_libraries(battery_tables_png PRIVATE kelm_ui kelm_picture)
  target_include_directories(battery_tables_png PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  if(XVFB_RUN)
    add_test(NAME battery_tables_png
      COMMAND sh -c "\"$1\" --simulate \"$2/dbc\" --duration 10 --out \"$4/battery_tables_drive.bin\" >/dev/null && ${XVFB_RUN} -a -s '-screen 0 1280x800x24' \"$3\" \"$2\" \"$4/battery_tables_drive.bin\" \"$4\""
              battery_tables_png $<TARGET_FILE:record_server> ${CMAKE_SOURCE_DIR} $<TARGET_FILE:battery_tables_png>
              ${CMAKE_BINARY_DIR})
    set_tests_properties(battery_tables_png PROPERTIES TIMEOUT 120)
  endif()
endif()
