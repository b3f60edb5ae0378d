// Temporary files: unnamed where the file system allows it, else named after their target and locked while they live.
#pragma once

#include <string>
#include <string_view>

namespace abic_tool {

// A temporary file in a folder: unnamed (O_TMPFILE) where the file system
// allows it, else DIR/.BASE.abic-XXXXXX, locked while it lives and removed
// when the guard goes unless it was moved into place.
class TempFile {
  public:
    TempFile() = default;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile() { remove(); }

    // Creates the file; false with the reason in `why`.
    [[nodiscard]] bool create(const std::string &dir, const std::string &base, std::string &why);
    // Gives an unnamed file a temporary name in its folder (a named one
    // keeps its own); false with errno set.
    [[nodiscard]] bool name_it();
    // Links an unnamed file under `name`, which must not exist yet (EEXIST
    // when it does); false with errno set. The file is then no longer
    // this guard's to remove.
    [[nodiscard]] bool link_as(const std::string &name);
    // Removes the file (if it has a name) and closes it.
    void remove();
    // The file is no longer this guard's to remove (it was renamed).
    void forget();

    // A path that opens this very file: its name, or /proc/self/fd/N.
    [[nodiscard]] const std::string &path() const { return path_; }
    [[nodiscard]] int fd() const { return fd_; }
    // Its name in its folder, once it has one.
    [[nodiscard]] const std::string &name() const { return named_; }

  private:
    std::string path_;   // what opens it
    std::string named_;  // its name in the folder, once it has one
    std::string dir_, base_;
    int fd_ = -1;
    int slot_ = -1;  // its place in the removal registry (live_files.h)
};

// Whether a file name is of the pattern of named temporary files, ".BASE.abic-XXXXXX".
[[nodiscard]] bool is_temp_name(std::string_view name);

// The folder for temporary files that belong nowhere else: $TMPDIR or /tmp.
[[nodiscard]] std::string scratch_dir();

// Copies standard input into a fresh temporary file (the module and the
// image readers want a file they can seek in).
[[nodiscard]] bool spool_stdin(TempFile &file, std::string &why);

}  // namespace abic_tool
