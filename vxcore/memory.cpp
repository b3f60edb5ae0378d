// Tracked memory: scratch and output blocks, the output hand-over, and misuse reports.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "vxcore/faults.h"
#include "vxcore/vxcore.h"

namespace {

// Larger requests are refused up front: no machine here gives them, and an
// instrumented allocator would abort rather than return null.
constexpr uint64_t kLargestBlock = uint64_t{1} << 40;

// Freed blocks remembered, so that a second free is named as one.
constexpr size_t kFreedRemembered = 4096;

struct Location {
    int32_t line;         // the caller's line
    const wchar_t *file;  // the caller's wide file name, as passed
};

struct BlockRecord {
    uint64_t size;      // bytes asked for
    int32_t kind;       // VxBlockKind
    int32_t state;      // VxBlockState; scratch blocks stay held
    Location taken;     // where it was allocated (or last resized)
    uint64_t sequence;  // allocation order, for reports
};

struct FreedRecord {
    Location taken;       // where it was allocated
    Location freed;       // where it was freed (or moved by a resize)
    uint64_t generation;  // matches its entry in freedOrder while that entry is current
};

struct Tracker {
    std::mutex mutex;
    std::unordered_map<const void *, BlockRecord> live;
    std::unordered_map<const void *, FreedRecord> freed;
    std::deque<std::pair<const void *, uint64_t>> freed_order;  // oldest first, for forgetting
    uint64_t next_generation = 1;
    uint64_t next_sequence = 1;
    int32_t misuse_count = 0;
    std::string last_misuse;
};

Tracker &tracker() {
    static Tracker *instance = new Tracker;  // never destroyed: blocks may be freed during exit
    return *instance;
}

const wchar_t *printable(const wchar_t *file) { return file != nullptr ? file : L"(no file)"; }

const char *kind_name(int32_t kind) { return kind == kVxOutput ? "output" : "scratch"; }

const char *state_name(int32_t state) {
    switch (state) {
        case kVxReleased: return "handed over";
        case kVxAdopted: return "adopted";
        default: return "held";
    }
}

std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char *pattern, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, pattern);
    int written = std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    if (written < 0) return "(message could not be formatted)";
    return text;
}

std::string describe_location(const Location &where) { return format("%ls:%d", printable(where.file), where.line); }

// Records and prints one misuse; the caller holds the tracker's lock.
void report_misuse(Tracker &t, const char *operation, const void *block, const char *problem, const Location &caller) {
    std::string message =
        format("vxcore: %s(%p) at %s: %s", operation, block, describe_location(caller).c_str(), problem);
    if (block != nullptr) {
        auto live = t.live.find(block);
        if (live != t.live.end()) {
            message += format("; %s %s block of %llu bytes taken at %s", state_name(live->second.state),
                              kind_name(live->second.kind), static_cast<unsigned long long>(live->second.size),
                              describe_location(live->second.taken).c_str());
        } else if (auto gone = t.freed.find(block); gone != t.freed.end()) {
            message += format("; taken at %s, freed at %s", describe_location(gone->second.taken).c_str(),
                              describe_location(gone->second.freed).c_str());
        } else {
            message += "; not a block of the kernel's";
        }
    }
    message += "; not carried out";
    ++t.misuse_count;
    t.last_misuse = message;
    std::fprintf(stderr, "%s\n", message.c_str());
}

void remember_freed(Tracker &t, const void *block, const Location &taken, const Location &freed_at) {
    uint64_t generation = t.next_generation++;
    t.freed.insert_or_assign(block, FreedRecord{taken, freed_at, generation});
    t.freed_order.emplace_back(block, generation);
    while (t.freed_order.size() > kFreedRemembered) {
        auto [oldest, oldestGeneration] = t.freed_order.front();
        t.freed_order.pop_front();
        auto found = t.freed.find(oldest);
        if (found != t.freed.end() && found->second.generation == oldestGeneration) t.freed.erase(found);
    }
}

// A freed address handed out again is a live block once more.
void forget_freed(Tracker &t, const void *block) { t.freed.erase(block); }

