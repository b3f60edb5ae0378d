// Prints the benchmark's results: one table line per image, totals per set, and CSV.
#include "bench/report.h"

#include <cinttypes>
#include <memory>

namespace bench {
namespace {

constexpr const char *kColumnNames[kColumns] = {"ABIC", "JBIG", "G4"};
// Totals come out in this order, in the table and in the CSV; a set missing here would get no
// total.
constexpr ImageSet kSets[] = {ImageSet::Charts, ImageSet::Dense,  ImageSet::Office,
                              ImageSet::White,  ImageSet::Gray16, ImageSet::Other};

// One line of output, for an image or for the total of a set.
struct Row {
    std::string label;  // image name, or the set's title with its count
    std::string set;    // short set name, for CSV
    int32_t width = 0;  // 0 for totals
    int32_t height = 0;
    int levels = 0;  // 2 or 16
    int64_t pixels = 0;
    Measure measures[kColumns];
    std::string note;
};

const char *set_key(ImageSet set) {
    switch (set) {
        case ImageSet::Charts: return "charts";
        case ImageSet::Dense: return "dense";
        case ImageSet::Office: return "office";
        case ImageSet::White: return "white";
        case ImageSet::Gray16: return "16-level";
        case ImageSet::Other: return "other";
    }
    // Reached only by a value outside the cases above.
    return "";
}

// Both tests matter: a default Measure has applies false, and one that applies may still have
// failed.
bool usable(const Measure &m) { return m.applies && m.outcome == Outcome::Ok; }

// Mpixel/s, or a negative value when there is none.
double mpixels(int64_t pixels, double seconds) {
    // For example, 8,000,000 pixels in 0.5 s give 16. Zero time yields the marker instead of a
    // division by zero.
    return seconds > 0 ? static_cast<double>(pixels) / seconds / 1e6 : -1;
}

// Our speed over the peer's: their time over ours.
double ratio(const Row &row, Column peer, bool encode) {
    const Measure &ours = row.measures[kColumnAbic];
    const Measure &theirs = row.measures[peer];
    // A column without a result on either side leaves no ratio, such as G4 for a 16-level image.
    // Otherwise 0.05 s for the peer against 0.02 s for ours gives 2.5; above 1 we are faster.
    if (!usable(ours) || !usable(theirs)) return -1;
    const double our_time = encode ? ours.encode_seconds : ours.decode_seconds;
    const double their_time = encode ? theirs.encode_seconds : theirs.decode_seconds;
    return our_time > 0 ? their_time / our_time : -1;
}

std::string bytes_text(const Measure &m) {
    // Tested first because a measure that does not apply may still hold the default outcome,
    // Failed, and would read as a failure.
    if (!m.applies) return "-";
    if (m.outcome == Outcome::DoesNotFit) return "no fit";
    if (m.outcome != Outcome::Ok) return "failed";
    return std::to_string(m.bytes);
}

std::string number_text(double value, int decimals) {
    if (value < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

Row image_row(const ImageResult &result) {
    const Image &image = *result.image;
    Row row;
    row.label = image.name;
    row.set = set_key(image.set);
    row.width = image.width;
    row.height = image.height;
    row.levels = image.bilevel ? 2 : 16;
    row.pixels = image_pixels(image);
    for (int c = 0; c < kColumns; ++c) row.measures[c] = result.measures[c];
    // The CSV leaves the bytes cell empty for every unusable measure, so there this note is what
    // tells a misfit from a failure.
    if (result.measures[kColumnAbic].outcome == Outcome::DoesNotFit) row.note = "ABIC: does not fit";
    return row;
}

// The set's total over the images that every codec of its columns coded:
// total pixels over total time.
bool total_row(const std::vector<ImageResult> &results, ImageSet set, Row *row) {
    // Sums are added onto *row, so the caller must pass a fresh Row. False means the set has no
    // images at all; a set whose images were all left out still gets a row.
    int in_set = 0, counted = 0;
    bool column_applies[kColumns] = {true, true, true};
    for (const ImageResult &result : results) {
        if (result.image->set != set) continue;
        ++in_set;
        // A codec that does not apply does not exclude the image, but one that applies and fails
        // does. The image is then dropped from all columns, so that the times compared in a ratio
        // cover the same images.
        bool all_ok = true;
        for (const Measure &m : result.measures)
            if (m.applies && m.outcome != Outcome::Ok) all_ok = false;
        if (!all_ok) continue;
        ++counted;
        row->pixels += image_pixels(*result.image);
        row->levels = result.image->bilevel ? 2 : 16;
        for (int c = 0; c < kColumns; ++c) {
            const Measure &m = result.measures[c];
            // One counted image that a codec does not take turns off its whole column, since its
            // sums would cover fewer pixels than row->pixels.
            column_applies[c] = column_applies[c] && m.applies;
            row->measures[c].bytes += m.bytes;
            row->measures[c].encode_seconds += m.encode_seconds;
            row->measures[c].decode_seconds += m.decode_seconds;
        }
    }
    if (in_set == 0) return false;
    for (int c = 0; c < kColumns; ++c) {
        row->measures[c].applies = counted > 0 && column_applies[c];
        // The default is Failed, which would make usable() reject the sums.
        row->measures[c].outcome = Outcome::Ok;
    }
    // With 5 of 6 images counted the label ends in "(5 of 6)"; with all 6 it ends in "(6)".
    row->label = std::string(image_set_title(set)) + " (" + std::to_string(counted);
    if (counted != in_set) row->label += " of " + std::to_string(in_set);
    row->label += ")";
    row->set = set_key(set);
    if (counted != in_set) row->note = "images that not every codec coded are left out";
    return true;
}

// Field widths here must match those in report_header. The strings behind c_str() are temporaries
// that live until their fprintf call returns.
void print_row(FILE *out, const Row &row) {
    std::fprintf(out, "%-26s %10" PRId64, row.label.c_str(), row.pixels);
    for (const Measure &m : row.measures) std::fprintf(out, " %9s", bytes_text(m).c_str());
    std::fprintf(out, " ");
    for (const Measure &m : row.measures)
        std::fprintf(out, " %7s", usable(m) ? number_text(mpixels(row.pixels, m.encode_seconds), 1).c_str() : "-");
    std::fprintf(out, " ");
    for (const Measure &m : row.measures)
        std::fprintf(out, " %7s", usable(m) ? number_text(mpixels(row.pixels, m.decode_seconds), 1).c_str() : "-");
    std::fprintf(out, "  %6s %6s  %6s %6s", number_text(ratio(row, kColumnJbig, true), 2).c_str(),
                 number_text(ratio(row, kColumnG4, true), 2).c_str(),
                 number_text(ratio(row, kColumnJbig, false), 2).c_str(),
                 number_text(ratio(row, kColumnG4, false), 2).c_str());
    if (!row.note.empty()) std::fprintf(out, "  %s", row.note.c_str());
    std::fprintf(out, "\n");
}

// unique_ptr does not call its deleter on a null pointer, so a failed fopen closes nothing.
struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};

// The order of fields must follow the heading line written by report_csv.
void csv_row(FILE *out, const Row &row) {
    std::fprintf(out, "%s,%s,%d,%d,%d,%" PRId64, row.label.c_str(), row.set.c_str(), row.width, row.height, row.levels,
                 row.pixels);
    for (const Measure &m : row.measures) std::fprintf(out, ",%s", usable(m) ? std::to_string(m.bytes).c_str() : "");
    for (const Measure &m : row.measures)
        std::fprintf(out, ",%s", usable(m) ? number_text(mpixels(row.pixels, m.encode_seconds), 3).c_str() : "");
    for (const Measure &m : row.measures)
        std::fprintf(out, ",%s", usable(m) ? number_text(mpixels(row.pixels, m.decode_seconds), 3).c_str() : "");
    // Encode comes first, then decode, with JBIG before G4 in each.
    for (bool encode : {true, false})
        for (Column peer : {kColumnJbig, kColumnG4}) {
            const double r = ratio(row, peer, encode);
            std::fprintf(out, ",%s", r < 0 ? "" : number_text(r, 3).c_str());
        }
    std::fprintf(out, ",%s\n", row.note.c_str());
}

}  // namespace

void report_header(FILE *out) {
    // Group titles span their columns: three " %9s" fields and the space after them take 31
    // characters, as does "  %-29s" here.
    std::fprintf(out, "%-26s %10s  %-29s %-24s %-24s %-14s %-14s\n", "", "", "------- bytes -------",
                 " encode Mpixel/s", " decode Mpixel/s", " encode ours/", " decode ours/");
    std::fprintf(out, "%-26s %10s", "image", "pixels");
    for (const char *name : kColumnNames) std::fprintf(out, " %9s", name);
    std::fprintf(out, " ");
    for (const char *name : kColumnNames) std::fprintf(out, " %7s", name);
    std::fprintf(out, " ");
    for (const char *name : kColumnNames) std::fprintf(out, " %7s", name);
    std::fprintf(out, "  %6s %6s  %6s %6s\n", "JBIG", "G4", "JBIG", "G4");
}

void report_image(FILE *out, const ImageResult &result) { print_row(out, image_row(result)); }

void report_totals(FILE *out, const std::vector<ImageResult> &results) {
    std::fprintf(out, "\ntotals (total pixels over total time)\n");
    for (ImageSet set : kSets) {
        // Declared inside the loop so that each set starts from zero sums.
        Row row;
        if (total_row(results, set, &row)) print_row(out, row);
    }
}

bool report_csv(const std::string &path, const std::vector<ImageResult> &results, std::string *error) {
    // Mode "w" empties an existing file. The file is closed on every return path below.
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "w"));
    if (!file) {
        *error = path + ": cannot create it";
        return false;
    }
    FILE *out = file.get();
    std::fprintf(out,
                 "image,set,width,height,levels,pixels,abic_bytes,jbig_bytes,g4_bytes,"
                 "abic_encode_mpixels,jbig_encode_mpixels,g4_encode_mpixels,"
                 "abic_decode_mpixels,jbig_decode_mpixels,g4_decode_mpixels,"
                 "encode_ratio_jbig,encode_ratio_g4,decode_ratio_jbig,decode_ratio_g4,note\n");
    for (const ImageResult &result : results) csv_row(out, image_row(result));
    for (ImageSet set : kSets) {
        Row row;
        if (total_row(results, set, &row)) {
            // Replaces the title and count with a fixed key such as "total charts"; images left
            // out still show in the note.
            row.label = "total " + row.set;
            csv_row(out, row);
        }
    }
    // Output is buffered, so a full disk may show only at the flush; ferror also catches earlier
    // failed writes. This has to happen before the deleter runs, because it discards the result of
    // fclose.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        *error = path + ": cannot write it";
        return false;
    }
    return true;
}

}  // namespace bench
