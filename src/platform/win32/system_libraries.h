// Internal to the win32 backend: where the process finds its libraries. The
// program runs elevated from a folder that is often writable by anyone (a
// downloads folder), so a library is never looked for in the program's own
// folder, the current folder or PATH: only the Known DLLs are imported
// statically (scripts/known-dlls.txt), every other library is loaded at run
// time from the system folder.
#pragma once
#include <windows.h>

#include <string>

namespace vt::win32 {

// How the process searches for a library that is loaded by its name alone.
enum class DllSearch {
  Unrestricted,    // the system's default order (the program's folder first)
  SystemFolder,    // SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)
  NoCurrentFolder  // only SetDllDirectory(""): a system without the call above
};

// Restricts the search of the whole process (also the libraries the system
// itself loads by name later) to the system folder where the system can do
// it, else takes the current folder out of it. The entry calls it before
// anything loads a library; the functions are looked up at run time, since
// older systems lack them.
DllSearch RestrictDllSearch();
// What RestrictDllSearch made of the search; Unrestricted before it ran.
DllSearch CurrentDllSearch();

// The system folder (GetSystemDirectory: for a 32-bit process on a 64-bit
// system the file system redirects it to the 32-bit one), without a
// trailing backslash.
std::wstring SystemFolder();

// Loads the system library `name` (a file name without a folder) from the
// system folder only: with LOAD_LIBRARY_SEARCH_SYSTEM32 where the system has
// it (a side-by-side assembly named in the program's manifest still wins, as
// for the common controls), otherwise by its full path. Null with the
// thread's last error set when it cannot be loaded.
HMODULE LoadSystemLibrary(const wchar_t* name);

// A function of a system library loaded with LoadSystemLibrary; the library
// stays loaded. Null when either is missing.
void* SystemFunction(const wchar_t* library, const char* function);

template <typename Fn>
Fn SystemFunctionAs(const wchar_t* library, const char* function) {
  return reinterpret_cast<Fn>(SystemFunction(library, function));
}

}  // namespace vt::win32
