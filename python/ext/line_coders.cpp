// abic_encoder and abic_decoder behind a lock each, the GIL released while they code; what they
// make waits in the object until Python takes it. The lock is taken only with the GIL released,
// so that a thread waiting for it never holds the GIL that its holder needs to go on.
#include "line_coders.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "abic.h"
#include "arguments.h"
#include "pixels.h"

namespace py = pybind11;

namespace abic_python {
namespace {

// The checks abic_encoder_create_depth and abic_decoder_create_depth make, as the errors they would
// name (they return null for every refusal), and the pixel limit. A height of 0 (unknown, at the
// encoder) is checked row by row instead.
void check_coder_size(uint32_t width, uint32_t height, int depth, uint64_t max_pixels) {
    checked_depth(depth);
    if (width == 0) throw py::value_error("width must be positive");
    if (height == 0) return;
    if (abic_encode_bound(width, height, depth) == 0) throw LibraryError(ABIC_ERROR_TOO_LARGE);
    check_size(width, height, max_pixels);
}

// Rows of pixels or packed rows handed to the encoder: the packed rows' start and stride.
struct PackedRows {
    std::vector<uint8_t> store;  // the pixels packed, when they were not packed rows
    const uint8_t *data = nullptr;
    size_t stride = 0;
    size_t count = 0;
};

class RowEncoder {
  public:
    // `height` 0: unknown, the image ends at finish after the rows given.
    RowEncoder(uint32_t width, uint32_t height, int depth, uint64_t max_pixels)
        : width_(width), height_(height), depth_(depth), max_pixels_(max_pixels) {
        check_coder_size(width, height, depth, max_pixels);
        encoder_ = abic_encoder_create_depth(width, height, depth, &RowEncoder::write, this);
        if (encoder_ == nullptr) throw LibraryError(ABIC_ERROR_NO_MEMORY);
    }
    ~RowEncoder() { abic_encoder_free(encoder_); }
    RowEncoder(const RowEncoder &) = delete;
    RowEncoder &operator=(const RowEncoder &) = delete;

    // Codes packed rows of packed_row_bytes(width, depth) bytes or more, taken in place; the stream
    // bytes they made.
    py::bytes put_rows(py::handle image) {
        const Buffer buffer(image, PyBUF_RECORDS_RO, "rows", "a 2-D array");
        const PixelView rows = pixel_view(buffer, "rows");
        PackedRows packed;
        packed.data = rows.data;
        packed.stride = packed_stride(rows, width_, depth_);
        packed.count = rows.rows;
        return code(packed);
    }

    // Codes rows of one pixel a byte (0 or 1, or 0 to 15 at depth 4) at any strides, `width` of them a row.
    py::bytes put_pixels(py::handle image) {
        const Buffer buffer(image, PyBUF_RECORDS_RO, "rows", "a 2-D array");
        const PixelView pixels = pixel_view(buffer, "rows");
        if (pixels.columns != width_)
            throw py::value_error("rows must be " + std::to_string(width_) + " pixels wide, not " +
                                  std::to_string(pixels.columns));
        PackedRows packed;
        packed.store = pack_pixels(pixels, depth_);
        packed.data = packed.store.data();
        packed.stride = packed_row_bytes(width_, depth_);
        packed.count = pixels.rows;
        return code(packed);
    }

    // Ends the stream once every row is in; its last bytes.
    py::bytes finish() {
        std::string bytes;
        int64_t status = 0;
        bool no_memory = false;
        {
            py::gil_scoped_release release;
            const std::lock_guard<std::mutex> lock(mutex_);
            status = abic_encoder_finish(encoder_);
            bytes = take();
            no_memory = out_of_memory_;
        }
        if (no_memory) throw LibraryError(ABIC_ERROR_NO_MEMORY);
        if (status < 0) throw LibraryError(static_cast<int>(status));
        return py::bytes(bytes);
    }

    [[nodiscard]] uint32_t rows() {
        py::gil_scoped_release release;
        const std::lock_guard<std::mutex> lock(mutex_);
        return rows_;
    }
    [[nodiscard]] uint64_t size() {
        py::gil_scoped_release release;
        const std::lock_guard<std::mutex> lock(mutex_);
        return size_;
    }

