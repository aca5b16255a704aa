# Checks the Windows 7z.dll files against the digests recorded in
# scripts/windows-7z.lock. Included by the top-level CMakeLists.txt, and run
# as a script (cmake -DVT_LOCK=... -DVT_DEPS_DIR=... [-DVT_ARCHES=x64;ia32]
# [-DVT_STAMP=FILE] -P) before a target that carries them is built.
#   vt_check_windows_7z(LOCK DEPS-DIR ARCHES RESULT): RESULT is "" when every
#   file of ARCHES is there with its digest, "missing" when one is missing;
#   a file with other bytes stops with a message naming it.
cmake_minimum_required(VERSION 3.25)

function(vt_check_windows_7z lock deps arches result)
  file(STRINGS "${lock}" lines REGEX "^(x64|ia32) +[0-9a-f]+$")
  set(state "")
  foreach(line ${lines})
    string(REGEX REPLACE "^([a-z0-9]+) +([0-9a-f]+)$" "\\1" arch "${line}")
    string(REGEX REPLACE "^([a-z0-9]+) +([0-9a-f]+)$" "\\2" want "${line}")
    if(NOT arch IN_LIST arches)
      continue()
    endif()
    set(dll "${deps}/7z-win/${arch}/7z.dll")
    if(NOT EXISTS "${dll}")
      set(state missing)
      continue()
    endif()
    file(SHA256 "${dll}" got)
    if(NOT got STREQUAL want)
      message(FATAL_ERROR "${dll} is not the recorded build of the archive module: its SHA-256 is ${got}, "
                          "${lock} records ${want}. Remove it and run scripts/install-deps.sh --windows "
                          "to fetch the recorded version again.")
    endif()
  endforeach()
  set(${result} "${state}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND VT_LOCK)
  if(NOT VT_ARCHES)
    set(VT_ARCHES x64 ia32)
  endif()
  vt_check_windows_7z("${VT_LOCK}" "${VT_DEPS_DIR}" "${VT_ARCHES}" state)
  if(state STREQUAL missing)
    message(FATAL_ERROR "The Windows 7z.dll files are missing in ${VT_DEPS_DIR}/7z-win: "
                        "run scripts/install-deps.sh --windows")
  endif()
  if(VT_STAMP)
    file(TOUCH "${VT_STAMP}")
  endif()
endif()
