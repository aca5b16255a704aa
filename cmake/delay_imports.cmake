# vt_delay_import_libraries(OUT LIBRARY...): for each system library, an
# import library whose functions the program binds on first call (the
# mingw-w64 delay-load helper loads the library by its name then). The
# program restricts its library search to the system folder as its first act
# (src/platform/win32/system_libraries.h), so these libraries, and what they
# import themselves, are never taken from the program's own folder: the
# static imports of the image are kernel32, msvcrt and advapi32 alone. Used
# by the x86_64 build: binutils' i686 late-bound import libraries leave the
# address slots empty (a call jumps to address 0). Only the functions that scripts/xp-sp3-imports.txt lists for a
# library are bound late; any other one a program calls is resolved by the
# ordinary import library, stays a static import, and scripts/check-shipping.sh
# judges it as before. OUT receives the library files.
function(vt_delay_import_libraries out)
  string(REGEX REPLACE "-gcc(-posix)?$" "" triple "${CMAKE_C_COMPILER}")
  find_program(VT_DLLTOOL NAMES ${triple}-dlltool REQUIRED)
  find_program(VT_MINGW_NM NAMES ${triple}-nm REQUIRED)
  file(STRINGS "${CMAKE_SOURCE_DIR}/scripts/xp-sp3-imports.txt" listed REGEX "^[a-z0-9_]+\\.[a-z]+ ")
  set(dir "${CMAKE_BINARY_DIR}/delay-imports")
  file(MAKE_DIRECTORY "${dir}")
  set(files)
  foreach(library ${ARGN})
    find_library(vt_import_${library} NAMES lib${library}.a REQUIRED NO_CACHE)
    execute_process(COMMAND "${VT_MINGW_NM}" -g "${vt_import_${library}}"
                    OUTPUT_VARIABLE symbols ERROR_QUIET RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cannot read the symbols of ${vt_import_${library}}")
    endif()
    # The functions the list allows for this library.
    set(allowed)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8 AND library STREQUAL "user32")
      # Functions of 64-bit user32 that the 32-bit headers make macros of
      # the listed ones.
      list(APPEND allowed GetWindowLongPtrW SetWindowLongPtrW)
    endif()
    foreach(line ${listed})
      if(line MATCHES "^${library}\\.dll ([A-Za-z0-9_]+)$")
        list(APPEND allowed "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    # Import symbols: __imp__Name@N (i686, stdcall) or __imp_Name (x86_64).
    string(REGEX MATCHALL "I __imp_[^\r\n]+" imports "${symbols}")
    set(exports)
    foreach(symbol ${imports})
      string(REGEX REPLACE "^I __imp_" "" name "${symbol}")
      if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        string(REGEX REPLACE "^_" "" name "${name}")
      endif()
      string(REGEX REPLACE "@[0-9]+$" "" plain "${name}")
      if(plain IN_LIST allowed)
        list(APPEND exports "${name}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES exports)
    if(NOT exports)
      message(FATAL_ERROR "no function of ${library}.dll is listed in scripts/xp-sp3-imports.txt")
    endif()
    string(TOUPPER "${library}" upper)
    list(JOIN exports "\n" lines)
    file(WRITE "${dir}/${library}.def" "LIBRARY ${upper}.dll\nEXPORTS\n${lines}\n")
    set(lib "${dir}/lib${library}_delay.a")
    execute_process(COMMAND "${VT_DLLTOOL}" -d "${dir}/${library}.def" -y "${lib}" -k
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dlltool cannot make the late-bound import library of ${library}: ${err}")
    endif()
    list(APPEND files "${lib}")
  endforeach()
  set(${out} "${files}" PARENT_SCOPE)
endfunction()
