# Debian's hardening flags in the optimised builds (Release, RelWithDebInfo
# and MinSizeRel; the package is made from one of them): _FORTIFY_SOURCE,
# the stack protector, format-string checks, a read-only GOT (relro, bindnow)
# and a position-independent executable. They are asked of dpkg-buildflags
# when this tree is configured, so they are what the machine's Debian release
# means by them; without dpkg-buildflags (dpkg-dev) the build goes on without
# them and says so.
#
# The build type chooses -g and -O, so those words of the answer are left
# out, as are the paths of the reproducible-build maps (this tree is not built
# from a Debian source package). A sanitizer or fuzzer build gets no
# _FORTIFY_SOURCE: the sanitizers' own checks of the same calls clash with
# glibc's checked variants, and fortify needs the optimiser anyway.
option(KIT_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
if(NOT KIT_HARDENING)
  return()
endif()

find_program(KIT_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT KIT_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found (dpkg-dev): built without Debian's hardening flags")
  return()
endif()

# Every word of dpkg-buildflags' answer for `flag_name` but -g and -O.
function(kit_query_buildflags flag_name out_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
            "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
            ${KIT_DPKG_BUILDFLAGS} --get ${flag_name}
    OUTPUT_VARIABLE answer OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${flag_name} failed (${status})")
  endif()
  separate_arguments(words UNIX_COMMAND "${answer}")
  list(FILTER words EXCLUDE REGEX "^-(g|O)")
  if(KIT_SANITIZE OR KIT_FUZZ)
    list(FILTER words EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
  endif()
  set(${out_var} ${words} PARENT_SCOPE)
endfunction()

kit_query_buildflags(CPPFLAGS kit_cppflags)
kit_query_buildflags(CFLAGS kit_cflags)
kit_query_buildflags(CXXFLAGS kit_cxxflags)
kit_query_buildflags(LDFLAGS kit_ldflags)

set(kit_hardened_config "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
add_compile_options(
  "$<${kit_hardened_config}:${kit_cppflags}>"
  "$<$<AND:${kit_hardened_config},$<COMPILE_LANGUAGE:C>>:${kit_cflags}>"
  "$<$<AND:${kit_hardened_config},$<COMPILE_LANGUAGE:CXX>>:${kit_cxxflags}>")
add_link_options("$<${kit_hardened_config}:${kit_ldflags}>")

# PIE, whether or not dpkg-buildflags counts it a builtin of the compiler.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

string(REPLACE ";" " " kit_hardening_words "${kit_cppflags};${kit_cxxflags};${kit_ldflags}")
message(STATUS "Hardening flags (optimised builds): ${kit_hardening_words} -fPIE -pie")
