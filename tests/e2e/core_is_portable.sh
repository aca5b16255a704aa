#!/usr/bin/env bash
# The core floors reach the operating system only through src/platform. They
# may use portable standard C++ (threads, atomics, mutexes, chrono and the
# rest of the standard library) and pugixml; no system header, and no file,
# process or environment access of the C and C++ libraries: paths in the core
# are Windows paths that only the platform knows how to reach.
source "$(dirname "$0")/lib/prologue.sh"
cd "$src" || exit 1
core=(src/base src/bundle src/config src/actions src/setup src/uibridge)

# The C++20 standard library, without the headers that reach files directly.
standard='algorithm any array atomic barrier bit bitset cassert cctype cerrno cfloat charconv chrono cinttypes climits
clocale cmath compare complex concepts condition_variable coroutine csetjmp csignal cstdarg cstddef cstdint cstdio
cstdlib cstring ctime cuchar cwchar cwctype deque exception execution format forward_list functional future
initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map memory memory_resource
mutex new numbers numeric optional ostream queue random ranges ratio regex scoped_allocator semaphore set
shared_mutex source_location span sstream stack stdexcept stop_token streambuf string string_view syncstream
system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant
vector version'
allowed=" $(tr '\n' ' ' <<<"$standard") pugixml.hpp "

found=0
while IFS= read -r hit; do
  header="$(sed -E 's/.*#[[:space:]]*include[[:space:]]*<([^>]+)>.*/\1/' <<<"$hit")"
  case "$allowed" in
    *" $header "*) ;;
    *) echo "$hit: <$header> is not portable standard C++"; found=1 ;;
  esac
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "${core[@]}")

calls='\b(fopen|freopen|popen|system|getenv|setenv|putenv|dlopen|mmap|remove|rename|tmpfile|CreateFile[AW]?|LoadLibrary[AW]?|RegOpenKey[A-Za-z]*)[[:space:]]*\('
if grep -rnE "$calls" "${core[@]}" | grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' | grep -vE '(\.|->|::)(remove|rename|system)[[:space:]]*\(' ; then
  found=1
fi
[ $found -eq 0 ] || { echo "FAIL: the core calls the operating system directly (above)"; exit 1; }
echo "core_is_portable: ok"
