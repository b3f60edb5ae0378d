// Writing the manifest of encoded files as CSV, its paths relative to the manifest, through an atomic output.
#include "program/commands/manifest_writer.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "program/files/atomic_output.h"
#include "program/files/checksums.h"

namespace abic_tool {
namespace {

namespace fs = std::filesystem;

// Writes the list of encoded files in the CSV form that read_manifest_file takes back, and holds
// the two helpers for that form: quoting a field and reading a resolution. write_manifest first
// looks over all rows to see which optional columns are needed, builds the whole text in memory,
// and then writes it through an AtomicOutput that is committed last.
std::string number_text(double value) {
    char text[32];
    // Six significant digits: 200 becomes "200" and 1000000 becomes "1e+06", which
    // parse_resolution still reads, as from_chars takes exponents.
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// A resolution as the dpi column holds it: "200", or "204x196".
std::string resolution_text(const Resolution &dpi) {
    // No known resolution gives an empty field, not a zero.
    if (dpi.x <= 0 || dpi.y <= 0) return "";
    std::string text = number_text(dpi.x);
    if (dpi.x != dpi.y) {
        text += 'x';
        text += number_text(dpi.y);
    }
    return text;
}

}  // namespace

std::string manifest_field(const std::string &text) {
    // Besides commas, quotes and line breaks, a leading '#' needs quotes, or the reader would skip
    // the row as a comment, and so do outer blanks, which libcsv strips from unquoted fields.
    // Inner quotes are doubled: a"b is written as "a""b".
    const bool plain = text.find_first_of(",\"\r\n") == std::string::npos &&
                       (text.empty() || (text.front() != '#' && text.front() != ' ' && text.back() != ' ' &&
                                         text.front() != '\t' && text.back() != '\t'));
    if (plain) return text;
    std::string quoted(1, '"');
    for (const char c : text) {
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

// Accepts any value above 0 up to 1000000, one number for both directions or two around an 'x'. On
// false `dpi.x` may already be changed.
bool parse_resolution(const std::string &text, Resolution &dpi) {
    auto number = [](std::string_view part, double &value) {
        const auto result = std::from_chars(part.data(), part.data() + part.size(), value);
        return result.ec == std::errc() && result.ptr == part.data() + part.size() && value > 0 && value <= 1e6;
    };
    const std::string_view all(text);
    const size_t cross = all.find('x');
    if (cross == std::string_view::npos) return number(all, dpi.x) && number(all, dpi.y);
    return number(all.substr(0, cross), dpi.x) && number(all.substr(cross + 1), dpi.y);
}

bool write_manifest(const std::string &manifest, const std::vector<WrittenFile> &rows, std::string &why,
                    const std::vector<std::string> *ambiguous, ChecksumList *checksums) {
    const fs::path folder = folder_of(manifest);
    bool with_dpi = false;
    bool with_ambiguous = false;
    // One row with a resolution is enough to add the column; rows without one then get an empty
    // field, so every row has as many fields as the header.
    for (const WrittenFile &row : rows) with_dpi = with_dpi || (row.dpi.x > 0 && row.dpi.y > 0);
    if (ambiguous != nullptr)
        for (const std::string &field : *ambiguous) with_ambiguous = with_ambiguous || !field.empty();
    std::string text =
        std::string("path,width,height,depth") + (with_dpi ? ",dpi" : "") + (with_ambiguous ? ",ambiguous" : "") + "\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        const WrittenFile &row = rows[i];
        text += manifest_field(relative_to_folder(row.path, folder));
        for (const std::string &field :
             {std::to_string(row.width), std::to_string(row.height), std::to_string(row.depth)}) {
            text += ',';
            text += field;
        }
        if (with_dpi) {
            text += ',';
            text += resolution_text(row.dpi);
        }
        if (with_ambiguous) {
            text += ',';
            // `ambiguous` runs parallel to `rows` by index and may be shorter. It is not null
            // here, since with_ambiguous is set only after that was checked.
            text += i < ambiguous->size() ? (*ambiguous)[i] : std::string();
        }
        text += '\n';
    }
    AtomicOutput out;
    if (!out.open(manifest, why)) return false;
    out.checksums_into(checksums);
    // write may take only part of the text, so it goes on from `done`; a call interrupted by a
    // signal is repeated.
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(out.fd(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = std::string("cannot write the manifest: ") + std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return out.commit(why);
}

}  // namespace abic_tool
