// A plain binary file with positioned reads and writes, flush to disk and
// truncation. The only place in the engine that touches the OS.
// Paths are UTF-8 everywhere in the engine; on Windows they are turned into
// UTF-16 for the wide calls, so that any file name works whatever the code page.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace jet::storage {

class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    enum class Mode { ReadOnly, ReadWrite, CreateTruncate, CreateNew };
    // CreateTruncate makes a file or empties an existing one; CreateNew makes one
    // and fails when the name exists, even as a dangling link.
    bool open(const std::string& path, Mode mode, std::string* err);
    void close();
    bool is_open() const { return f_ != nullptr; }
    bool writable() const { return writable_; }

    bool size(uint64_t* out, std::string* err);
    bool read_at(uint64_t off, void* buf, size_t n, std::string* err);   // all n bytes or false
    bool write_at(uint64_t off, const void* buf, size_t n, std::string* err);
    bool truncate(uint64_t len, std::string* err);
    bool flush(std::string* err);  // data handed to the OS
    bool sync(std::string* err);   // data on the disk, not only in buffers
    // The same for the data and what reading it needs (the length), not the times.
    bool sync_data(std::string* err);
    std::FILE* stream() const { return f_; }   // for the file layer's locks

    static bool exists(const std::string& path);
    static bool is_regular(const std::string& path);
    static bool remove(const std::string& path, std::string* err);
    // Makes a directory entry change (file created or removed) durable.
    static void sync_dir_of(const std::string& path);

private:
    std::FILE* f_ = nullptr;
    bool writable_ = false;
    std::string path_;
};

}  // namespace jet::storage
