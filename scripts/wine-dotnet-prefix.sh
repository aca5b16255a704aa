#!/usr/bin/env bash
# Makes (once, and again when its inputs change) a Wine prefix that plays a
# machine with .NET 4, copied from the project's base prefix:
#   - the test runtime host library (tests/programs/test_mscoree) as
#     C:\windows\system32\mscoree.dll, used with the override mscoree=n (a
#     32-bit build goes to C:\windows\syswow64, where 32-bit programs find
#     it, and the prefix is then readied for 32-bit programs once);
#   - Wine's builtin fusion.dll, ngen.exe and InstallUtil.exe stand-ins in
#     C:\windows\Microsoft.NET\Framework64\v4.0.30319\ (and in Framework\,
#     with the 32-bit fusion.dll when 32-bit Wine is installed);
#   - the .NET 4 registry keys in both views (the 32-bit view naming
#     C:\windows\Microsoft.NET\Framework\v4.0.30319\, as setup, a 32-bit
#     program, reads them) and the assembly cache folders.
# Usage: scripts/wine-dotnet-prefix.sh MSCOREE.DLL
# Prints the prefix folder. Callers then run programs with
#   VT_WINEPREFIX=<that folder> VT_WINEDLLOVERRIDES="$VT_DOTNET_OVERRIDES"
# where VT_DOTNET_OVERRIDES is "winemenubuilder.exe=d;mscoree=n;mshtml=d".
set -eu
mscoree="${1:?usage: wine-dotnet-prefix.sh MSCOREE.DLL}"
[ -f "$mscoree" ] || { echo "wine-dotnet-prefix: no $mscoree" >&2; exit 1; }
here="$(cd "$(dirname "$0")" && pwd)"

# The base prefix first (wine-env.sh without a prefix of the caller's).
unset VT_WINEPREFIX VT_WINEDLLOVERRIDES
source "$here/wine-env.sh"
vt_wine_prepare
base="$WINEPREFIX"
target="$VT_WINE_ROOT/prefix-dotnet4"
overrides="winemenubuilder.exe=d;mscoree=n;mshtml=d"
wine_lib=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
fusion="$wine_lib/fusion.dll"
tool="$wine_lib/hostname.exe"   # a small program that starts and ends: the tools' stand-in
for f in "$fusion" "$tool"; do
  [ -f "$f" ] || { echo "wine-dotnet-prefix: no $f" >&2; exit 1; }
done
fusion32=/usr/lib/i386-linux-gnu/wine/i386-windows/fusion.dll
stamp="$(cat "$mscoree" "$fusion" "$tool" "$0" $([ -f "$fusion32" ] && echo "$fusion32") | sha256sum | cut -d' ' -f1)"
# The library's machine: 014c (x86) or 8664 (x64), from its PE header.
pe_offset="$(od -An -tu4 -j60 -N4 "$mscoree" | tr -d ' ')"
machine="$(od -An -tx2 -j$((pe_offset + 4)) -N2 "$mscoree" | tr -d ' ')"
case "$machine" in
  8664) system=system32 ;;
  014c) system=syswow64 ;;
  *) echo "wine-dotnet-prefix: $mscoree is not a Windows library for x86 or x64" >&2; exit 1 ;;
esac

(
  flock 9
  if [ "$(cat "$target/.vt-dotnet4" 2>/dev/null)" != "$stamp" ]; then
    WINEPREFIX="$target" "$VT_WINESERVER" -k 2>/dev/null || true
    rm -rf "$target" "$target.tmp"
    # (The base prefix's server may be persistent: it is not waited for; the
    # prefix was complete once vt_wine_prepare returned.)
    cp -a "$base" "$target.tmp"
    windows="$target.tmp/drive_c/windows"
    framework="$windows/Microsoft.NET/Framework64/v4.0.30319"
    framework32="$windows/Microsoft.NET/Framework/v4.0.30319"
    mkdir -p "$framework" "$framework32" "$windows/Microsoft.NET/assembly/GAC_MSIL" \
      "$windows/Microsoft.NET/assembly/GAC_32" "$windows/Microsoft.NET/assembly/GAC_64"
    cp "$fusion" "$framework/fusion.dll"
    cp "$tool" "$framework/ngen.exe"
    cp "$tool" "$framework/InstallUtil.exe"
    # The 32-bit framework folder that the 32-bit registry view names.
    cp "$tool" "$framework32/ngen.exe"
    cp "$tool" "$framework32/InstallUtil.exe"
    cp "$mscoree" "$windows/$system/mscoree.dll"
    # The 32-bit runtime folder gets Wine's 32-bit fusion.dll where there is one.
    [ -f "$fusion32" ] && cp "$fusion32" "$framework32/fusion.dll"
    cat > "$target.tmp/drive_c/dotnet4.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\.NETFramework]
"InstallRoot"="C:\\Windows\\Microsoft.NET\\Framework64\\"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\.NETFramework\Policy\v4.0]
"30319"="30319-30319"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\.NETFramework\v4.0.30319\AssemblyFoldersEx]

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Full]
"Install"=dword:00000001
"Version"="4.6.01055"
"Release"=dword:0006043f
"TargetVersion"="4.0.0"
"InstallPath"="C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Client]
"Install"=dword:00000001
"Version"="4.6.01055"
"Release"=dword:0006043f
"TargetVersion"="4.0.0"
"InstallPath"="C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Fusion\GACChangeNotification\Default]

[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Microsoft\.NETFramework]
"InstallRoot"="C:\\Windows\\Microsoft.NET\\Framework\\"

[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Microsoft\.NETFramework\Policy\v4.0]
"30319"="30319-30319"

[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Microsoft\.NETFramework\v4.0.30319\AssemblyFoldersEx]

[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Microsoft\NET Framework Setup\NDP\v4\Full]
"Install"=dword:00000001
"Version"="4.6.01055"
"Release"=dword:0006043f
"TargetVersion"="4.0.0"
"InstallPath"="C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\"
REG
    WINEPREFIX="$target.tmp" WINEDLLOVERRIDES="$overrides" "$VT_WINE64" regedit /S 'C:\dotnet4.reg' \
      >/dev/null 2>&1 9>&-
    WINEPREFIX="$target.tmp" "$VT_WINESERVER" -w 9>&-
    rm -f "$target.tmp/drive_c/dotnet4.reg"
    if [ "$system" = syswow64 ]; then
      # The first 32-bit program of a prefix sets up its 32-bit side: done
      # here once, not in every copy.
      WINEPREFIX="$target.tmp" WINEDLLOVERRIDES="$overrides" "$VT_WINE64" 'C:\windows\syswow64\hostname.exe' \
        >/dev/null 2>&1 </dev/null 9>&- || { echo "wine-dotnet-prefix: no 32-bit program runs" >&2; exit 1; }
      WINEPREFIX="$target.tmp" "$VT_WINESERVER" -w 9>&-
    fi
    grep -q 'NET Framework Setup\\\\NDP\\\\v4\\\\Full' "$target.tmp/system.reg" ||
      { echo "wine-dotnet-prefix: the registry keys were not written" >&2; exit 1; }
    echo "$stamp" > "$target.tmp/.vt-dotnet4"
    mv "$target.tmp" "$target"
  fi
) 9>"$target.lock"
echo "$target"
