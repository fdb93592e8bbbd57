# What `cmake --install` puts under the prefix: each program of the kit in
# bin/ and its man page in share/man/man<section>/, nothing else (no tests,
# fuzzer or benchmark). The Debian package holds the same files.
#
#   kit_install_program(<target> <man page beside the CMakeLists.txt>)
#
# The page is installed gzip-compressed (-9n: no name or time stamp, so the
# same page gives the same bytes), as man reads it and Debian wants it; the
# page itself stays plain text in the source tree.
include(GNUInstallDirs)

set(KIT_INSTALL_COMPONENT kit)

# `cmake --build build --target kit_programs` builds every installed program
# and its page, and nothing of the tests: enough for `cmake --install`.
add_custom_target(kit_programs)

function(kit_install_program target page)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT ${KIT_INSTALL_COMPONENT})

  get_filename_component(page_path ${page} ABSOLUTE)
  get_filename_component(page_name ${page} NAME)
  string(REGEX MATCH "[1-9]$" section ${page_name})
  if(NOT section)
    message(FATAL_ERROR "kit_install_program: ${page} has no man section suffix")
  endif()
  set(compressed ${PROJECT_BINARY_DIR}/man/${page_name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${page_path} ${compressed}
    DEPENDS ${page_path}
    COMMENT "Compressing man page ${page_name}"
    VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${compressed})
  # Building the program alone (--target) makes its page too.
  add_dependencies(${target} ${target}_man_page)
  add_dependencies(kit_programs ${target})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${KIT_INSTALL_COMPONENT})
endfunction()
