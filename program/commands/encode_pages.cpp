// The encode command over a document: pages counted and picked, output names numbered, each page encoded.
#include "program/commands/encode_pages.h"

#include <algorithm>

#include "program/commands/convert.h"
#include "program/documents/document.h"
#include "program/files/temp_file.h"
#include "program/formats/pages.h"

namespace abic_tool {

// Checks the page list and the output name before the first page is encoded, so a usage error
// found there writes nothing. Then each page is read, given a depth and handed to encode_file as
// an image in memory. One page's failure does not stop the rest, so `written` can hold files even
// when the status returned is a failure.
int encode_pages(const VxModule &module, const std::string &input, const std::string &output, const JobOptions &options,
                 const std::string &page_list, OutputNaming naming, std::vector<WrittenFile> &written,
                 std::string &error) {
    const std::string in_name = display_name(input, true);
    std::string why;
    std::vector<size_t> wanted;
    if (!page_list.empty() && !parse_page_list(page_list, wanted, why)) {
        error = why;
        return kExitUsage;
    }
    // Declared outside the branch because `pages` reads from the spooled file until the last page
    // is done.
    TempFile spooled;
    std::string source = input;
    if (input == "-") {
        if (!spool_stdin(spooled, why)) {
            error = in_name + ": " + why;
            return kExitFailed;
        }
        source = spooled.path();
    }
    PageSource pages;
    if (options.dpi.x > 0) pages.render_at(options.dpi);
    if (!pages.open(source, options.max_pixels, why)) {
        error = in_name + ": " + why;
        return kExitFailed;
    }
    const size_t count = pages.pages();
    const std::string count_words = count == 1 ? "1 page" : std::to_string(count) + " pages";
    for (const size_t page : wanted) {
        if (page > count) {
            error = in_name + ": --page " + page_list + ": there is no page " + std::to_string(page) +
                    ", the file holds " + count_words;
            return kExitUsage;
        }
    }
    // An empty list means every page, and can be filled in only now that the count is known.
    if (wanted.empty())
        for (size_t page = 1; page <= count; ++page) wanted.push_back(page);

    std::string pattern_why;
    // With FromInput a page number in the name is not looked for, so pattern_why stays empty and
    // the message below leaves it out.
    const bool numbered = output != "-" && naming != OutputNaming::FromInput && has_page_number(output, pattern_why);
    if (wanted.size() > 1 && !numbered) {
        // Indexed by the value of `naming`, so the order of these texts must follow the order of
        // OutputNaming.
        static constexpr const char *kHow[] = {
            "Put a page number in the output name to write every page (as in fax-%03d.abic, counting from 1), "
            "or pick one with --page N",
            "Put a page number in the row's output column to write every page (as in fax-%03d.abic, counting "
            "from 1)",
            "Give the row an output column with a page number to write every page (as in fax-%03d.abic, counting "
            "from 1)",
        };
        error = in_name + ": holds " + count_words +
                (wanted.size() < count ? " and --page picks " + std::to_string(wanted.size()) + " of them" : "") +
                ", and " + display_name(output, false) + " names one file. " +
                (pattern_why.empty() ? "" : pattern_why + ". ") + kHow[static_cast<int>(naming)];
        return kExitUsage;
    }

    int status = kExitOk;
    size_t failed = 0;
    for (const size_t page : wanted) {
        const std::string name = count > 1 ? in_name + " page " + std::to_string(page) : input;
        // The number is the page's place in the document, not in the selection: page 7 picked with
        // fax-%03d.abic goes to fax-007.abic.
        const std::string target = numbered ? page_name(output, page) : output;
        Raster image;
        Resolution dpi;
        LossySteps lossy;
        PageOrigin origin;
        std::string page_error;
        int page_status = kExitFailed;
        // Pages count from 1 in names and messages, but from 0 in PageSource.
        if (!pages.read(page - 1, image, dpi, lossy, why, &origin)) {
            page_error = name + ": " + why;
        } else {
            // A rendered page is a document's page: bilevel, unless --depth 4 keeps its 16 levels.
            const int32_t depth = options.depth != 0 ? options.depth : origin.rendered ? 1 : image.depth;
            // Its 256 grays thresholded at half are its 16 levels thresholded at half: nothing else is lost.
            if (origin.rendered && depth == 1) lossy.quantised = false;
            // Filled in before the encoding, because encode_file moves the image out through
            // page_image.
            const WrittenFile row{target, image.width, image.height, depth, dpi};
            if (options.verbosity == Verbosity::Verbose && !origin.how.empty()) report(name + ": " + origin.how);
            // A fresh copy for each page, as page_image points to an image that lives only for
            // this turn of the loop. With it set, encode_file opens no input and uses `name` for
            // its messages.
            JobOptions page_options = options;
            page_options.depth = depth;
            page_options.page_image = &image;
            page_options.page_lossy = lossy;
            page_status = encode_file(module, name, target, page_options, page_error);
            if (page_status == kExitOk) written.push_back(row);
        }
        if (page_status == kExitOk) continue;
        // Keeps the highest status of all the pages, so a later success or lesser failure cannot
        // hide it.
        status = std::max(status, page_status);
        ++failed;
        // A single page's own message becomes the error. With several, each message is reported at
        // once and the error is only the tally, as in '2 of 5 pages were not written'.
        if (wanted.size() == 1) {
            error = page_error;
            return status;
        }
        report(page_error);
    }
    if (failed > 0)
        error = in_name + ": " + std::to_string(failed) + " of " + std::to_string(wanted.size()) +
                " pages were not written";
    return status;
}

}  // namespace abic_tool
