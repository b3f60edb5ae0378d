// SHA-256 of the files a command writes, taken from each file's own bytes, and the checksum file that lists them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace abic_tool {

// A file written, and the SHA-256 of its bytes (64 lower-case hex digits).
struct FileChecksum {
    std::string path;  // as the command named it, relative to the working folder or absolute
    std::string sha256;
};

// The files one job wrote, in the order written. Each job (a command, a
// batch row) has its own list, so that no lock is needed.
using ChecksumList = std::vector<FileChecksum>;

// The SHA-256 of the whole file open at `fd`, read from its start with
// pread (the file's offset is left as it is); false with the reason in `why`.
[[nodiscard]] bool sha256_of_file(int fd, std::string &hex, std::string &why);

// The SHA-256 of `size` bytes at `data` (64 lower-case hex digits).
[[nodiscard]] std::string sha256_of_bytes(const void *data, size_t size);

// A checksum line's path as sha256sum -c reads it: '\' stands for "\\", a
// line feed for "\n" and a carriage return for "\r", and a line whose path
// holds any of them starts with a '\'. Sets `escaped` when it does.
[[nodiscard]] std::string checksum_path(const std::string &path, bool &escaped);

// `path` relative to `folder` (absolute, its links resolved), as a listing kept
// in that folder names it; an absolute path where none can be made.
[[nodiscard]] std::string relative_to_folder(const std::string &path, const std::filesystem::path &folder);
// The folder of the file `file`, absolute, its links resolved.
[[nodiscard]] std::filesystem::path folder_of(const std::string &file);

// Writes `files` in order as the checksum file `file`, atomically, in the
// layout of a BagIt payload manifest and of sha256sum: "HASH  PATH", the
// paths relative to the checksum file's folder. False with `why`.
[[nodiscard]] bool write_checksums(const std::string &file, const ChecksumList &files, std::string &why);

}  // namespace abic_tool
