// Fault injection: counts memory and file operations and fails the chosen ones.
#include "vxcore/faults.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vxcore/vxcore.h"

namespace {

constexpr int kClassCount = 2;

// One class's counter and plan. nth 0 means no faults; the count runs always,
// so that a test can learn how many operations a call makes.
struct FaultPlan {
    std::atomic<int64_t> count{0};         // operations counted since the last set / clear
    std::atomic<int64_t> nth{0};           // the operation that fails (1-based), 0 for none
    std::atomic<bool> every_after{false};  // and every later one too
};

FaultPlan g_plans[kClassCount];

bool valid_class(int32_t fault_class) { return fault_class >= 0 && fault_class < kClassCount; }

// Reads one "mem:N", "file:N" or "file:N+" item; false if it is not one.
bool apply_item(const char *item, size_t length) {
    int32_t fault_class = -1;
    size_t prefix = 0;
    if (length > 4 && std::strncmp(item, "mem:", 4) == 0) {
        fault_class = kVxFaultMemory;
        prefix = 4;
    } else if (length > 5 && std::strncmp(item, "file:", 5) == 0) {
        fault_class = kVxFaultFile;
        prefix = 5;
    } else {
        return false;
    }
    int64_t nth = 0;
    size_t at = prefix;
    for (; at < length && item[at] >= '0' && item[at] <= '9'; ++at) {
        if (nth > (INT64_MAX - 9) / 10) return false;
        nth = nth * 10 + (item[at] - '0');
    }
    if (at == prefix) return false;
    bool every_after = false;
    if (at < length && item[at] == '+') {
        every_after = true;
        ++at;
    }
    if (at != length) return false;
    vxFaultSet(fault_class, nth, every_after ? 1 : 0);
    return true;
}

// VXCORE_FAULT, read once when the library is loaded: items separated by
// commas, e.g. "mem:3" or "mem:2,file:1+".
__attribute__((constructor)) void read_fault_environment() {
    const char *value = std::getenv("VXCORE_FAULT");
    if (value == nullptr || *value == '\0') return;
    const char *item = value;
    for (;;) {
        const char *end = std::strchr(item, ',');
        size_t length = end != nullptr ? static_cast<size_t>(end - item) : std::strlen(item);
        if (!apply_item(item, length)) {
            std::fprintf(stderr, "vxcore: VXCORE_FAULT item \"%.*s\" not understood (mem:N, file:N or file:N+)\n",
                         static_cast<int>(length), item);
        }
        if (end == nullptr) break;
        item = end + 1;
    }
}

}  // namespace

namespace vxcore {

bool fault_hit(int32_t fault_class) {
    FaultPlan &plan = g_plans[fault_class];
    int64_t number = plan.count.fetch_add(1, std::memory_order_relaxed) + 1;
    int64_t nth = plan.nth.load(std::memory_order_relaxed);
    if (nth <= 0) return false;
    return number == nth || (number > nth && plan.every_after.load(std::memory_order_relaxed));
}

}  // namespace vxcore

extern "C" {

VX_API void vxFaultSet(int32_t fault_class, int64_t nth, int32_t every_after) {
    if (!valid_class(fault_class)) return;
    FaultPlan &plan = g_plans[fault_class];
    plan.nth.store(0, std::memory_order_relaxed);  // no stray fault while the plan changes
    plan.count.store(0, std::memory_order_relaxed);
    plan.every_after.store(every_after != 0, std::memory_order_relaxed);
    plan.nth.store(nth > 0 ? nth : 0, std::memory_order_relaxed);
}

VX_API void vxFaultClear(void) {
    for (FaultPlan &plan : g_plans) {
        plan.nth.store(0, std::memory_order_relaxed);
        plan.every_after.store(false, std::memory_order_relaxed);
        plan.count.store(0, std::memory_order_relaxed);
    }
}

VX_API int64_t vxFaultCount(int32_t fault_class) {
    if (!valid_class(fault_class)) return 0;
    return g_plans[fault_class].count.load(std::memory_order_relaxed);
}

}  // extern "C"
