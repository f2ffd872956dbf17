// The voice lane kernels for the AVX-512 path, 16 lanes. Built with this path's instruction
// set and without contraction into fused multiply-adds (see CMakeLists.txt).
#include "modules/voice_lanes_kernels.h"

namespace voice_lanes {
constinit const t_kernels kAvx512Kernels = make_kernels<16>(kAvx512, "avx512");
} // namespace voice_lanes
