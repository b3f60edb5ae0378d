// Reading a batch manifest with libcsv: BOM, comment lines and the line where each row starts.
#include "program/commands/manifest.h"

#include <csv.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

namespace abic_tool {
namespace {

// Turns the text of a manifest into a lower-case header and rows that know their starting line.
// The whole input is read into memory and fed to libcsv line by line; its callbacks gather fields
// into a Collector and close them into records. After each line the number of records shows
// whether one ended, which tells a new row from the continuation of a quoted field. The first
// record becomes the header and the rest become rows, whose field count is not compared with it.
struct Collector {
    std::vector<std::string> fields;
    std::vector<std::vector<std::string>> records;
};

void on_field(void *data, size_t length, void *user) {
    auto *collector = static_cast<Collector *>(user);
    // The length bounds the field; libcsv does not promise a terminating null here.
    collector->fields.emplace_back(static_cast<const char *>(data), length);
}

void on_record(int, void *user) {
    auto *collector = static_cast<Collector *>(user);
    collector->records.push_back(std::move(collector->fields));
    // A moved-from vector has no specified content, so it is emptied before the next record's
    // fields are added.
    collector->fields.clear();
}

struct ParserFree {
    void operator()(csv_parser *parser) const {
        // csv_free releases only the buffer inside the parser; the struct itself came from new.
        csv_free(parser);
        delete parser;
    }
};

bool is_blank(std::string_view line) {
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

}  // namespace

bool read_manifest_file(const std::string &path, Manifest &manifest, std::string &why) {
    manifest.name = path == "-" ? "standard input" : path;
    std::string text;
    if (path == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::error_code error;
        // Checked first because a folder may well open as a stream and fail only on reading, with
        // a less helpful message.
        if (std::filesystem::is_directory(path, error)) {
            why = path + ": is a folder; a manifest is a CSV file that lists the files to convert";
            return false;
        }
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            why = path + ": cannot open the manifest: " + std::strerror(errno);
            return false;
        }
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (file.bad()) {
            why = path + ": cannot read the manifest";
            return false;
        }
    }
    // Left in, the mark would become part of the first column's name, and a lookup of "path" would
    // miss it.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

    std::unique_ptr<csv_parser, ParserFree> parser(new csv_parser);
    // Strict: a stray quote or an unclosed one is an error, not a guess.
    if (csv_init(parser.get(), CSV_STRICT | CSV_STRICT_FINI) != 0) {
        why = manifest.name + ": out of memory";
        return false;
    }
    Collector collector;
    // Fed a line at a time: a record ends only at a line break, so a line
    // that ends no record continues a quoted field.
    bool at_record_start = true;
    size_t line_number = 0, record_line = 0;
    std::vector<size_t> record_lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line(text.data() + at, next - at);
        at = next;
        ++line_number;
        // Skipped only between records: inside an open quoted field a blank line or one that
        // starts with '#' is data. The line is never empty here, so line[0] exists.
        if (at_record_start && (is_blank(line) || line[0] == '#')) continue;
        if (at_record_start) record_line = line_number;
        const size_t before = collector.records.size();
        if (csv_parse(parser.get(), line.data(), line.size(), on_field, on_record, &collector) != line.size()) {
            why = manifest.name + ":" + std::to_string(line_number) + ": not valid CSV (" +
                  csv_strerror(csv_error(parser.get())) + ")";
            return false;
        }
        for (size_t i = before; i < collector.records.size(); ++i) record_lines.push_back(record_line);
        at_record_start = collector.records.size() > before;
    }
    // A last line without a line break ends its record only in csv_fini, so the records are
    // counted once more. record_lines thus keeps one entry for each record.
    const size_t before = collector.records.size();
    if (csv_fini(parser.get(), on_field, on_record, &collector) != 0) {
        why = manifest.name + ":" + std::to_string(record_line) + ": a quoted field is not closed";
        return false;
    }
    for (size_t i = before; i < collector.records.size(); ++i) record_lines.push_back(record_line);

    if (collector.records.empty()) {
        why = manifest.name + ": the manifest is empty (no header line)";
        return false;
    }
    for (std::string name : collector.records[0]) {
        for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        manifest.header.push_back(std::move(name));
    }
    // Starts at 1 to pass over the header; record_lines has the same indices as the records.
    for (size_t i = 1; i < collector.records.size(); ++i)
        manifest.rows.push_back(ManifestRow{record_lines[i], std::move(collector.records[i])});
    return true;
}

int manifest_column(const Manifest &manifest, const std::string &name) {
    // Compares exactly, so `name` must be lower case like the header. Of two columns with the same
    // name the first is found.
    for (size_t i = 0; i < manifest.header.size(); ++i)
        if (manifest.header[i] == name) return static_cast<int>(i);
    return -1;
}

}  // namespace abic_tool
