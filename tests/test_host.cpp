// The test host's bitmaps, callbacks, requests, files and kernel checks.
#include "tests/test_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "module/status.h"

namespace testhost {
namespace {

constexpr const wchar_t *kTestTrackFile = L"tests/test_host";

VxModule g_module{};
std::string g_module_error;
SaveHost *g_release_host = nullptr;  // release gets no host context: the save in progress

// The slots prepare received, for checking that release gets the same ones.
struct Slots {
    HostBitmap **working;
    int32_t *rowParam;
    uint8_t **rowBuffer;
    uint8_t **aux;
};
Slots g_slots{};

// The test's scratch directory, removed with everything in it at exit.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        path = std::filesystem::path(::testing::TempDir()) / ("abic_filters_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::filesystem::path &scratch_dir() {
    static const ScratchDir dir;
    return dir.path;
}

}  // namespace

const VxModule &module() {
    static const bool loaded = [] {
        char error[512] = {0};
        if (vxLoadModule(ABIC_MODULE_PATH, &g_module, error, sizeof error) != 1) {
            g_module_error = error;
            return false;
        }
        return true;
    }();
    (void)loaded;
    return g_module;
}

uint32_t row_bytes(int32_t width, int32_t bits_per_pixel) {
    return static_cast<uint32_t>((static_cast<int64_t>(width) * bits_per_pixel + 31) / 32 * 4);
}

uint32_t Image::pixel(int32_t x, int32_t y) const {
    const uint8_t *r = row(y);
    switch (bitmap.bitsPerPixel) {
    case 1: return (r[x / 8] >> (7 - x % 8)) & 1u;
    case 4: return (r[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xFu;
    default: return r[x];
    }
}

void Image::set_pixel(int32_t x, int32_t y, uint32_t value) {
    uint8_t *r = row(y);
    switch (bitmap.bitsPerPixel) {
    case 1: {
        const uint8_t bit = static_cast<uint8_t>(0x80u >> (x % 8));
        r[x / 8] = static_cast<uint8_t>(value != 0 ? r[x / 8] | bit : r[x / 8] & ~bit);
        break;
    }
    case 4: {
        const int shift = x % 2 == 0 ? 4 : 0;
        r[x / 2] = static_cast<uint8_t>((r[x / 2] & ~(0xF << shift)) | ((value & 0xF) << shift));
        break;
    }
    default: r[x] = static_cast<uint8_t>(value);
    }
}

std::unique_ptr<Image> make_image(int32_t width, int32_t height, int32_t bits_per_pixel,
                                  int32_t row_order) {
    auto image = std::make_unique<Image>();
    HostBitmap &b = image->bitmap;
    b.recordSize = sizeof(HostBitmap);
    b.width = width;
    b.height = height;
    b.bitsPerPixel = bits_per_pixel;
    b.bytesPerLine = row_bytes(width, bits_per_pixel);
    b.rowOrder = row_order;
    image->pixels.assign(static_cast<size_t>(b.bytesPerLine) * static_cast<size_t>(height > 0 ? height : 0),
                         0);
    b.bits = image->pixels.data();
    return image;
}

void fill_shapes(Image *image, uint32_t seed) {
    const int32_t w = image->bitmap.width;
    const int32_t h = image->bitmap.height;
    const int32_t cx = (w * static_cast<int32_t>(1 + seed % 3)) / 4;
    const int32_t cy = h / 2;
    const int32_t radius = (w < h ? w : h) / 3 + 1;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint32_t level = static_cast<uint32_t>(x * 255 / (w > 1 ? w - 1 : 1));  // a ramp
            const int32_t dx = x - cx;
            const int32_t dy = y - cy;
            if (dx * dx + dy * dy <= radius * radius) level = 255 - level / 2;     // a disc
            if ((x + static_cast<int32_t>(seed)) % 11 == 0) level = 240;          // thin bars
            if (y == h - 1 && x % 2 == 0) level = 0;                               // a dotted edge
            image->set_pixel(x, y, level);
        }
    }
}

