# Fonts come from Debian's fonts-roboto and fonts-fork-awesome packages (scripts/setup.sh installs them) and
# are copied into resources/font at configure time, so both the build's copy beside the executable and a
# program started from the project folder (scripts/run.sh) find them. They are not committed.
set(_kelm_fonts
  /usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf
  /usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf
  /usr/share/fonts/truetype/fork-awesome/forkawesome-webfont.ttf)
foreach(_f ${_kelm_fonts})
  if(EXISTS ${_f})
    file(COPY ${_f} DESTINATION ${CMAKE_SOURCE_DIR}/resources/font)
  else()
    message(WARNING "Font ${_f} is missing (install fonts-roboto and fonts-fork-awesome); the built-in font is used")
  endif()
endforeach()
