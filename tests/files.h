// Test helpers for files: temporary folders, whole-file reads and writes,
// and streams that hold given bytes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

std::string readfile(const std::string& path);  // "" when it cannot be read
void writefile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

// A stream holding bytes, read from its start (a real file, so that its
// descriptor can be read too).
FILE* streamof(const std::string& bytes);

// count bytes of one value.
std::string same(size_t count, int value);

// A tmpfs of 64 KiB mounted for the test in a new folder, unmounted when it
// goes; mounting needs root.
struct SmallFileSystem {
    std::string path;
    int error = 0;  // why it could not be mounted
    explicit SmallFileSystem(const std::string& folder);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    // Fills it but for free bytes, a multiple of its pages; a failure fails
    // the test.
    void fill(size_t free) const;
};
