#pragma once

// Small helpers for tests that need real files with chosen bytes and names.

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace quillon::test {

/// Writes content to dir/name (name taken as raw bytes) and returns the full path as bytes.
inline std::string WriteFile(const QTemporaryDir& dir, const QByteArray& name,
                             const QByteArray& content)
{
    const std::string path = QFile::encodeName(dir.path()).toStdString() + "/" + name.toStdString();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        qFatal("cannot create test file");
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n =
            ::write(fd, content.constData() + done, static_cast<size_t>(content.size() - done));
        if (n <= 0)
            qFatal("cannot write test file");
        done += n;
    }
    ::close(fd);
    return path;
}

/// Removes everything under dir, also names that are not valid UTF-8, which QDir cannot remove.
inline void RemoveContents(const QTemporaryDir& dir)
{
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(QFile::encodeName(dir.path()).toStdString(), ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

/// Bytes that follow a fixed pseudo-random sequence, so every run writes the same file.
inline QByteArray PatternBytes(qsizetype size, quint32 seed = 12345)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = seed;
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

/// The lowercase hex digest of content, as the window shows it.
inline QString Hex(const QByteArray& content, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, algorithm).toHex());
}

inline QString Sha256Of(const QByteArray& content)
{
    return Hex(content, QCryptographicHash::Sha256);
}

} // namespace quillon::test
