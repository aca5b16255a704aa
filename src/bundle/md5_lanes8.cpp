// Eight messages side by side; built for AVX2 (see CMakeLists.txt).
#define VT_MD5_LANES 8
#define VT_MD5_LANES_FUNCTION Compress8
#include "bundle/md5_lanes_body.h"
