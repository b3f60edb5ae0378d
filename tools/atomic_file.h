// Output written atomically (temporary file, fsync, rename) and temporary files removed on any exit.
#pragma once

#include <string>

namespace abic_tool {

// Installs the SIGINT/SIGTERM/SIGHUP/SIGPIPE handlers and the exit hook that remove live
// temporary files, and notes the umask. Call once, before any thread starts.
void temp_files_install_cleanup();

// A temporary file, created with mkstemp and removed when the guard goes
// unless it was renamed into place.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile() { remove(); }

    // Creates DIR/.BASE.XXXXXX; false with the reason in `why`.
    [[nodiscard]] bool create(const std::string &dir, const std::string &base, std::string &why);
    // Removes the file (if any) and closes it.
    void remove();
    // The file is no longer this guard's to remove (it was renamed).
    void forget();

    [[nodiscard]] const std::string &path() const { return path_; }
    [[nodiscard]] int fd() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
    int slot_ = -1;  // its place in the removal registry
};

// The folder for temporary files that belong nowhere else: $TMPDIR or /tmp.
[[nodiscard]] std::string scratch_dir();

// Copies standard input into a fresh temporary file (the module and the
// image readers want a file they can seek in).
[[nodiscard]] bool spool_stdin(TempFile &file, std::string &why);

// An output file, or standard output when the target is "-". Data goes to a
// temporary file (beside the target, or in the scratch folder for standard
// output); commit() makes it the target in one step, or copies it to standard
// output. A guard that is never committed leaves nothing behind.
class AtomicOutput {
public:
    [[nodiscard]] bool open(const std::string &target, std::string &why);
    [[nodiscard]] bool commit(std::string &why);

    [[nodiscard]] const std::string &temp_path() const { return temp_.path(); }
    [[nodiscard]] int fd() const { return temp_.fd(); }
    [[nodiscard]] bool to_stdout() const { return toStdout_; }
    [[nodiscard]] const std::string &target() const { return target_; }

private:
    TempFile temp_;
    std::string target_;
    std::string dir_;
    bool toStdout_ = false;
};

}  // namespace abic_tool
