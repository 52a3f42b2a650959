# Lays out the zip that the host installs the plugin from: vormex.wcx,
# vormex.wcx64 and pluginst.inf. The 32-bit host installs the file that the
# install file names, the 64-bit host the .wcx64 of the same name beside it.
# Both modules must be in DIST already (each Windows build's `dist` target).
# VERSION is the build's, the project's version.
#   cmake -DDIST=... -DSTAGE=... -DVERSION=... -P package.cmake
foreach(var DIST STAGE VERSION)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "package.cmake: ${var} is not set")
  endif()
endforeach()
set(zip vormex-${VERSION}.zip)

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
