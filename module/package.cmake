# Lays out the zip that the host installs the plugin from: vormex.wcx,
# vormex.wcx64 and pluginst.inf. The 32-bit host installs the file that the
# install file names, the 64-bit host the .wcx64 of the same name beside it.
# Both modules must be in DIST already (each Windows build's `dist` target).
#   cmake -DDIST=... -DSTAGE=... -P package.cmake
foreach(var DIST STAGE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "package.cmake: ${var} is not set")
  endif()
endforeach()

# The zip is named after the project's version.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../CMakeLists.txt project_line REGEX "^project\\(vormex ")
string(REGEX MATCH "VERSION ([0-9.]+)" version_match "${project_line}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "package.cmake: no version in the project() line")
endif()
set(zip vormex-${CMAKE_MATCH_1}.zip)

set(modules vormex.wcx vormex.wcx64)
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
foreach(module ${modules})
  if(NOT EXISTS ${DIST}/${module})
    message(FATAL_ERROR "package.cmake: ${DIST}/${module} is missing")
  endif()
  file(COPY_FILE ${DIST}/${module} ${STAGE}/${module})
endforeach()
# The host reads the install file as Windows text.
file(READ ${CMAKE_CURRENT_LIST_DIR}/pluginst.inf inf)
string(REPLACE "\n" "\r\n" inf "${inf}")
file(WRITE ${STAGE}/pluginst.inf "${inf}")

file(REMOVE ${DIST}/${zip})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${DIST}/${zip} --format=zip ${modules} pluginst.inf
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "package.cmake: cannot write ${DIST}/${zip}")
endif()
message(STATUS "dist: ${DIST}/${zip}")
