// The voice lane kernels for the x86-64 baseline path, 4 lanes. Built with this path's instruction
// set and without contraction into fused multiply-adds (see CMakeLists.txt).
#include "modules/voice_lanes_kernels.h"

namespace voice_lanes {
constinit const t_kernels kSse2Kernels = make_kernels<4>(kSse2, "sse2");
constinit const t_kernels kPairKernels = make_kernels<2>(kSse2, "sse2, two lanes");
} // namespace voice_lanes
