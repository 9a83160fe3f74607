#include "analysis/FileAccess.h"

#include <cerrno>
#include <fcntl.h>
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
    return ReadUntilFull(buffer, size, [fd, offset](unsigned char* at, std::size_t n, std::size_t done) {
        return ::pread(fd, at, n, offset + static_cast<off_t>(done));
    });
}

} // namespace quillon
