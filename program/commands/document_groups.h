// A manifest's rows as a set of documents: its 'document' column names each row's document, which
// --into 'out/%{document}.pdf' makes a file of, and its optional 'page' column orders the pages in it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "program/commands/shard.h"

namespace abic_tool {

// The placeholder that --into fills with each row's document.
inline constexpr const char *kDocumentPlaceholder = "%{document}";

// Whether --into names one document for each group of rows.
[[nodiscard]] bool names_documents(const std::string &into);

// A row as grouping sees it.
struct GroupRow {
    size_t line = 0;
    std::string document;  // the 'document' field
    std::string page;      // the 'page' field ("" when there is no such column)
    std::string problem;   // the row cannot be put in a document at all (a field too many or missing): why
};

// One document of the set.
struct DocumentGroup {
    std::string name;          // as the manifest gives it
    std::string path;          // the template filled in (empty: refused before it could be)
    std::vector<size_t> rows;  // its rows (indices in the manifest's order), in page order
    std::string problem;       // why it is refused before any page is read (empty: none)
    bool per_row = false;      // the problem is the document's name: each of its rows is told
};

struct GroupPlan {
    std::vector<DocumentGroup> documents;  // this shard's, in the order their first rows come
    struct Refused {
        size_t row;
        std::string why;
    };
    std::vector<Refused> refused;  // this shard's rows that are in no document
    size_t skipped = 0;            // documents left because they exist (--skip-existing)
};

// Why a document name cannot name a file below the output folder (empty:
// it can): an absolute path, a '..' part, a name ending in '/', or a
// control character (NUL, line breaks, ...) would take a file elsewhere or
// one that tools cannot list.
[[nodiscard]] std::string document_name_problem(const std::string &name);

// A document name as messages quote it: in single quotes, control
// characters written as \n, \r, \0 or \xHH.
[[nodiscard]] std::string quoted_document_name(const std::string &name);

// `into` with every placeholder filled with `name`.
[[nodiscard]] std::string document_path(const std::string &into, const std::string &name);

// Why `into` cannot name documents (empty: it can): an unknown %{...} placeholder.
[[nodiscard]] std::string document_template_problem(const std::string &into);

// The documents of `rows` and the rows in none: pages by the 'page' field
// (whole numbers, each once in a document) when `by_page`, else in manifest
// order; documents whose names would leave the output folder, or that
// share one file with another, refused. The documents are sharded as
// `shard` says, a document never split between shards, and rows in no
// document by their place in the manifest.
[[nodiscard]] GroupPlan plan_documents(const std::vector<GroupRow> &rows, const std::string &into, bool by_page,
                                       const Shard &shard, bool skip_existing);

}  // namespace abic_tool
