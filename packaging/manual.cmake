# vormex_versioned_manual(SOURCE OUTPUT VERSION): writes the manual page
# SOURCE to OUTPUT with VERSION in its title line, which names the release as
# "vormex X.Y.Z"; a page without it is an error, so that no installed or
# packed manual names another release than the build's.
function(vormex_versioned_manual source output version)
  file(READ ${source} text)
  set(title_line "(\\.TH [^\n]*\")vormex [0-9][0-9.]*\"")
  if(NOT text MATCHES "${title_line}")
    message(FATAL_ERROR "${source}: the .TH line names no \"vormex VERSION\"")
  endif()
  string(REGEX REPLACE "${title_line}" "\\1vormex ${version}\"" text "${text}")
  file(CONFIGURE OUTPUT ${output} CONTENT "${text}" @ONLY)
endfunction()
