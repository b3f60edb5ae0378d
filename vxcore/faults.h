// Fault injection inside the kernel: whether the next counted operation fails.
#pragma once

#include <cstdint>

namespace vxcore {

// Counts one operation of the class and says whether it is to fail.
[[nodiscard]] bool fault_hit(int32_t fault_class);

}  // namespace vxcore
