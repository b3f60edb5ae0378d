// Page selections (--page 2-5,7) and output names that carry a printf-style page number.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace abic_tool {

// Parses a list of pages and ranges, "3", "2-5,7", counting from 1, into
// the pages in the order given (a page named twice is kept once); false with
// the reason in `why` on a malformed list or a range that runs backwards.
[[nodiscard]] bool parse_page_list(const std::string &text, std::vector<size_t> &pages, std::string &why);

// True when `name` holds one printf-style page number (%d, %3d, %03d);
// `why` is filled when it holds a '%' that is no such number, or two of
// them ("%%" stands for a '%').
[[nodiscard]] bool has_page_number(const std::string &name, std::string &why);

// `pattern` with its page number set to `page`, and "%%" made '%'.
[[nodiscard]] std::string page_name(const std::string &pattern, size_t page);

}  // namespace abic_tool
