# Lays out a zip that a file manager installs the plugin from: the modules
# and pluginst.inf at its root. For Windows (the default) vormex.wcx and
# vormex.wcx64: the 32-bit host installs the file that the install file
# names, the 64-bit host the .wcx64 of the same name beside it. For Linux
# (PLATFORM set, e.g. linux-x86_64) the Linux vormex.wcx alone, which Double
# Commander 1.1 and later install from the same install file. The modules
# must be in DIST already (the `dist` and `dist-linux` targets). VERSION is
# the project's version.
#   cmake -DDIST=... -DSTAGE=... -DVERSION=... [-DPLATFORM=...] -P package.cmake
foreach(var DIST STAGE VERSION)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "package.cmake: ${var} is not set")
  endif()
endforeach()
if(DEFINED PLATFORM AND NOT "${PLATFORM}" STREQUAL "")
  set(zip vormex-${VERSION}-${PLATFORM}.zip)
  set(modules vormex.wcx)
else()
  set(zip vormex-${VERSION}.zip)
  set(modules vormex.wcx vormex.wcx64)
endif()

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
foreach(module ${modules})
  if(NOT EXISTS ${DIST}/${module})
    message(FATAL_ERROR "package.cmake: ${DIST}/${module} is missing")
  endif()
  file(COPY_FILE ${DIST}/${module} ${STAGE}/${module})
endforeach()
# The install file as Windows text, which both hosts read.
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
