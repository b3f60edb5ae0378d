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

// Builds small bitmaps in memory, plays the host's side of a module's load and save calls, and
// checks that a test leaves no blocks or descriptors behind. For a save, init_save fills the
// request and registers the SaveHost; save_prepare then makes the reduced bitmap, save_get_row
// copies its rows out and save_release empties the slots, each recording what it saw in that
// SaveHost. Afterwards expected_raw derives from the same SaveHost the bytes the rows should
// amount to. Loads are simpler: init_load ties a LoadHost to the request and load_row_callback
// copies rows into the image. Module, release host and slots are process-wide, so saves must run
// one at a time.
constexpr const wchar_t *kTestTrackFile = L"tests/test_host";

VxModule g_module{};
// Set when loading fails inside module(), so it is meaningful only after that call;
// KernelTest::SetUp prints it.
std::string g_module_error;
// The latest init_save wins: a second one before the first save is released would credit that
// release to the wrong SaveHost.
SaveHost *g_release_host = nullptr;  // release gets no host context: the save in progress

// The slots prepare received, for checking that release gets the same ones.
struct Slots {
    HostBitmap **working;
    int32_t *row_param;
    uint8_t **row_buffer;
    uint8_t **aux;
};
// Overwritten by each prepare, so a release is compared with the most recent one.
Slots g_slots{};

// The test's scratch directory, removed with everything in it at exit.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        // The process id keeps test processes running side by side out of each other's directory.
        path = std::filesystem::path(::testing::TempDir()) / ("abic_filters_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        // The error_code overload does not throw on a failed removal, which in a destructor would
        // end the process.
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
    // The static initializer runs once: a failed load is not retried, and later calls return the
    // same g_module. Callers have to check its pointers, as SetUp does with load.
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
    // Rounds the bits up to whole 32-bit words: 203 pixels at 1 bit give (203 + 31) / 32 = 7
    // words, 28 bytes. The product is taken in 64 bits because width times depth can exceed
    // int32_t.
    return static_cast<uint32_t>((static_cast<int64_t>(width) * bits_per_pixel + 31) / 32 * 4);
}

uint32_t Image::pixel(int32_t x, int32_t y) const {
    const uint8_t *r = row(y);
    switch (bitmap.bitsPerPixel) {
        // The leftmost pixel is the top bit: x = 10 is read from byte 1, shifted right by 5.
        case 1: return (r[x / 8] >> (7 - x % 8)) & 1u;
        case 4: return (r[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xFu;
        default: return r[x];
    }
}

// Writes one pixel and leaves its neighbours in the same byte alone. At 1 bit any nonzero value
// sets the pixel; at 4 bits only the low four bits of the value are kept. Callers keep x and y
// inside the bitmap.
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

std::unique_ptr<Image> make_image(int32_t width, int32_t height, int32_t bits_per_pixel, int32_t row_order) {
    auto image = std::make_unique<Image>();
    HostBitmap &b = image->bitmap;
    b.recordSize = sizeof(HostBitmap);
    b.width = width;
    b.height = height;
    b.bitsPerPixel = bits_per_pixel;
    b.bytesPerLine = row_bytes(width, bits_per_pixel);
    b.rowOrder = row_order;
    // A height of zero or less gives an empty buffer, while the bitmap still reports the height it
    // was given.
    image->pixels.assign(static_cast<size_t>(b.bytesPerLine) * static_cast<size_t>(height > 0 ? height : 0), 0);
    // Points into the vector, so anything that reallocates pixels must set bits again.
    b.bits = image->pixels.data();
    return image;
}

// Later shapes overwrite earlier ones, so the order of the tests decides the picture. The seed
// moves the disc's centre to a quarter, half or three quarters of the width and shifts the bars.
void fill_shapes(Image *image, uint32_t seed) {
    const int32_t w = image->bitmap.width;
    const int32_t h = image->bitmap.height;
    const int32_t cx = (w * static_cast<int32_t>(1 + seed % 3)) / 4;
    const int32_t cy = h / 2;
    const int32_t radius = (w < h ? w : h) / 3 + 1;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // The divisor is at least 1, so an image one pixel wide does not divide by zero.
            uint32_t level = static_cast<uint32_t>(x * 255 / (w > 1 ? w - 1 : 1));  // a ramp
            const int32_t dx = x - cx;
            const int32_t dy = y - cy;
            if (dx * dx + dy * dy <= radius * radius) level = 255 - level / 2;  // a disc
            if ((x + static_cast<int32_t>(seed)) % 11 == 0) level = 240;        // thin bars
            if (y == h - 1 && x % 2 == 0) level = 0;                            // a dotted edge
            image->set_pixel(x, y, level);
        }
    }
}

