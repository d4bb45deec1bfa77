# Run by cpack in the package's staging tree before it is packed: the manual page and the
# changelog gzip-compressed at the highest level, without a name or time stamp inside, as
# Debian wants them.
file(GLOB_RECURSE docs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1"
                       "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*/changelog")
find_program(gzip gzip REQUIRED)
foreach(doc ${docs})
  execute_process(COMMAND ${gzip} -9nf ${doc} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on ${doc}")
  endif()
endforeach()
