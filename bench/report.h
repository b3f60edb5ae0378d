// The benchmark's results: the aligned table, the totals and the CSV file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/codec.h"
#include "corpus/corpus_image.h"

namespace bench {

// The table's codec columns. JBIG is the T.85 coder for bilevel images and
// the multi-plane coder for 16-level ones; G4 takes bilevel images only.
enum Column { kColumnAbic, kColumnJbig, kColumnG4, kColumns };

struct Measure {
    bool applies = false;  // the codec takes this kind of image
    Outcome outcome = Outcome::Failed;
    size_t bytes = 0;           // compressed size
    double encode_seconds = 0;  // median per call
    double decode_seconds = 0;
};

struct ImageResult {
    const Image *image;
    Measure measures[kColumns];
};

void report_header(FILE *out);
void report_image(FILE *out, const ImageResult &result);
void report_totals(FILE *out, const std::vector<ImageResult> &results);
[[nodiscard]] bool report_csv(const std::string &path, const std::vector<ImageResult> &results, std::string *error);

}  // namespace bench