void track_new(const void *block, uint64_t size, int32_t kind, const Location &taken) {
    Tracker &t = tracker();
    std::lock_guard lock(t.mutex);
    forget_freed(t, block);
    t.live[block] = BlockRecord{size, kind, kVxHeld, taken, t.next_sequence++};
}

void *allocate(uint64_t size, bool zeroed, int32_t kind, const Location &taken) {
    if (vxcore::fault_hit(kVxFaultMemory)) return nullptr;
    if (size > kLargestBlock) return nullptr;
    size_t bytes = size > 0 ? static_cast<size_t>(size) : 1;  // a 0-byte block is a block of its own
    void *block = zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
    if (block == nullptr) return nullptr;
    track_new(block, size, kind, taken);
    return block;
}

// Frees a block of the given kind, unless that would be a misuse.
void release_block(void *block, int32_t kind, const char *operation, const Location &caller) {
    Tracker &t = tracker();
    {
        std::lock_guard lock(t.mutex);
        if (block == nullptr) {
            report_misuse(t, operation, block, "given null", caller);
            return;
        }
        auto found = t.live.find(block);
        if (found == t.live.end()) {
            bool twice = t.freed.count(block) != 0;
            report_misuse(t, operation, block, twice ? "double free" : "unknown block", caller);
            return;
        }
        BlockRecord &record = found->second;
        if (record.kind != kind) {
            report_misuse(
                t, operation, block,
                kind == kVxOutput ? "a scratch block given to vxFreeOutput" : "an output block given to vxFreeScratch",
                caller);
            return;
        }
        if (record.state == kVxReleased) {
            report_misuse(t, operation, block, "freeing a handed-over block that nobody adopted", caller);
            return;
        }
        remember_freed(t, block, record.taken, caller);
        t.live.erase(found);
    }
    std::free(block);  // no longer tracked, so no other call can reach it
}

// Moves an output block between hand-over states.
void hand_over(void *block, int32_t from, int32_t to, const char *operation, const Location &caller) {
    Tracker &t = tracker();
    std::lock_guard lock(t.mutex);
    auto found = block != nullptr ? t.live.find(block) : t.live.end();
    if (found == t.live.end()) {
        bool twice = block != nullptr && t.freed.count(block) != 0;
        report_misuse(t, operation, block,
                      block == nullptr ? "given null"
                      : twice          ? "block already freed"
                                       : "unknown block",
                      caller);
        return;
    }
    BlockRecord &record = found->second;
    if (record.kind != kVxOutput) {
        report_misuse(t, operation, block, "a scratch block cannot be handed over", caller);
        return;
    }
    if (record.state != from) {
        const char *problem = nullptr;
        if (to == kVxReleased) {
            problem = "handed over twice";
        } else {
            problem = record.state == kVxAdopted ? "adopted twice" : "adopting a block that was not handed over";
        }
        report_misuse(t, operation, block, problem, caller);
        return;
    }
    record.state = to;
}

// The live blocks, oldest first.
std::vector<VxBlockInfo> live_snapshot() {
    Tracker &t = tracker();
    std::lock_guard lock(t.mutex);
    std::vector<std::pair<uint64_t, VxBlockInfo>> ordered;
    ordered.reserve(t.live.size());
    for (const auto &[block, record] : t.live) {
        ordered.emplace_back(record.sequence, VxBlockInfo{block, record.size, record.kind, record.state,
                                                          record.taken.line, record.taken.file});
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<VxBlockInfo> blocks;
    blocks.reserve(ordered.size());
    for (const auto &entry : ordered) blocks.push_back(entry.second);
    return blocks;
}

}  // namespace

