# Lays out dist/: vormex.wcx, and the zip holding vormex.wcx and
# pluginst.inf that the host offers to install when it opens it.
#   cmake -DMODULE=... -DINF=... -DSTAGE=... -DDIST=... -DZIP=... -P package.cmake
foreach(var MODULE INF STAGE DIST ZIP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "package.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE} ${DIST})
file(COPY_FILE ${MODULE} ${STAGE}/vormex.wcx)
# The host reads the install file as Windows text.
file(READ ${INF} inf)
string(REPLACE "\n" "\r\n" inf "${inf}")
file(WRITE ${STAGE}/pluginst.inf "${inf}")

file(REMOVE ${DIST}/${ZIP})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${DIST}/${ZIP} --format=zip vormex.wcx pluginst.inf
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "package.cmake: cannot write ${DIST}/${ZIP}")
endif()
file(COPY_FILE ${MODULE} ${DIST}/vormex.wcx)
message(STATUS "dist: ${DIST}/vormex.wcx, ${DIST}/${ZIP}")
