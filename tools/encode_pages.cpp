// The encode command over a document: pages counted and picked, output names numbered, each page encoded.
#include "encode_pages.h"

#include <algorithm>

#include "atomic_file.h"
#include "document.h"
#include "pages.h"

namespace abic_tool {

// Checks go from cheap to costly: the page list, then the input, then the page numbers against the
// count, then the output name. No page is encoded until all of them pass.
int encode_pages(const VxModule &module, const std::string &input, const std::string &output,
                 const JobOptions &options, const std::string &pageList, std::vector<WrittenFile> &written,
                 std::string &error) {
    const std::string inName = display_name(input, true);
    std::string why;
    std::vector<size_t> wanted;
    if (!pageList.empty() && !parse_page_list(pageList, wanted, why)) {
        error = why;
        return kExitUsage;
    }
    // Declared outside the branch and before pages, so the spooled copy of standard input outlives
    // the PageSource that reads it.
    TempFile spooled;
    std::string source = input;
    if (input == "-") {
        if (!spool_stdin(spooled, why)) {
            error = inName + ": " + why;
            return kExitFailed;
        }
        source = spooled.path();
    }
    PageSource pages;
    if (!pages.open(source, options.maxPixels, why)) {
        error = inName + ": " + why;
        return kExitFailed;
    }
    const size_t count = pages.pages();
    const std::string countWords = count == 1 ? "1 page" : std::to_string(count) + " pages";
    // Numbers in wanted count from 1, so a page equal to count is the last valid one. This can be
    // tested only now that the file has been opened and counted.
    for (const size_t page : wanted) {
        if (page > count) {
            error = inName + ": --page " + pageList + ": there is no page " + std::to_string(page) + ", the file holds " +
                    countWords;
            return kExitUsage;
        }
    }
    if (wanted.empty())
        for (size_t page = 1; page <= count; ++page) wanted.push_back(page);

    std::string patternWhy;
    // Standard output never counts as numbered, so it can take one page only.
    const bool numbered = output != "-" && has_page_number(output, patternWhy);
    // One picked page may go to a plain name even if the input holds many. Several pages with one
    // name would overwrite each other.
    if (wanted.size() > 1 && !numbered) {
        error = inName + ": holds " + countWords + (wanted.size() < count ? " and --page picks " + std::to_string(wanted.size()) + " of them" : "") +
                ", and " + display_name(output, false) + " names one file. " +
                (patternWhy.empty() ? "" : patternWhy + ". ") +
                "Put a page number in the output name to write every page (as in fax-%03d.abic, counting from 1), "
                "or pick one with --page N";
        return kExitUsage;
    }

    int status = kExitOk;
    size_t failed = 0;
    for (const size_t page : wanted) {
        const std::string name = count > 1 ? inName + " page " + std::to_string(page) : input;
        // The number is the page's place in the input, not in the selection: picking pages 3 and 5
        // with fax-%03d.abic gives fax-003.abic and fax-005.abic.
        const std::string target = numbered ? page_name(output, page) : output;
        Raster image;
        Resolution dpi;
        LossySteps lossy;
        std::string pageError;
        int pageStatus = kExitFailed;
        if (!pages.read(page - 1, image, dpi, lossy, why)) {
            pageError = name + ": " + why;
        } else {
            // A depth option of 0 means the image keeps its own depth. The row is added to written
            // only once encode_file succeeds.
            const WrittenFile row{target, image.width, image.height, options.depth != 0 ? options.depth : image.depth,
                                  dpi};
            JobOptions pageOptions = options;
            // The options are copied for each page because this pointer refers to the loop's own
            // image and is valid only until the end of the pass.
            pageOptions.pageImage = &image;
            pageOptions.pageLossy = lossy;
            pageStatus = encode_file(module, name, target, pageOptions, pageError);
            if (pageStatus == kExitOk) written.push_back(row);
        }
        if (pageStatus == kExitOk) continue;
        // The highest status of the failing pages is returned; pages that succeed later do not
        // lower it.
        status = std::max(status, pageStatus);
        ++failed;
        // With a single page its own message is returned to the caller. With several, each message
        // is reported at once and error carries only the summary.
        if (wanted.size() == 1) {
            error = pageError;
            return status;
        }
        report(pageError);
    }
    if (failed > 0)
        error = inName + ": " + std::to_string(failed) + " of " + std::to_string(wanted.size()) +
                " pages were not written";
    return status;
}

}  // namespace abic_tool
