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

/// Owns one read buffer; releases it when it goes out of scope.
class ReadBuffer {
public:
    /// Reserves size bytes and maps in the first expectedBytes of them at once; empty on failure.
    ReadBuffer(std::size_t size, std::size_t expectedBytes);
    ~ReadBuffer();
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    unsigned char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    explicit operator bool() const { return m_data != nullptr; }

private:
    unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
};

/// Opens path (exact bytes) read-only, never blocking; an invalid handle unless a regular file.
FileHandle OpenRegularFileForReading(const std::string& path);

/// The size of the open file in bytes; 0 when it cannot be read.
std::size_t OpenFileSize(const FileHandle& file);

/// Reads until size bytes arrived or end of file; the count read, or -1 on a read error.
ssize_t ReadFully(int fd, void* buffer, std::size_t size);

/// Like ReadFully, from offset without moving the file position; -1 on a read error.
ssize_t ReadFullyAt(int fd, void* buffer, std::size_t size, off_t offset);

} // namespace quillon
