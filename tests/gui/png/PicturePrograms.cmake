# The picture programs: each draws panels with the real GLFW and OpenGL 3 back ends under a virtual X server and
# writes PNGs into the build folder for a person to look at (included by tests/CMakeLists.txt).
find_program(XVFB_RUN xvfb-run)
set(_xvfb_screen "-screen 0 1280x800x24")

# The program gui/png/<name>.cpp.
function(kelm_picture_executable name)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/gui/png/${name}.cpp)
  target_link_libraries(${name} PRIVATE kelm_ui kelm_picture)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# kelm_picture_program(<name> <timeout> [arguments...]): builds gui/png/<name>.cpp and, with xvfb-run, runs it
# as the test <name> with the arguments.
function(kelm_picture_program name timeout)
  if(NOT TARGET kelm_ui)
    return()
  endif()
  kelm_picture_executable(${name})
  if(XVFB_RUN)
    add_test(NAME ${name} COMMAND ${XVFB_RUN} -a -s "${_xvfb_screen}" $<TARGET_FILE:${name}> ${ARGN})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout})
  endif()
endfunction()

# kelm_drive_picture_program(<name> <seconds>): the same for a program that draws from a simulated drive: the
# record server's simulated car drives for the seconds into <build>/<name without _png>_drive.bin, then
#   <name> <source folder> <record log> <build folder>
function(kelm_drive_picture_program name seconds)
  if(NOT TARGET kelm_ui OR NOT TARGET record_server)
    return()
  endif()
  kelm_picture_executable(${name})
  if(XVFB_RUN)
    string(REGEX REPLACE "_png$" "_drive.bin" _drive ${name})
    add_test(NAME ${name}
      COMMAND sh -c "\"$1\" --simulate \"$2/dbc\" --duration ${seconds} --out \"$4/${_drive}\" >/dev/null && ${XVFB_RUN} -a -s '${_xvfb_screen}' \"$3\" \"$2\" \"$4/${_drive}\" \"$4\""
              ${name} $<TARGET_FILE:record_server> ${CMAKE_SOURCE_DIR} $<TARGET_FILE:${name}> ${CMAKE_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# The line graph from a replayed log.
kelm_picture_program(line_graph_png 60 ${KELM_TESTDATA_DIR}/logs/generated/tesla_can.log
                     ${KELM_TESTDATA_DIR}/dbc/opendbc/tesla_can.dbc ${CMAKE_BINARY_DIR}/line_graph.png)
if(TARGET line_graph_png)
  target_link_libraries(line_graph_png PRIVATE kelm_candump)
endif()
# A tabbed page with two docked line graphs, an XY graph and a focus view.
kelm_picture_program(panels_png 60 ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/panels.png)
# The programmer panel during a flash to simulated control units.
kelm_picture_program(programmer_png 90 ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/programmer.png)
# The on-board video panel beside a line graph.
kelm_picture_program(video_png 60 ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/video.png)
# The car pages, one PNG per page and layout.
kelm_drive_picture_program(car_pages_png 30)
# The shutdown-circuit, fault and bitmap pages; the drive is long enough to open the circuit.
kelm_drive_picture_program(circuit_pages_png 150)
# The value table and the CAN frame monitor.
kelm_drive_picture_program(service_pages_png 10)
# The battery page (both tabs), the firmware table and the lap table.
kelm_drive_picture_program(battery_tables_png 10)
# The menu bar, toolbar and transmit panel in advanced mode at 1024 x 600 and 1280 x 720.
kelm_drive_picture_program(small_screen_png 10)
# The question before "Save as " replaces another stored workspace, over the whole shell at 1280 x 720.
kelm_picture_program(workspace_png 60 ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/workspace_question.png)