// Expects 8-bit levels and keeps their top bits: level 200 becomes 1 at 1 bit and 12 at 4 bits,
// level 100 becomes 0 and 6.
std::unique_ptr<Image> reduce(const Image &image, int32_t bits_per_pixel) {
    auto out = make_image(image.bitmap.width, image.bitmap.height, bits_per_pixel, image.bitmap.rowOrder);
    const int shift = bits_per_pixel == 1 ? 7 : 4;
    for (int32_t y = 0; y < image.bitmap.height; ++y)
        for (int32_t x = 0; x < image.bitmap.width; ++x) out->set_pixel(x, y, image.pixel(x, y) >> shift);
    return out;
}

// Compares pixel values only: padding past the width is ignored, and images of different depths
// can match.
bool same_pixels(const Image &a, const Image &b) {
    if (a.bitmap.width != b.bitmap.width || a.bitmap.height != b.bitmap.height) return false;
    for (int32_t y = 0; y < a.bitmap.height; ++y)
        for (int32_t x = 0; x < a.bitmap.width; ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

// ---- Loading ----------------------------------------------------------------

int32_t load_row_callback(FileInfo *info, HostBitmap *bitmap, uint8_t *row, int32_t flags, int32_t row_index,
                          int32_t row_count, void *host_context) {
    auto *host = static_cast<LoadHost *>(host_context);
    host->calls.push_back({info, bitmap, flags, row_index, row_count, host_context});
    // An index outside the bitmap is still recorded above, but nothing is copied for it.
    if (row_index >= 0 && row_index < bitmap->height)
        std::memcpy(bitmap->bits + static_cast<size_t>(row_index) * bitmap->bytesPerLine, row, bitmap->bytesPerLine);
    // The stop takes effect after the row at stop_index has been copied, so that row is in the
    // image too.
    return row_index == host->stop_index ? host->stop_result : 1;
}

// The request keeps pointers to the path, the image's bitmap and the setup itself, so all three
// must stay in place until the load ends.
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

int32_t save_prepare(HostBitmap *source, HostBitmap **working, int32_t bits_per_pixel, int32_t *row_param,
                     uint8_t **row_buffer, int32_t one, void *host_context1, void *host_context2, uint8_t **aux_block) {
    auto *host = static_cast<SaveHost *>(host_context1);
    host->events.push_back(SaveEvent::Prepare);
    host->prepare_depth = bits_per_pixel;
    host->prepare_one = one;
    host->row_param_on_entry = *row_param;
    // A mismatch only ever clears the flag, so one bad call anywhere in the save stays visible at
    // the end.
    if (source != &host->source->bitmap || host_context2 != host->context2) host->arguments_matched = false;
    g_slots = {working, row_param, row_buffer, aux_block};
    if (host->prepare_sets_row_param != 0) *row_param = host->prepare_sets_row_param;

    // At other depths the working, row buffer and aux slots are left as the caller set them.
    if (bits_per_pixel == 1 || bits_per_pixel == 4) {
        host->working = reduce(*host->source, bits_per_pixel);
        // Sized before the deltas below, which change only what the bitmap reports and not the
        // memory behind it.
        host->row_buffer.assign(host->working->bitmap.bytesPerLine, 0);
        host->working->bitmap.height += host->working_height_delta;
        host->working->bitmap.bytesPerLine += static_cast<uint32_t>(host->working_bytes_per_line_delta);
        *working = host->null_working ? nullptr : &host->working->bitmap;
        *row_buffer = host->null_row_buffer ? nullptr : host->row_buffer.data();
        *aux_block = host->null_aux ? nullptr : host->aux.data();
    }
    // Returned after the slots are filled, so a test can have prepare fail with its outputs
    // already handed over.
    return host->prepare_result;
}

int32_t save_get_row(HostBitmap *source, HostBitmap *working, uint8_t *row_buffer, int32_t row_index, int32_t row_count,
                     int32_t row_param, void *host_context1, void *host_context2, uint8_t *aux_block) {
    auto *host = static_cast<SaveHost *>(host_context1);
    // Taken before the push, so calls count from 0 and fail_get_row_call = 0 fails the first row.
    const auto call = static_cast<int32_t>(host->row_indices.size());
    host->events.push_back(SaveEvent::GetRow);
    host->row_indices.push_back(row_index);
    host->row_params_seen.push_back(row_param);
    if (source != &host->source->bitmap || working != &host->working->bitmap || row_buffer != host->row_buffer.data() ||
        aux_block != host->aux.data() || row_count != 1 || host_context2 != host->context2)
        host->arguments_matched = false;
    // The failing call is already recorded, and the row buffer still holds whatever it held
    // before.
    if (call == host->fail_get_row_call) return host->get_row_result;
    std::memcpy(row_buffer, host->working->row(row_index), working->bytesPerLine);
    return 1;
}

// Only the slots are emptied: the SaveHost still owns the working bitmap and buffers, which
// expected_raw reads after the save.
int32_t save_release(HostBitmap *source, HostBitmap **working, int32_t *row_param, uint8_t **row_buffer,
                     uint8_t **aux_block) {
    SaveHost *host = g_release_host;
    host->events.push_back(SaveEvent::Release);
    // Counted at this moment, so a test can tell what was still allocated or open when release was
    // called.
    host->live_blocks_at_release = vxTrackLiveCount();
    host->open_fds_at_release = open_fd_count();
    if (source != &host->source->bitmap || working != g_slots.working || row_param != g_slots.row_param ||
        row_buffer != g_slots.row_buffer || aux_block != g_slots.aux)
        host->arguments_matched = false;
    // Keeps the row buffer's contents as release found them; with a null slot the earlier snapshot
    // stays.
    if (*row_buffer != nullptr) host->row_buffer_at_release = host->row_buffer;
    *working = nullptr;
    *row_buffer = nullptr;
    *aux_block = nullptr;
    return 1;
}

// Call before each save, as release finds its host through g_release_host. The events and rows
// recorded in the SaveHost are not cleared, so a reused one accumulates them.
void init_save(SaveHost *host, SaveRequest *request, const char *path, Image *source, int32_t bits_per_pixel) {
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

// Needs host.working, so prepare must have run at 1 or 4 bits. Height and line length are those
// prepare reported, deltas included.
std::vector<uint8_t> expected_raw(const SaveHost &host, int32_t bits_per_pixel) {
    const Image &w = *host.working;
    const int32_t h = w.bitmap.height;
    const uint32_t bpl = w.bitmap.bytesPerLine;
    // Bilevel rows are inverted, padding included, when aux[10] is below 127: 126 inverts, 127
    // does not.
    const bool invert = bits_per_pixel == 1 && host.aux[10] < 127;
    std::vector<uint8_t> raw;
    for (int32_t n = 0; n < h; ++n) {
        // With a source rowOrder of 4 the rows come last first: for three rows, 2, 1, 0.
        const int32_t index = host.source->bitmap.rowOrder == 4 ? h - 1 - n : n;
        for (uint32_t b = 0; b < bpl; ++b)
            raw.push_back(static_cast<uint8_t>(invert ? ~w.row(index)[b] : w.row(index)[b]));
    }
    return raw;
}

// Rows in raw must be padded to 4 bytes, the alignment passed on. An empty result means the
// encoder failed.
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
    // Outside the status check, so a block handed back along with an error is freed too.
    if (block != nullptr) vxFreeOutput(block, __LINE__, kTestTrackFile);
    return stream;
}

// ---- Files and the process --------------------------------------------------

std::string temp_path(const std::string &name) {
    // The serial number gives two calls with the same name different paths; the file itself is not
    // created.
    static int serial = 0;
    return (scratch_dir() / (std::to_string(++serial) + "_" + name)).string();
}

// A file that cannot be opened reads as empty, so use file_exists to tell the two apart.
std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string &path) { return std::filesystem::exists(path); }

// ftruncate sets the length without writing data, so a huge file costs little disk where holes are
// supported. A failed ASSERT returns from this function only, and the caller carries on.
void make_sparse_file(const std::string &path, int64_t size) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, size), 0) << path;
    ::close(fd);
}

int32_t open_fd_count() {
    int32_t n = 0;
    // The listing's own descriptor is counted too, but equally in every call, so differences
    // between counts hold.
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

void KernelTest::SetUp() {
    // Loading comes before the counts below, so what it leaves allocated or open belongs to the
    // baseline and is not blamed on the first test.
    ASSERT_NE(module().load, nullptr) << "module not loaded: " << g_module_error;
    vxFaultClear();
    vxTrackResetMisuse();
    live_before_ = vxTrackLiveCount();
    fds_before_ = open_fd_count();
}

void KernelTest::TearDown() {
    // Disarms any fault the test left set, so it cannot reach the checks below or the next test.
    vxFaultClear();
    const int32_t live = vxTrackLiveCount();
    if (live != live_before_) vxTrackReport();
    EXPECT_EQ(live, live_before_) << "blocks left live";
    EXPECT_EQ(vxTrackMisuseCount(), 0) << vxTrackLastMisuse();
    EXPECT_EQ(open_fd_count(), fds_before_) << "files left open";
}

}  // namespace testhost
