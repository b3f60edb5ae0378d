// The program's exit statuses, which every job that finishes a command returns.
#pragma once

namespace abic_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

}  // namespace abic_tool
