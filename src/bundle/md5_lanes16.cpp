// Sixteen messages side by side; built for AVX-512F (see CMakeLists.txt).
#define VT_MD5_LANES 16
#define VT_MD5_LANES_FUNCTION Compress16
#include "bundle/md5_lanes_body.h"
