// Grouping a manifest's rows into documents: names checked, pages ordered, files shared found, documents sharded.
#include "program/commands/document_groups.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <unordered_map>

namespace abic_tool {
namespace {

namespace fs = std::filesystem;

}  // namespace

// The loop works on unsigned bytes: in a signed char, a UTF-8 byte of 0x80 or more would be
// negative and pass for a control character. As it is, such bytes are copied unchanged.
std::string quoted_document_name(const std::string &name) {
    std::string out = "'";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\0') out += "\\0";
        else if (byte < 0x20 || byte == 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            // High half first, then low: byte 0x1b gives '1' and 'b', so the name shows \x1b.
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out + "'";
}

bool names_documents(const std::string &into) { return into.find(kDocumentPlaceholder) != std::string::npos; }

// The empty name must be refused first, since front() and back() below need at least one
// character.
std::string document_name_problem(const std::string &name) {
    if (name.empty()) return "an empty document name";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return "the document name " + quoted_document_name(name) +
                   " holds a control character (a NUL or a line break)";
    }
    if (name.front() == '/') return "the document name " + quoted_document_name(name) + " is an absolute path";
    if (name.back() == '/') return "the document name " + quoted_document_name(name) + " ends in '/', as a folder does";
    size_t at = 0;
    // Compares whole parts between slashes, so 'a/../b' is refused at its second part while 'a..b'
    // passes. The last part ends at name.size(), which puts `at` one past it and ends the loop
    // before compare() could throw.
    while (at <= name.size()) {
        const size_t end = std::min(name.find('/', at), name.size());
        if (name.compare(at, end - at, "..") == 0)
            return "the document name " + quoted_document_name(name) +
                   " has a '..' part, which would leave the output folder";
        at = end + 1;
    }
    return {};
}

// The search moves along `into` and not along the result, so a name that itself holds the
// placeholder is copied as it is and not filled again. The name is not checked here:
// plan_documents calls this only once document_name_problem has found nothing.
std::string document_path(const std::string &into, const std::string &name) {
    std::string out;
    const std::string placeholder(kDocumentPlaceholder);
    size_t at = 0;
    for (;;) {
        const size_t found = into.find(placeholder, at);
        if (found == std::string::npos) break;
        out.append(into, at, found - at);
        out += name;
        at = found + placeholder.size();
    }
    out.append(into, at, std::string::npos);
    return out;
}

// Looks at each "%{" in turn and stops at the first that does not begin the known placeholder. For
// 'out/%{doc}.pdf' the message quotes %{doc}; without a closing brace it quotes the rest of the
// text. A template with no placeholder passes here, and names_documents tells that case apart.
std::string document_template_problem(const std::string &into) {
    for (size_t at = into.find("%{"); at != std::string::npos; at = into.find("%{", at + 1)) {
        if (into.compare(at, std::char_traits<char>::length(kDocumentPlaceholder), kDocumentPlaceholder) != 0) {
            const size_t end = into.find('}', at);
            return "--into " + into + ": " +
                   (end == std::string::npos ? into.substr(at) : into.substr(at, end - at + 1)) +
                   " is no placeholder abic fills (" + kDocumentPlaceholder + " is the one)";
        }
    }
    return {};
}

// Groups all rows and finds clashing files before it picks the shard's share, so every shard
// numbers the documents alike and sees a clash with a document of another shard.
GroupPlan plan_documents(const std::vector<GroupRow> &rows, const std::string &into, bool by_page, const Shard &shard,
                         bool skip_existing) {
    GroupPlan plan;
    std::vector<DocumentGroup> all;
    {
        // Holds indices, not pointers, because `all` may move its elements as it grows.
        std::unordered_map<std::string, size_t> index_of;  // a document name, and its index in `all`
        for (size_t i = 0; i < rows.size(); ++i) {
            const GroupRow &row = rows[i];
            std::string why = row.problem;
            if (why.empty() && row.document.empty())
                why = "the row names no document (its 'document' field is empty), so it is in none";
            if (!why.empty()) {
                // shard.index counts from 1 and i from 0: shard 2 of 3 takes rows 1, 4, 7 and so
                // on. shard.count must not be 0.
                if (i % shard.count == shard.index - 1) plan.refused.push_back({i, why});
                continue;
            }
            // all.size() is the index a new group is about to get, so a fresh entry must be
            // followed by exactly one push_back.
            const auto [place, fresh] = index_of.try_emplace(row.document, all.size());
            if (fresh) {
                DocumentGroup group;
                group.name = row.document;
                group.problem = document_name_problem(row.document);
                group.per_row = !group.problem.empty();
                // A refused name leaves the path empty, which keeps it out of the clash search
                // below.
                if (group.problem.empty()) group.path = document_path(into, row.document);
                all.push_back(std::move(group));
            }
            all[place->second].rows.push_back(i);
        }
    }
    // Two names that give one file (as 'a' and './a' do) fail both, each naming the other.
    {
        std::unordered_map<std::string, size_t> owner;  // a file, and the first document to name it
        for (size_t d = 0; d < all.size(); ++d) {
            if (all[d].path.empty()) continue;
            // Normalised as text only, without asking the file system: 'out/./a.pdf' becomes
            // 'out/a.pdf', but links are not followed.
            const std::string file = fs::path(all[d].path).lexically_normal().string();
            const auto [place, fresh] = owner.try_emplace(file, d);
            if (fresh) continue;
            DocumentGroup &first = all[place->second];
            auto clash = [&file](const DocumentGroup &other, const std::vector<GroupRow> &in) {
                // rows.front() exists, as a group gets a row when it is made, and is still the
                // earliest line, as pages are sorted only later.
                return "the document " + quoted_document_name(other.name) + " (line " +
                       std::to_string(in[other.rows.front()].line) + ") names the file " + file +
                       " too; neither is written";
            };
            all[d].problem = clash(first, rows);
            // With three names for one file, the first document keeps the clash with the second,
            // and the third names the first.
            if (first.problem.empty()) first.problem = clash(all[d], rows);
        }
    }
    for (size_t d = 0; d < all.size(); ++d) {
        // Counts refused and existing documents too, so a document's shard does not change as
        // output files appear.
        if (d % shard.count != shard.index - 1) continue;
        DocumentGroup &group = all[d];
        if (by_page && group.problem.empty()) {
            std::vector<std::pair<int64_t, size_t>> order;  // a page number, and its row
            order.reserve(group.rows.size());
            for (const size_t row : group.rows) {
                const std::string &text = rows[row].page;
                int64_t page = 0;
                const auto result = std::from_chars(text.data(), text.data() + text.size(), page);
                // The whole field must be a number that fits 64 bits: '3a', ' 3' and '+3' are
                // refused, while '-1' is taken and '007' is page 7.
                if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
                    group.problem = "line " + std::to_string(rows[row].line) + " has a page of " +
                                    quoted_document_name(text) + ", not a whole number";
                    break;
                }
                order.emplace_back(page, row);
            }
            if (group.problem.empty()) {
                std::stable_sort(order.begin(), order.end(),
                                 [](const auto &a, const auto &b) { return a.first < b.first; });
                // After sorting, equal pages are neighbours, and the stable sort keeps their lines
                // in manifest order for the message. Gaps are allowed: pages 2, 5 and 10 are a
                // valid document.
                for (size_t k = 1; k < order.size(); ++k) {
                    if (order[k].first == order[k - 1].first) {
                        group.problem = "lines " + std::to_string(rows[order[k - 1].second].line) + " and " +
                                        std::to_string(rows[order[k].second].line) + " are both page " +
                                        std::to_string(order[k].first);
                        break;
                    }
                }
                for (size_t k = 0; k < order.size(); ++k) group.rows[k] = order[k].second;
            }
        }
        std::error_code error;
        // A refused document is not skipped even if its file exists, so its problem is still told.
        // If the lookup itself fails, exists() returns false and the document stays in the plan.
        if (skip_existing && group.problem.empty() && fs::exists(group.path, error)) {
            ++plan.skipped;
            continue;
        }
        plan.documents.push_back(std::move(group));
    }
    return plan;
}

}  // namespace abic_tool
