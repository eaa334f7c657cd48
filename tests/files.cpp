/*
 * Gives tests scratch folders, whole-file access and a tiny file system that can run out of space.
 * The two structs take their resource in the constructor and release it in the destructor, so a
 * test that stops midway still cleans up. Check that a SmallFileSystem has error 0 before calling
 * fill: without the mount, fill would write to the file system underneath.
 */
#include "files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "pm420-test-XXXXXX").string();
    // mkdtemp puts the chosen name into pattern itself, so path is set only afterwards.
    if (!mkdtemp(pattern.data()))
        std::abort();
    path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Tests may take away the write bit of a folder; give it back first.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

std::string readfile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void writefile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

bool exists(const std::string& path)
{
    struct stat st;
    // lstat looks at a link and not at its target, so a dangling symlink counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

FILE* streamof(const std::string& bytes)
{
    FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // Flushes the bytes as well as going back to 0, so a read through the descriptor finds them.
    std::rewind(file);
    return file;
}

std::string same(size_t count, int value)
{
    return std::string(count, static_cast<char>(value));
}

SmallFileSystem::SmallFileSystem(const std::string& folder)
    : path(folder)
{
    if (mkdir(path.c_str(), 0755) != 0 || mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        error = errno;
}

SmallFileSystem::~SmallFileSystem()
{
    if (!error)
        umount2(path.c_str(), MNT_DETACH);
}

void SmallFileSystem::fill(size_t free) const
{
    const int fd = open((path + "/fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    static const char page[4096] = {};
    size_t size = 0;
    // Writes until the file system refuses, then cuts the tail off to make room: 65536 bytes
    // written with free 4096 leave a file of 61440.
    for (ssize_t n; (n = write(fd, page, sizeof page)) > 0;)
        size += static_cast<size_t>(n);
    ASSERT_EQ(errno, ENOSPC);
    ASSERT_GE(size, free);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size - free)), 0);
    close(fd);
}
