// The options of one encoding or decoding job, as the commands set them.
#pragma once

#include <cstdint>

#include "program/files/checksums.h"
#include "program/files/messages.h"
#include "program/formats/image_io.h"
#include "program/formats/raster.h"

namespace abic_tool {

class BatchOutputs;

struct JobOptions {
    int32_t depth = 0;   // 1 or 4; 0: from the image (encoding) or 1 (decoding)
    int64_t width = -1;  // decoding: the image's size
    int64_t height = -1;
    bool invert = false;  // swap black and white of a bilevel image
    Resolution dpi;       // recorded in PNG and TIFF outputs
    uint64_t max_pixels = kDefaultMaxPixels;
    ImageFormat to = ImageFormat::Unknown;  // the format of standard output
    Verbosity verbosity = Verbosity::Normal;
    bool capture_module_output = true;  // the module's messages reported with the file (a batch captures them itself)
    bool force = false;                 // encoding: write the stream even under an image's name
    bool threshold = false;             // decoding: a 16-level image may be written as PBM, thresholded at half
    bool batch_row = false;             // a row of a batch: notes that hold for every row are given once, by the batch
    Raster *page_image = nullptr;       // encoding: this page is encoded and INPUT only names it in messages
    LossySteps page_lossy;              // and what reading that page lost
    Raster *decode_into = nullptr;      // decoding: the image is handed over here and OUTPUT is not written
    bool verify = true;                 // decoding: check that the stream is exactly the encoding of the image
    bool salvage = false;               // decoding: write the image even when that check fails (still a failure)
    unsigned probe_threads = 0;         // batch rows without a size: threads of the search (0: one per core)
    int32_t ambiguous_depth = 0;  // a row whose stream reads as 16 levels or 4H bilevel alike: this depth (0: refused)
    ChecksumList *checksums = nullptr;  // --checksums: each file written is added here with its SHA-256
    BatchOutputs *batch_outputs =
        nullptr;  // a batch's row: its files placed by the batch, their folders flushed at its end
};

}  // namespace abic_tool
