// One hive bound to one file.
//
// Reads stat the file and reuse the parsed tree while device, inode, size and mtime are
// unchanged; a reload takes a shared flock on "<hive>.lock" when that file exists, waiting
// for it at most kReaderLockWaitMs (anyone who can read the lock file can hold it) and
// then reading without it, with a diagnostic. Reads never create a file. Writes take an exclusive
// flock on that file, re-read the hive under it (so writers in other processes lose
// nothing), apply the change and replace the file atomically (temp file, fsync, rename,
// fsync of the folder). Each version written gets a later mtime than the one it replaces,
// so the cache key never repeats even when timestamps are coarse.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "reg_tree.h"

namespace platform::reg {

constexpr uint32_t kReaderLockWaitMs = 1000;

// Hands a diagnostic to the sink set with setRegDiagnostics, if any.
void reportDiagnostic(const std::string& text);

class Hive {
  public:
    // A private hive (the user's) is written 0600 in folders made 0700; any other 0644 in
    // folders made 0755, whatever the umask.
    Hive(std::string path, std::string_view rootName, bool privateFile);
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;

    const std::string& path() const { return path_; }

    // The current content. A missing file is an empty hive; a file that does not parse
    // (or cannot be read) shows as empty, with problem() telling why.
    std::shared_ptr<const Tree> read();

    // Empty when the file parsed or is missing; else the reason with its line number.
    std::string problem();

    // Applies `change` to the current content and writes the file when the change says
    // so through `changed`. Returns the change's status, or REG_STATUS_BADDB when the file
    // does not parse, REG_STATUS_ACCESS_DENIED when it cannot be written,
    // REG_STATUS_WRITE_FAULT on other write errors. `change` may run more than once.
    using Change = std::function<long(Tree& tree, bool* changed)>;
    long modify(const Change& change);

  private:
    struct FileId {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        int64_t mtimeNs = 0;
        bool operator==(const FileId&) const = default;
    };
    struct Content {
        FileId id;
        std::shared_ptr<const Tree> tree;
        std::string problem;
        mode_t mode = 0644;  // of the file, kept when it is replaced
        long status = 0;     // REG_STATUS_OK, or what a write must answer (BADDB, ACCESS_DENIED)
    };

    static FileId idOf(const struct stat& st);
    Content load() const;
    long writeFile(const std::string& text, const FileId& previous, mode_t mode, FileId* written) const;
    // Reloads when the file changed; `note` receives what a reader should be told.
    void refresh(std::string* note);
    mode_t fileMode(const Content& current) const;

    const std::string path_;
    const std::string lockPath_;
    const std::string rootName_;
    const bool private_;
    std::mutex mutex_;  // guards cache_ and orders this process's writers
    Content cache_;
    bool cached_ = false;
};

}  // namespace platform::reg
