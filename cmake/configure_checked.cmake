# SPDX-License-Identifier: MIT
# configure_file(... @ONLY) that stops when the template names a variable
# this build does not define: an undefined one would silently become an
# empty string in an installed file (a man page's path, the unit's command).
function(vandrel_configure_file template output)
  file(READ ${template} text)
  string(REGEX MATCHALL "@[A-Za-z_][A-Za-z0-9_]*@" names "${text}")
  list(REMOVE_DUPLICATES names)
  foreach(name ${names})
    string(REGEX REPLACE "^@(.*)@$" "\\1" variable "${name}")
    if(NOT DEFINED ${variable})
      message(FATAL_ERROR "${template} names ${variable}, which the build does not define")
    endif()
  endforeach()
  configure_file(${template} ${output} @ONLY)
endfunction()
