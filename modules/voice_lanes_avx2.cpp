// The voice lane kernels for the AVX2 path, 8 lanes. Built with this path's instruction
// set and without contraction into fused multiply-adds (see CMakeLists.txt).
#include "modules/voice_lanes_kernels.h"

namespace voice_lanes {
constinit const t_kernels kAvx2Kernels = make_kernels<8>(kAvx2, "avx2");
constinit const t_kernels kAvx2PairKernels = make_kernels<2>(kAvx2, "avx2, two lanes");
} // namespace voice_lanes
