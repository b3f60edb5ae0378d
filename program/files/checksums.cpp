// SHA-256 through nettle, read back from the file that takes the name, and checksum files in BagIt's manifest layout.
#include "program/files/checksums.h"

#include <nettle/sha2.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "program/files/atomic_output.h"
#include "program/files/system_calls.h"

namespace abic_tool {

namespace fs = std::filesystem;

namespace {

// The digest of what `context` took, as 64 lower-case hex digits.
std::string digest_hex(sha256_ctx &context) {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, SHA256_DIGEST_SIZE, digest);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t byte : digest) {
        // The high four bits go first, so a byte of 0xA7 gives "a7", and leading zeros are kept
        // (0x05 gives "05").
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

}  // namespace

bool sha256_of_file(int fd, std::string &hex, std::string &why) {
    sha256_ctx context;
    sha256_init(&context);
    std::vector<uint8_t> buffer(1 << 17);
    // Each pass asks for up to 128 KiB at `at`, which moves on by what was really read, so a short
    // read leaves no gap. An empty file ends at once and gets the digest of no bytes.
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n == 0) break;
        if (n < 0) {
            // Interrupted before reading anything: `at` has not moved, so the same range is read
            // again.
            if (errno == EINTR) continue;
            why = errno_text("cannot read back the output for its checksum");
            return false;
        }
        sha256_update(&context, static_cast<size_t>(n), buffer.data());
        at += n;
    }
    hex = digest_hex(context);
    return true;
}

std::string sha256_of_bytes(const void *data, size_t size) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, size, static_cast<const uint8_t *>(data));
    return digest_hex(context);
}

std::string checksum_path(const std::string &path, bool &escaped) {
    std::string text;
    escaped = false;
    for (const char c : path) {
        switch (c) {
            case '\\': text += "\\\\"; break;
            case '\n': text += "\\n"; break;
            case '\r': text += "\\r"; break;
            // This continues the for loop and so skips the line that sets `escaped`, which the
            // three cases above reach through break.
            default: text += c; continue;
        }
        escaped = true;
    }
    return text;
}

std::string relative_to_folder(const std::string &path, const fs::path &folder) {
    std::error_code error;
    // The last part's links are resolved too, so a linked path is listed under the file it leads
    // to. The path need not exist in full.
    const fs::path target = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error) return path;
    // Works on the text of both paths, hence the need for a resolved `folder`: /w/out/a.tif seen
    // from /w/sums gives ../out/a.tif.
    const fs::path relative = target.lexically_relative(folder);
    return relative.empty() ? target.string() : relative.string();
}

fs::path folder_of(const std::string &file) {
    std::error_code error;
    // The parent is taken before links are resolved, so a checksum file that is itself a link
    // counts as lying in the link's folder.
    return fs::weakly_canonical(fs::absolute(fs::path(file), error).parent_path(), error).lexically_normal();
}

bool write_checksums(const std::string &file, const ChecksumList &files, std::string &why) {
    const fs::path folder = folder_of(file);
    std::string text;
    for (const FileChecksum &entry : files) {
        bool escaped = false;
        // Made relative first, then escaped: the lookup on disk needs the real name. The flag must
        // be known before the hash is appended, as the marker opens the line.
        const std::string path = checksum_path(relative_to_folder(entry.path, folder), escaped);
        if (escaped) text += '\\';
        text += entry.sha256;
        text += "  ";
        text += path;
        text += '\n';
    }
    AtomicOutput out;
    // No batch is passed, so commit() below puts the file in place before it returns. On an early
    // return the guard removes the temporary file, and an existing checksum file stays as it was.
    if (!out.open(file, why)) return false;
    if (!write_all(out.fd(), text.data(), text.size())) {
        why = errno_text("cannot write the checksums");
        return false;
    }
    return out.commit(why);
}

}  // namespace abic_tool