  private:
    static int write(void *user, const uint8_t *bytes, size_t size) {
        auto *self = static_cast<RowEncoder *>(user);
        try {
            self->pending_.append(reinterpret_cast<const char *>(bytes), size);
        } catch (const std::bad_alloc &) {
            self->out_of_memory_ = true;
            return 1;  // stops the encoder, which fails for good
        }
        self->size_ += size;
        return 0;
    }

    // The bytes made since the last call, handed over.
    std::string take() {
        std::string bytes;
        bytes.swap(pending_);
        return bytes;
    }

    py::bytes code(const PackedRows &packed) {
        std::string bytes;
        int status = ABIC_OK;
        bool no_memory = false;
        {
            py::gil_scoped_release release;
            const std::lock_guard<std::mutex> lock(mutex_);
            // Rows past the height, or past the pixel limit for an unknown one, are refused before any
            // is coded, so that none of the call's is lost.
            if (height_ != 0 && packed.count > height_ - rows_) {
                status = ABIC_ERROR_STATE;
            } else if (height_ == 0 && packed.count > max_pixels_ / width_ - rows_) {
                status = ABIC_ERROR_TOO_LARGE;
            } else {
                for (size_t i = 0; i < packed.count && status == ABIC_OK; ++i) {
                    status = abic_encoder_put_row(encoder_, packed.data + i * packed.stride);
                    if (status == ABIC_OK) ++rows_;
                }
            }
            bytes = take();
            no_memory = out_of_memory_;
        }
        if (no_memory) throw LibraryError(ABIC_ERROR_NO_MEMORY);
        if (status != ABIC_OK) throw LibraryError(status);
        return py::bytes(bytes);
    }

    uint32_t width_, height_;  // height_ 0: unknown
    int depth_;
    uint64_t max_pixels_;
    abic_encoder *encoder_ = nullptr;
    std::mutex mutex_;
    std::string pending_;  // stream bytes made and not yet handed to Python
    uint32_t rows_ = 0;    // rows coded
    uint64_t size_ = 0;    // stream bytes made
    bool out_of_memory_ = false;
};

class RowDecoder {
  public:
    RowDecoder(uint32_t width, uint32_t height, int depth, uint64_t max_pixels)
        : width_(width), depth_(depth), row_bytes_(packed_row_bytes(width, depth)) {
        if (height == 0) throw py::value_error("height must be positive: a decoder needs the image's height");
        check_coder_size(width, height, depth, max_pixels);
        decoder_ = abic_decoder_create_depth(width, height, depth, &RowDecoder::row, this);
        if (decoder_ == nullptr) throw LibraryError(ABIC_ERROR_NO_MEMORY);
    }
    ~RowDecoder() { abic_decoder_free(decoder_); }
    RowDecoder(const RowDecoder &) = delete;
    RowDecoder &operator=(const RowDecoder &) = delete;

    // Takes the next piece of the stream; the rows now waiting to be taken.
    size_t feed(py::handle data) {
        const Stream stream(data);
        int status = ABIC_OK;
        size_t waiting = 0;
        bool no_memory = false;
        {
            py::gil_scoped_release release;
            const std::lock_guard<std::mutex> lock(mutex_);
            status = abic_decoder_feed(decoder_, stream.bytes(), stream.size());
            waiting = waiting_rows();
            no_memory = out_of_memory_;
        }
        if (no_memory) throw LibraryError(ABIC_ERROR_NO_MEMORY);
        if (status != ABIC_OK) throw LibraryError(status);
        return waiting;
    }

    // Ends the stream: (0 or ABIC_ERROR_TRUNCATED, the rows now waiting); other errors raise.
    py::tuple finish() {
        int status = ABIC_OK;
        size_t waiting = 0;
        bool no_memory = false;
        {
            py::gil_scoped_release release;
            const std::lock_guard<std::mutex> lock(mutex_);
            status = abic_decoder_finish(decoder_);
            waiting = waiting_rows();
            no_memory = out_of_memory_;
        }
        if (no_memory) throw LibraryError(ABIC_ERROR_NO_MEMORY);
        if (status != ABIC_OK && status != ABIC_ERROR_TRUNCATED) throw LibraryError(status);
        return py::make_tuple(status, waiting);
    }

