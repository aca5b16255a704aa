// The .NET Framework 4 of a host machine: what a machine with it holds, so a
// machine can be given the framework or have it taken away.
//
//   registry (32-bit view, and the 64-bit view of a WOW64 machine):
//     SOFTWARE\Microsoft\.NETFramework                  InstallRoot = C:\Windows\Microsoft.NET\Framework[64]\ (with the backslash)
//     SOFTWARE\Microsoft\.NETFramework\Policy\v4.0      30319 = "30319-30319"
//     SOFTWARE\Microsoft\.NETFramework\v4.0.30319\AssemblyFoldersEx
//     SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Full (and \Client)
//                                                       Install = 1, Version, InstallPath, TargetVersion, Release
//     SOFTWARE\Microsoft\Fusion\GACChangeNotification\Default (64-bit view)
//   files:
//     C:\Windows\System32\mscoree.dll (and SysWOW64\ on a WOW64 machine)  the runtime host library
//     C:\Windows\Microsoft.NET\Framework\v4.0.30319\ (and Framework64\ on WOW64)
//         fusion.dll, ngen.exe, InstallUtil.exe
//     C:\Windows\Microsoft.NET\assembly\GAC_MSIL, GAC_32 (and GAC_64 on WOW64)  the assembly cache
//
// The files are small PE images whose version resources name them.
#pragma once
#include <string>

#include "platform/host/machine.h"

namespace vt::host {

// Installs the framework with the NDP "Version" text `version` (4.0.30319,
// 4.5.51209, 4.6.01055, ...) and the "Release" number `release` (-1: the
// number that version shipped with, none for an unknown version). Returns an
// error text, empty on success.
std::string InstallDotNet4(Machine& machine, const std::string& version = "4.6.01055", long release = -1);

// Removes everything InstallDotNet4 adds, the assembly cache's content with
// it. Returns an error text, empty on success.
std::string RemoveDotNet4(Machine& machine);

}  // namespace vt::host
