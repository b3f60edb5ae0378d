// Parsing --page lists and filling in the page number of an output name.
#include "program/formats/pages.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace abic_tool {
namespace {

// Turns a --page list into page numbers, and puts a page number into an output name.
// parse_page_list cuts its text at commas and has page_number check each bound against 1 to
// kMaxPage. has_page_number and page_name scan a name by the same rules and share
// conversion_length, so a name the first accepts is filled in by the second with the same reading
// of each '%'. Nothing is kept between calls.
constexpr size_t kMaxPage = 1000000000;

bool page_number(std::string_view text, size_t &page) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), page);
    // The number must fill the whole text, so "3x" and "+3" fail, as does a value too large for
    // size_t. `page` may have been written even when the result is false.
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size() && page >= 1 &&
           page <= kMaxPage;
}

// The extent of the conversion that starts at `at` (a '%'): "%d", "%3d" or
// "%03d"; 0 when it is none of them.
size_t conversion_length(const std::string &name, size_t at) {
    // At most three digits are taken: "%03d" gives 4, while "%1234d" stops at the '4', which is no
    // 'd', and gives 0.
    size_t i = at + 1;
    while (i < name.size() && i - at <= 3 && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
    return i < name.size() && name[i] == 'd' ? i - at + 1 : 0;
}

}  // namespace

bool parse_page_list(const std::string &text, std::vector<size_t> &pages, std::string &why) {
    pages.clear();
    const std::string_view all(text);
    size_t start = 0;
    // `<=` lets an empty text or a trailing comma yield one last empty item, which page_number
    // then refuses.
    while (start <= all.size()) {
        const size_t comma = std::min(all.find(',', start), all.size());
        const std::string_view item = all.substr(start, comma - start);
        const size_t dash = item.find('-');
        size_t first = 0, last = 0;
        // Only the first dash splits, so "2-5-7" fails on its second part "5-7". The comma
        // expression makes a single page a range of one.
        const bool ok = dash == std::string_view::npos
                            ? page_number(item, first) && (last = first, true)
                            : page_number(item.substr(0, dash), first) && page_number(item.substr(dash + 1), last);
        if (!ok) {
            why = "--page " + text + ": '" + std::string(item) +
                  "' is not a page or a range of pages (pages count from 1, as in 2-5,7)";
            return false;
        }
        if (last < first) {
            why = "--page " + text + ": the range " + std::string(item) + " runs backwards";
            return false;
        }
        // "5,2-6" gives 5, 2, 3, 4, 6.
        for (size_t page = first; page <= last; ++page)
            if (std::find(pages.begin(), pages.end(), page) == pages.end()) pages.push_back(page);
        start = comma + 1;
    }
    return true;
}

bool has_page_number(const std::string &name, std::string &why) {
    size_t found = 0;
    // An empty `why` with a false result means a well-formed name without a page number.
    why.clear();
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') continue;
        // Both characters are skipped, so "%%03d" is literal text and not a conversion.
        if (i + 1 < name.size() && name[i + 1] == '%') {
            ++i;
            continue;
        }
        const size_t length = conversion_length(name, i);
        if (length == 0) {
            why = name + ": a '%' in an output name starts a page number (%d, %03d) or is written %%";
            return false;
        }
        ++found;
        i += length - 1;
    }
    if (found > 1) {
        why = name + ": an output name holds one page number, and this one holds " + std::to_string(found);
        return false;
    }
    return found == 1;
}

std::string page_name(const std::string &pattern, size_t page) {
    std::string name;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            name += pattern[i];
        } else if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            name += '%';
            ++i;
        } else if (const size_t length = conversion_length(pattern, i); length != 0) {
            // "%[0][width]d": the width pads with spaces, or zeros after a 0.
            const std::string flags = pattern.substr(i + 1, length - 2);
            // conversion_length allows three digits at most, so stoul stays in range. For page 7,
            // "%03d" has flags "03" and gives "007".
            const size_t width = flags.empty() ? 0 : std::stoul(flags);
            const std::string digits = std::to_string(page);
            if (digits.size() < width)
                name.append(width - digits.size(), !flags.empty() && flags[0] == '0' ? '0' : ' ');
            name += digits;
            i += length - 1;
        } else {
            name += pattern[i];
        }
    }
    return name;
}

}  // namespace abic_tool
