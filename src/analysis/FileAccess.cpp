#include "analysis/FileAccess.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {

FileHandle::~FileHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

ReadBuffer::ReadBuffer(std::size_t size, std::size_t expectedBytes)
    : m_data(new (std::nothrow) unsigned char[size]), m_size(m_data ? size : 0)
{
    // Every page of fresh memory costs one fault when the first read lands in it, and for a
    // buffer of 256 pages that takes longer than the read itself. One request maps in the
    // whole pages the file will fill. Memory the allocator hands out again (a later drop)
    // is mapped already, and the request returns at once. Where the kernel cannot do this,
    // the pages fault in one by one as before, so the result is not checked.
    if (!m_data)
        return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(m_data);
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + std::min(size, expectedBytes)) / page * page;
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

ReadBuffer::~ReadBuffer()
{
    delete[] m_data;
}

FileHandle OpenRegularFileForReading(const std::string& path)
{
    // The name may have been swapped for a FIFO or a device since its size was read:
    // O_NONBLOCK keeps the open from waiting for a writer, and fstat rejects anything
    // that is not a plain file before a single byte is read.
    FileHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file)
        return {};
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return file;
}

std::size_t OpenFileSize(const FileHandle& file)
{
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || info.st_size < 0)
        return 0;
    return static_cast<std::size_t>(info.st_size);
}

namespace {

// Repeats one kind of read until size bytes arrived, end of file, or an error other
// than an interrupted call; a regular file may deliver less than asked per call.
template <typename ReadSome>
ssize_t ReadUntilFull(void* buffer, std::size_t size, ReadSome readSome)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = readSome(bytes + done, size - done, done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

ssize_t ReadFully(int fd, void* buffer, std::size_t size)
{
    return ReadUntilFull(buffer, size, [fd](unsigned char* at, std::size_t n, std::size_t) {
        return ::read(fd, at, n);
    });
}

ssize_t ReadFullyAt(int fd, void* buffer, std::size_t size, off_t offset)
{
    return ReadUntilFull(buffer, size,
                         [fd, offset](unsigned char* at, std::size_t n, std::size_t done) {
                             return ::pread(fd, at, n, offset + static_cast<off_t>(done));
                         });
}

} // namespace quillon
