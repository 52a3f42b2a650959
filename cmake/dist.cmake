# What a build tree ships and where, in one place for every folder that adds
# to it. Included by the top CMakeLists.txt before any folder.
#
#   VORMEX_DIST_DIR     dist/ of the source tree unless set
#   VORMEX_DIST_FOLDER  where this tree's files go: VORMEX_DIST_DIR itself
#                       for Windows, VORMEX_DIST_DIR/linux-ARCH natively
#   VORMEX_DIST_PLATFORM  linux-ARCH natively, empty for Windows
#   VORMEX_DIST_TARGET  the target that lays them out: `dist` for Windows,
#                       `dist-linux` natively; not part of `all`, so that a
#                       build folder of one's own does not overwrite dist/
#
# A folder adds its own step with vormex_dist_step(NAME ...), the module's
# and the programs' (vormex_dist_program) alike.
set(VORMEX_DIST_DIR ${PROJECT_SOURCE_DIR}/dist CACHE PATH
    "Where the dist targets put the modules and the programs")
if(WIN32)
  set(VORMEX_DIST_PLATFORM "")
  set(VORMEX_DIST_FOLDER ${VORMEX_DIST_DIR})
  set(VORMEX_DIST_TARGET dist)
else()
  string(TOLOWER "linux-${CMAKE_SYSTEM_PROCESSOR}" VORMEX_DIST_PLATFORM)
  set(VORMEX_DIST_FOLDER ${VORMEX_DIST_DIR}/${VORMEX_DIST_PLATFORM})
  set(VORMEX_DIST_TARGET dist-linux)
endif()
add_custom_target(${VORMEX_DIST_TARGET})

# vormex_dist_step(NAME COMMAND ... DEPENDS ...): a custom target of the
# arguments given (those of add_custom_target, VERBATIM added) that makes
# VORMEX_DIST_FOLDER first and is part of VORMEX_DIST_TARGET.
function(vormex_dist_step name)
  add_custom_target(${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VORMEX_DIST_FOLDER}
    ${ARGN}
    VERBATIM)
  add_dependencies(${VORMEX_DIST_TARGET} ${name})
endfunction()

# dist/linux-ARCH/PROGRAM, stripped, with its manual page, or
# dist/PROGRAM.exe. The 32-bit Windows program runs on 32-bit and 64-bit
# Windows alike, so only that build places it.
function(vormex_dist_program target manual)
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    return()
  elseif(WIN32)
    vormex_dist_step(dist-${target}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${VORMEX_DIST_FOLDER}/${target}.exe
      DEPENDS ${target})
  else()
    vormex_dist_step(dist-${target}
      COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${VORMEX_DIST_FOLDER}/${target}
              $<TARGET_FILE:${target}>
      COMMAND ${CMAKE_COMMAND} -E copy ${manual} ${VORMEX_DIST_FOLDER}/${target}.1
      DEPENDS ${target} ${manual})
  endif()
endfunction()
