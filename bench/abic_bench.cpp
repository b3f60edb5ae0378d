// abic_bench: ABIC, JBIG-KIT and libtiff's Group 4 side by side on a corpus, every round trip checked.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

extern "C" {
#include <netpbm/pm.h>
}

#include "bench/codec.h"
#include "corpus/corpus_image.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "vxcore/vxcore.h"

namespace bench {
namespace {

// The codec of each column for an image, or null where the column does not apply.
const Codec *column_codec(Column column, const Image &image) {
    // The bilevel flag picks between the two JBIG codecs, so that column has a codec for either
    // kind of image. Only G4 can come back null. kColumns is the count that sizes the arrays
    // below, and a call with it falls through to null.
    switch (column) {
        case kColumnAbic: return &kAbicCodec;
        case kColumnJbig: return image.bilevel ? &kJbig85Codec : &kJbigPlanesCodec;
        case kColumnG4: return kG4Codec.accepts(image) ? &kG4Codec : nullptr;
        case kColumns: break;
    }
    return nullptr;
}

// One codec on one image while it is measured.
struct Session {
    // measure_image also sets this to null once the codec has failed or its stream does not fit,
    // which takes it out of the later timed runs.
    const Codec *codec;  // null where the column does not apply
    CodecWork work;
    std::vector<double> encode_runs;
    std::vector<double> decode_runs;
};

// A checked round trip before any timing. False on a failure or a
// mismatch, which is reported; an ABIC stream that does not fit is neither.
bool check_round_trip(const Image &image, Session *s, Measure *m) {
    const Codec &codec = *s->codec;
    // Set before anything can fail, so a codec that then fails is still told apart from a column
    // that does not apply.
    m->applies = true;
    codec.prepare(image, &s->work);
    m->outcome = codec.encode(image, &s->work);
    // The caller sees true, so the exit status is not affected, but the outcome is not Ok and the
    // codec is left out of the timing. m->bytes is not set.
    if (m->outcome == Outcome::DoesNotFit) return true;
    const char *failure = nullptr;
    // Each step runs only if the one before it succeeded, since decode needs a stream and matches
    // needs a decoded image. A mismatch leaves work.error as it was, because matches gets the work
    // as const.
    if (m->outcome == Outcome::Failed) failure = "encode failed";
    else if (!codec.decode(image, &s->work)) failure = "decode failed";
    else if (!codec.matches(image, &s->work)) failure = "gave back a different image";
    if (failure == nullptr) {
        m->bytes = s->work.payload_bytes;
        return true;
    }
    std::fprintf(stderr, "%s: %s %s%s%s\n", image.name.c_str(), codec.name, failure, s->work.error.empty() ? "" : ": ",
                 s->work.error.c_str());
    m->outcome = Outcome::Failed;
    return false;
}

// Every codec of an image: checked round trips, then the timed runs, the
// codecs taking turns run by run so that a change in the machine's load
// falls on all of them alike. False if any codec failed.
bool measure_image(const Image &image, const TimingPlan &plan, ImageResult *result) {
    // The codec pointers have no initial value, so the first loop must set one for each column,
    // null included, before the later loops test it.
    Session sessions[kColumns];
    bool ok = true;
    for (int c = 0; c < kColumns; ++c) {
        Session &s = sessions[c];
        s.codec = column_codec(static_cast<Column>(c), image);
        if (s.codec == nullptr) continue;
        if (!check_round_trip(image, &s, &result->measures[c])) ok = false;
        if (result->measures[c].outcome != Outcome::Ok) s.codec = nullptr;
    }
    for (int run = 0; run < plan.runs; ++run) {
        for (int c = 0; c < kColumns; ++c) {
            Session &s = sessions[c];
            if (s.codec == nullptr) continue;
            const Codec &codec = *s.codec;
            // A negative time stands for a failed call. After a failed encode the decode is not
            // run and gets -1, so both failures take the same branch below.
            const double encode =
                time_run(plan.min_seconds, [&] { return codec.encode(image, &s.work) == Outcome::Ok; });
            const double decode =
                encode < 0 ? -1 : time_run(plan.min_seconds, [&] { return codec.decode(image, &s.work); });
            if (encode < 0 || decode < 0) {
                std::fprintf(stderr, "%s: %s failed in a timed run: %s\n", image.name.c_str(), codec.name,
                             s.work.error.c_str());
                result->measures[c].outcome = Outcome::Failed;
                s.codec = nullptr;
                ok = false;
                continue;
            }
            // Both times are stored together and only after both succeeded, so the two lists stay
            // equally long. A codec still active after the loop has plan.runs entries in each.
            s.encode_runs.push_back(encode);
            s.decode_runs.push_back(decode);
        }
    }
    for (int c = 0; c < kColumns; ++c) {
        Session &s = sessions[c];
        if (s.codec != nullptr) {
            result->measures[c].encode_seconds = median(s.encode_runs);
            result->measures[c].decode_seconds = median(s.decode_runs);
        }
        // The codec is looked up again because s.codec may have been set to null after prepare()
        // had already filled the work. Testing s.codec here would leak the blocks of a codec that
        // failed or did not fit.
        const Codec *codec = column_codec(static_cast<Column>(c), image);
        if (codec != nullptr) codec->release(&s.work);
    }
    return ok;
}

// Returns 0 when every check passed, 1 when the corpus cannot be read or any codec, CSV or block
// check failed, and 2 for a bad command line.
int run(int argc, char **argv) {
    std::string corpus;
    // An empty ABIC_CORPUS counts as unset. This is only the default: the parser overwrites it
    // when a directory is given on the command line.
    if (const char *env = std::getenv("ABIC_CORPUS"); env != nullptr && *env != '\0') corpus = env;
    else corpus = "build/corpus";
    int runs = 5;
    double min_ms = 20;
    std::string csv;

    CLI::App app{
        "Encodes and decodes every PBM and PGM image of a corpus with ABIC, JBIG-KIT and libtiff's "
        "CCITT Group 4, checks that each gives back the exact image, and prints sizes and speeds.",
        "abic_bench"};
    app.add_option("corpus", corpus, "directory of .pbm and .pgm images (default: $ABIC_CORPUS or build/corpus)");
    app.add_option("--runs", runs, "timed runs per codec and direction; the median counts")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    app.add_option("--min-ms", min_ms, "each run repeats the call for at least this many milliseconds")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--csv", csv, "also write the results to this CSV file");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // exit() prints the help text or the error and returns 0 for a help request, which arrives
        // as an exception too.
        return app.exit(e) == 0 ? 0 : 2;
    }

