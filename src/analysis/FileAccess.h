#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace quillon {

/// Owns a file descriptor; closes it when it goes out of scope.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

/// Opens path (exact bytes) read-only, never blocking; an invalid handle unless it is a regular file.
FileHandle OpenRegularFileForReading(const std::string& path);

/// Reads until size bytes arrived or end of file; the count read, or -1 on a read error.
ssize_t ReadFully(int fd, void* buffer, std::size_t size);

/// Like ReadFully, from offset without moving the file position; -1 on a read error.
ssize_t ReadFullyAt(int fd, void* buffer, std::size_t size, off_t offset);

} // namespace quillon
