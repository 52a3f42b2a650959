# Lays out the zip of the Windows command-line programs: each program's .exe
# from the 32-bit build (it runs on 32-bit and 64-bit Windows alike) and its
# manual as Windows text.
#   cmake -DSOURCE=... -DBUILD=... -DDIST=... -DSTAGE=... -DVERSION=... -P tools-zip.cmake
foreach(var SOURCE BUILD DIST STAGE VERSION)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "tools-zip.cmake: ${var} is not set")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/manual.cmake)

find_program(GROFF groff REQUIRED)
set(zip vormex-tools-${VERSION}-windows.zip)
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})

set(members)
foreach(program ppunpack ppcrunch)
  if(NOT EXISTS ${SOURCE}/${program}/CMakeLists.txt)
    continue()
  endif()
  set(exe ${BUILD}/${program}/${program}.exe)
  if(NOT EXISTS ${exe})
    message(FATAL_ERROR "tools-zip.cmake: ${exe} is missing")
  endif()
  file(COPY_FILE ${exe} ${STAGE}/${program}.exe)

  vormex_versioned_manual(${SOURCE}/${program}/${program}.1 ${STAGE}/${program}.1 ${VERSION})
  # Plain text: no bold, underline or other overstriking, no hyphenation.
  execute_process(
    COMMAND ${GROFF} -man -Tutf8 -P-cbou -rHY=0 -ww ${STAGE}/${program}.1
    OUTPUT_VARIABLE text
    ERROR_VARIABLE warnings
    RESULT_VARIABLE rendered)
  if(NOT rendered EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "tools-zip.cmake: ${program}.1 does not render cleanly: ${warnings}")
  endif()
  file(REMOVE ${STAGE}/${program}.1)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${STAGE}/${program}.txt "${text}")
  list(APPEND members ${program}.exe ${program}.txt)
endforeach()

file(REMOVE ${DIST}/${zip})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${DIST}/${zip} --format=zip ${members}
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "tools-zip.cmake: cannot write ${DIST}/${zip}")
endif()
message(STATUS "dist: ${DIST}/${zip}")