    // Moves the waiting rows into `out`: packed rows (a row of packed_row_bytes(width, depth) bytes
    // or more, at a positive stride) or one pixel a byte, as many rows as wait.
    void take(py::handle out, bool packed) {
        const Buffer buffer(out, PyBUF_RECORDS, "out", "a writable 2-D array");
        const PixelView target = pixel_view_or_empty(buffer);
        const size_t stride = target.rows == 0 || !packed ? 0 : packed_stride(target, width_, depth_);
        if (target.rows != 0 && !packed && target.columns != width_)
            throw py::value_error("out must be " + std::to_string(width_) + " pixels wide");
        bool fits = true;
        {
            py::gil_scoped_release release;
            const std::lock_guard<std::mutex> lock(mutex_);
            fits = target.rows == waiting_rows();
            if (fits && packed) {
                for (size_t y = 0; y < target.rows; ++y)
                    std::memcpy(target.data + y * stride, pending_.data() + y * row_bytes_, row_bytes_);
            } else if (fits) {
                pixels_unpack(pending_.data(), row_bytes_, depth_, target);
            }
            if (fits) pending_.clear();
        }
        if (!fits) throw py::value_error("out must hold as many rows as wait");
    }

    [[nodiscard]] uint32_t rows() {
        py::gil_scoped_release release;
        const std::lock_guard<std::mutex> lock(mutex_);
        return abic_decoder_rows(decoder_);
    }
    [[nodiscard]] uint32_t ran_out_row() {
        py::gil_scoped_release release;
        const std::lock_guard<std::mutex> lock(mutex_);
        return abic_decoder_ran_out_row(decoder_);
    }
    [[nodiscard]] uint64_t unread() {
        py::gil_scoped_release release;
        const std::lock_guard<std::mutex> lock(mutex_);
        return abic_decoder_unread(decoder_);
    }

  private:
    static int row(void *user, uint32_t, const uint8_t *pixels) {
        auto *self = static_cast<RowDecoder *>(user);
        try {
            self->pending_.insert(self->pending_.end(), pixels, pixels + self->row_bytes_);
        } catch (const std::bad_alloc &) {
            self->out_of_memory_ = true;
            return 1;  // stops the decoder, which fails for good
        }
        return 0;
    }

    [[nodiscard]] size_t waiting_rows() const { return pending_.size() / row_bytes_; }

    // An array of no rows has no pixels for pixel_view; it takes no rows.
    static PixelView pixel_view_or_empty(const Buffer &buffer) {
        const Py_buffer &view = buffer.view();
        if (view.ndim == 2 && view.shape[0] == 0) return PixelView{nullptr, 0, 0, 0, 0};
        return pixel_view(buffer, "out");
    }

    uint32_t width_;
    int depth_;
    size_t row_bytes_;
    abic_decoder *decoder_ = nullptr;
    std::mutex mutex_;
    std::vector<uint8_t> pending_;  // packed rows decoded and not yet taken, row_bytes_ apart
    bool out_of_memory_ = false;
};

}  // namespace

void define_line_coders(py::module_ &module) {
    py::class_<RowEncoder>(module, "RowEncoder")
        .def(py::init<uint32_t, uint32_t, int, uint64_t>(), py::arg("width"), py::arg("height"), py::arg("depth"),
             py::arg("max_pixels"))
        .def("put_rows", &RowEncoder::put_rows, py::arg("rows"))
        .def("put_pixels", &RowEncoder::put_pixels, py::arg("rows"))
        .def("finish", &RowEncoder::finish)
        .def_property_readonly("rows", &RowEncoder::rows)
        .def_property_readonly("size", &RowEncoder::size);
    py::class_<RowDecoder>(module, "RowDecoder")
        .def(py::init<uint32_t, uint32_t, int, uint64_t>(), py::arg("width"), py::arg("height"), py::arg("depth"),
             py::arg("max_pixels"))
        .def("feed", &RowDecoder::feed, py::arg("data"))
        .def("finish", &RowDecoder::finish)
        .def("take", &RowDecoder::take, py::arg("out"), py::arg("packed"))
        .def_property_readonly("rows", &RowDecoder::rows)
        .def_property_readonly("ran_out_row", &RowDecoder::ran_out_row)
        .def_property_readonly("unread", &RowDecoder::unread);
}

}  // namespace abic_python