    // libnetpbm wants its initialisation before any other call into it, so this comes ahead of
    // reading the corpus.
    pm_init("abic_bench", 0);
    std::vector<Image> images;
    std::string error;
    if (!corpus_read(corpus, &images, &error)) {
        std::fprintf(stderr, "abic_bench: %s\n", error.c_str());
        return 1;
    }

    // The option is in milliseconds and the plan in seconds: the default 20 becomes 0.02.
    const TimingPlan plan{runs, min_ms / 1000.0};
    std::printf(
        "corpus %s: %zu images; median of %d runs, each at least %g ms\n"
        "bytes: ABIC stream, JBIG BIE, G4 strip (without the TIFF file around it); "
        "16-level speeds count each pixel once\n\n",
        corpus.c_str(), images.size(), runs, min_ms);
    report_header(stdout);
    bool all_ok = true;
    std::vector<ImageResult> results;
    for (const Image &image : images) {
        // The result keeps a pointer into images, so that vector must not grow or go away before
        // the totals and the CSV are written.
        ImageResult result{&image, {}};
        if (!measure_image(image, plan, &result)) all_ok = false;
        report_image(stdout, result);
        std::fflush(stdout);
        results.push_back(result);
    }
    report_totals(stdout, results);

    // A CSV that cannot be written changes the exit status only; the table is already on stdout by
    // then.
    if (!csv.empty() && !report_csv(csv, results, &error)) {
        std::fprintf(stderr, "abic_bench: %s\n", error.c_str());
        all_ok = false;
    }
    // This has to come after the last measure_image, whose release() calls free the ABIC blocks.
    // Any block still live here was left behind by one of the round trips or timed runs.
    if (vxTrackLiveCount() != 0 || vxTrackMisuseCount() != 0) {
        std::fprintf(stderr, "abic_bench: the kernel reports %d live blocks and %d misuses\n", vxTrackLiveCount(),
                     vxTrackMisuseCount());
        vxTrackReport();
        all_ok = false;
    }
    return all_ok ? 0 : 1;
}

}  // namespace
}  // namespace bench

int main(int argc, char **argv) { return bench::run(argc, argv); }
