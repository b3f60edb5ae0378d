// The module's own messages (it prints them on standard output and standard error), captured and reported with the file
// they concern.
#pragma once

#include <string>
#include <thread>

#include "program/files/messages.h"
#include "program/files/temp_file.h"

namespace abic_tool {

// Around one module call of a single-file command: while it lives, standard
// output and standard error go to a scratch file; finish() gives them back
// and reports each line captured as "FILE: the module says: LINE", unless
// quiet. Inactive, it does nothing (a batch captures for all its threads).
class ModuleMessages {
  public:
    explicit ModuleMessages(bool active);
    ModuleMessages(const ModuleMessages &) = delete;
    ModuleMessages &operator=(const ModuleMessages &) = delete;
    ~ModuleMessages();

    void finish(const std::string &file, Verbosity verbosity);

  private:
    void restore();

    TempFile capture_;
    bool active_ = false;
};

// For a whole batch: the module's messages of every thread go through a pipe
// and are reported (unless quiet) with the files being converted when they
// came. Messages of the program itself keep going to standard error.
class BatchModuleMessages {
  public:
    explicit BatchModuleMessages(Verbosity verbosity);
    BatchModuleMessages(const BatchModuleMessages &) = delete;
    BatchModuleMessages &operator=(const BatchModuleMessages &) = delete;
    ~BatchModuleMessages();

  private:
    std::thread reader_;
    int read_end_ = -1;
    bool active_ = false;
};

// A batch worker's file, named in the module's messages while it converts it.
class FileInFlight {
  public:
    explicit FileInFlight(const std::string &file);
    FileInFlight(const FileInFlight &) = delete;
    FileInFlight &operator=(const FileInFlight &) = delete;
    ~FileInFlight();

  private:
    std::string file_;
};

}  // namespace abic_tool
