#!/usr/bin/env bash
# The core folders reach the operating system only through src/platform: no
# system headers, no file or process calls of the C and C++ libraries.
set -u
src="$2"
cd "$src" || exit 1
core=(src/setup src/config src/bundle src/actions src/uibridge)
headers='windows\.h|winbase\.h|winreg\.h|objbase\.h|shlobj\.h|unistd\.h|fcntl\.h|dlfcn\.h|dirent\.h|pthread\.h|sys/[a-z_]+\.h|filesystem|fstream|spawn\.h|signal\.h|netinet/|arpa/'
calls='\b(fopen|freopen|popen|system|getenv|setenv|dlopen|mmap|CreateFile[AW]?|LoadLibrary[AW]?|RegOpenKey[A-Za-z]*)[[:space:]]*\('
found=0
if grep -rnE "#[[:space:]]*include[[:space:]]*[<\"]($headers)[>\"]" "${core[@]}"; then found=1; fi
if grep -rnE "$calls" "${core[@]}" | grep -v '^\S*:\s*//' ; then found=1; fi
[ $found -eq 0 ] || { echo "FAIL: the core calls the operating system directly (above)"; exit 1; }
echo "core_is_portable: ok"
