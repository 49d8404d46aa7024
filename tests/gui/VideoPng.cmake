# The on-board video panel beside a line graph under a virtual X server, written as a PNG (included by
# tests/CMakeLists.txt).
find_program(XVFB_RUN xvfb-run)
if(TARGET kelm_ui)
  add_executable(video_png ${CMAKE_CURRENT_SOURCE_DIR}/gui/png/video_png.cpp)
  target_link_libraries(video_png PRIVATE kelm_ui kelm_picture)
  target_include_directories(video_png PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  if(XVFB_RUN)
    add_test(NAME video_png
      COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24" $<TARGET_FILE:video_png> ${CMAKE_SOURCE_DIR}
              ${CMAKE_BINARY_DIR}/video.png)
    set_tests_properties(video_png PROPERTIES TIMEOUT 60)
  endif()
endif()
