# A mechanism that differs as a whole between Windows and POSIX systems lives
# in a pair of files, NAME_win.cpp and NAME_posix.cpp; the other one of each
# pair is taken out of a globbed source list here.
function(kestrel_platform_sources var)
  if(WIN32)
    list(FILTER ${var} EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER ${var} EXCLUDE REGEX "_win\\.cpp$")
  endif()
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()