std::unique_ptr<Image> reduce(const Image &image, int32_t bits_per_pixel) {
    auto out = make_image(image.bitmap.width, image.bitmap.height, bits_per_pixel, image.bitmap.rowOrder);
    const int shift = bits_per_pixel == 1 ? 7 : 4;
    for (int32_t y = 0; y < image.bitmap.height; ++y)
        for (int32_t x = 0; x < image.bitmap.width; ++x) out->set_pixel(x, y, image.pixel(x, y) >> shift);
    return out;
}

bool same_pixels(const Image &a, const Image &b) {
    if (a.bitmap.width != b.bitmap.width || a.bitmap.height != b.bitmap.height) return false;
    for (int32_t y = 0; y < a.bitmap.height; ++y)
        for (int32_t x = 0; x < a.bitmap.width; ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

// ---- Loading ----------------------------------------------------------------

int32_t load_row_callback(FileInfo *info, HostBitmap *bitmap, uint8_t *row, int32_t flags,
                          int32_t rowIndex, int32_t rowCount, void *hostContext) {
    auto *host = static_cast<LoadHost *>(hostContext);
    host->calls.push_back({info, bitmap, flags, rowIndex, rowCount, hostContext});
    if (rowIndex >= 0 && rowIndex < bitmap->height)
        std::memcpy(bitmap->bits + static_cast<size_t>(rowIndex) * bitmap->bytesPerLine, row,
                    bitmap->bytesPerLine);
    return rowIndex == host->stopIndex ? host->stopResult : 1;
}

void init_load(LoadSetup *setup, const char *path, Image *image, int32_t format_id) {
    setup->info.recordSize = sizeof(FileInfo);
    setup->info.formatId = format_id;
    std::memset(&setup->request, 0, sizeof setup->request);
    setup->request.fileName = path;
    setup->request.bitmap = &image->bitmap;
    setup->request.rowCallback = &load_row_callback;
    setup->request.hostContext = &setup->host;
    setup->request.fileInfo = &setup->info;
}

// ---- Saving -----------------------------------------------------------------

int32_t SaveHost::count(SaveEvent event) const {
    int32_t n = 0;
    for (SaveEvent e : events) n += e == event ? 1 : 0;
    return n;
}

int32_t save_prepare(HostBitmap *source, HostBitmap **working, int32_t bitsPerPixel, int32_t *rowParam,
                     uint8_t **rowBuffer, int32_t one, void *hostContext1, void *hostContext2,
                     uint8_t **auxBlock) {
    auto *host = static_cast<SaveHost *>(hostContext1);
    host->events.push_back(SaveEvent::Prepare);
    host->prepareDepth = bitsPerPixel;
    host->prepareOne = one;
    host->rowParamOnEntry = *rowParam;
    if (source != &host->source->bitmap || hostContext2 != host->context2) host->argumentsMatched = false;
    g_slots = {working, rowParam, rowBuffer, auxBlock};
    if (host->prepareSetsRowParam != 0) *rowParam = host->prepareSetsRowParam;

    if (bitsPerPixel == 1 || bitsPerPixel == 4) {
        host->working = reduce(*host->source, bitsPerPixel);
        host->rowBuffer.assign(host->working->bitmap.bytesPerLine, 0);
        host->working->bitmap.height += host->workingHeightDelta;
        host->working->bitmap.bytesPerLine += static_cast<uint32_t>(host->workingBytesPerLineDelta);
        *working = host->nullWorking ? nullptr : &host->working->bitmap;
        *rowBuffer = host->nullRowBuffer ? nullptr : host->rowBuffer.data();
        *auxBlock = host->nullAux ? nullptr : host->aux.data();
    }
    return host->prepareResult;
}

int32_t save_get_row(HostBitmap *source, HostBitmap *working, uint8_t *rowBuffer, int32_t rowIndex,
                     int32_t rowCount, int32_t rowParam, void *hostContext1, void *hostContext2,
                     uint8_t *auxBlock) {
    auto *host = static_cast<SaveHost *>(hostContext1);
    const auto call = static_cast<int32_t>(host->rowIndices.size());
    host->events.push_back(SaveEvent::GetRow);
    host->rowIndices.push_back(rowIndex);
    host->rowParamsSeen.push_back(rowParam);
    if (source != &host->source->bitmap || working != &host->working->bitmap ||
        rowBuffer != host->rowBuffer.data() || auxBlock != host->aux.data() || rowCount != 1 ||
        hostContext2 != host->context2)
        host->argumentsMatched = false;
    if (call == host->failGetRowCall) return host->getRowResult;
    std::memcpy(rowBuffer, host->working->row(rowIndex), working->bytesPerLine);
    return 1;
}

int32_t save_release(HostBitmap *source, HostBitmap **working, int32_t *rowParam, uint8_t **rowBuffer,
                     uint8_t **auxBlock) {
    SaveHost *host = g_release_host;
    host->events.push_back(SaveEvent::Release);
    host->liveBlocksAtRelease = vxTrackLiveCount();
    host->openFdsAtRelease = open_fd_count();
    if (source != &host->source->bitmap || working != g_slots.working || rowParam != g_slots.rowParam ||
        rowBuffer != g_slots.rowBuffer || auxBlock != g_slots.aux)
        host->argumentsMatched = false;
    if (*rowBuffer != nullptr) host->rowBufferAtRelease = host->rowBuffer;
    *working = nullptr;
    *rowBuffer = nullptr;
    *auxBlock = nullptr;
    return 1;
}

void init_save(SaveHost *host, SaveRequest *request, const char *path, Image *source,
               int32_t bits_per_pixel) {
    host->source = source;
    g_release_host = host;
    std::memset(request, 0, sizeof *request);
    request->fileName = path;
    request->bitmap = &source->bitmap;
    request->bitsPerPixel = bits_per_pixel;
    request->rowParam = 0x1234;
    request->hostContext1 = host;
    request->hostContext2 = host->context2;
    request->prepare = &save_prepare;
    request->release = &save_release;
    request->getRow = &save_get_row;
}

std::vector<uint8_t> expected_raw(const SaveHost &host, int32_t bits_per_pixel) {
    const Image &w = *host.working;
    const int32_t h = w.bitmap.height;
    const uint32_t bpl = w.bitmap.bytesPerLine;
    const bool invert = bits_per_pixel == 1 && host.aux[10] < 127;
    std::vector<uint8_t> raw;
    for (int32_t n = 0; n < h; ++n) {
        const int32_t index = host.source->bitmap.rowOrder == 4 ? h - 1 - n : n;
        for (uint32_t b = 0; b < bpl; ++b)
            raw.push_back(static_cast<uint8_t>(invert ? ~w.row(index)[b] : w.row(index)[b]));
    }
    return raw;
}

std::vector<uint8_t> encode_with_module(const std::vector<uint8_t> &raw, int32_t width, int32_t height,
                                        int32_t bilevel) {
    uint8_t *block = nullptr;
    uint64_t size = 0;
    const int32_t status = module().encode(raw.data(), 4, width, height, &block, &size, bilevel);
    std::vector<uint8_t> stream;
    if (status == abic::StatusOk) {
        vxTrackAdopt(1, block, __LINE__, kTestTrackFile);
        stream.assign(block, block + size);
    }
    if (block != nullptr) vxFreeOutput(block, __LINE__, kTestTrackFile);
    return stream;
}

// ---- Files and the process --------------------------------------------------

std::string temp_path(const std::string &name) {
    static int serial = 0;
    return (scratch_dir() / (std::to_string(++serial) + "_" + name)).string();
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string &path) { return std::filesystem::exists(path); }

void make_sparse_file(const std::string &path, int64_t size) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, size), 0) << path;
    ::close(fd);
}

int32_t open_fd_count() {
    int32_t n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

void KernelTest::SetUp() {
    ASSERT_NE(module().load, nullptr) << "module not loaded: " << g_module_error;
    vxFaultClear();
    vxTrackResetMisuse();
    liveBefore_ = vxTrackLiveCount();
    fdsBefore_ = open_fd_count();
}

void KernelTest::TearDown() {
    vxFaultClear();
    const int32_t live = vxTrackLiveCount();
    if (live != liveBefore_) vxTrackReport();
    EXPECT_EQ(live, liveBefore_) << "blocks left live";
    EXPECT_EQ(vxTrackMisuseCount(), 0) << vxTrackLastMisuse();
    EXPECT_EQ(open_fd_count(), fdsBefore_) << "files left open";
}

}  // namespace testhost