extern "C" {

VX_API void *vxAllocScratch(uint64_t size, int32_t /*one*/, int32_t line, const wchar_t *file) {
    return allocate(size, false, kVxScratch, Location{line, file});
}

VX_API void *vxAllocScratchZeroed(uint64_t size, int32_t /*one*/, int32_t line, const wchar_t *file) {
    return allocate(size, true, kVxScratch, Location{line, file});
}

VX_API void vxFreeScratch(void *block, int32_t line, const wchar_t *file) {
    release_block(block, kVxScratch, "vxFreeScratch", Location{line, file});
}

VX_API void *vxAllocOutput(uint64_t size, int32_t /*one*/, int32_t line, const wchar_t *file) {
    return allocate(size, false, kVxOutput, Location{line, file});
}

VX_API void *vxReallocOutput(void *block, uint64_t new_size, int32_t line, const wchar_t *file) {
    Location caller{line, file};
    if (vxcore::fault_hit(kVxFaultMemory)) return nullptr;
    Tracker &t = tracker();
    std::lock_guard lock(t.mutex);  // held across the resize: no other call may free the block meanwhile
    auto found = block != nullptr ? t.live.find(block) : t.live.end();
    if (found == t.live.end()) {
        report_misuse(t, "vxReallocOutput", block, block == nullptr ? "given null" : "unknown block", caller);
        return nullptr;
    }
    if (found->second.kind != kVxOutput) {
        report_misuse(t, "vxReallocOutput", block, "a scratch block given to vxReallocOutput", caller);
        return nullptr;
    }
    if (new_size > kLargestBlock) return nullptr;
    size_t bytes = new_size > 0 ? static_cast<size_t>(new_size) : 1;  // never a free in disguise
    void *resized = std::realloc(block, bytes);
    if (resized == nullptr) return nullptr;  // the old block stays, and so does its record
    BlockRecord record = found->second;
    record.size = new_size;
    record.taken = caller;
    if (resized != found->first) {  // moved: the old address is gone
        remember_freed(t, found->first, found->second.taken, caller);
        t.live.erase(found);
        forget_freed(t, resized);
    }
    t.live[resized] = record;
    return resized;
}

VX_API void vxFreeOutput(void *block, int32_t line, const wchar_t *file) {
    release_block(block, kVxOutput, "vxFreeOutput", Location{line, file});
}

VX_API void vxTrackRelease(int32_t /*one*/, void *block, int32_t line, const wchar_t *file) {
    hand_over(block, kVxHeld, kVxReleased, "vxTrackRelease", Location{line, file});
}

VX_API void vxTrackAdopt(int32_t /*one*/, void *block, int32_t line, const wchar_t *file) {
    hand_over(block, kVxReleased, kVxAdopted, "vxTrackAdopt", Location{line, file});
}

VX_API int32_t vxTrackLiveCount(void) {
    Tracker &t = tracker();
    std::lock_guard lock(t.mutex);
    return static_cast<int32_t>(t.live.size());
}

VX_API int32_t vxTrackLiveBlocks(VxBlockInfo *out, int32_t max) {
    std::vector<VxBlockInfo> blocks = live_snapshot();
    if (out != nullptr && max > 0) std::copy_n(blocks.begin(), std::min(blocks.size(), static_cast<size_t>(max)), out);
    return static_cast<int32_t>(blocks.size());
}

VX_API int32_t vxTrackMisuseCount(void) {
    Tracker &t = tracker();
    std::lock_guard lock(t.mutex);
    return t.misuse_count;
}

VX_API const char *vxTrackLastMisuse(void) {
    thread_local std::string copy;  // stays valid for this thread until its next call
    Tracker &t = tracker();
    std::lock_guard lock(t.mutex);
    copy = t.last_misuse;
    return copy.c_str();
}

VX_API void vxTrackResetMisuse(void) {
    Tracker &t = tracker();
    std::lock_guard lock(t.mutex);
    t.misuse_count = 0;
    t.last_misuse.clear();
}

VX_API int32_t vxTrackReport(void) {
    std::vector<VxBlockInfo> blocks = live_snapshot();
    int32_t count = static_cast<int32_t>(blocks.size());
    for (const VxBlockInfo &info : blocks) {
        std::fprintf(stderr, "vxcore: live %s block %p of %llu bytes (%s), taken at %ls:%d\n", kind_name(info.kind),
                     info.block, static_cast<unsigned long long>(info.size), state_name(info.state),
                     printable(info.file), info.line);
    }
    std::fprintf(stderr, "vxcore: %d live block%s\n", count, count == 1 ? "" : "s");
    return count;
}

}  // extern "C"
