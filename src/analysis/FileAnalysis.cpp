#include "analysis/FileAnalysis.h"

#include "analysis/FileAccess.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <memory>
#include <new>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

namespace quillon {

namespace {

// Below this size a second thread costs about as much as it saves, even on an idle machine,
// and more in a process that has not started one before.
constexpr std::int64_t SmallestFileForTwoThreads = 524288;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

const EVP_MD* ToEvp(DigestAlgorithm algorithm)
{
    switch (algorithm) {
    case DigestAlgorithm::Md5:
        return EVP_md5();
    case DigestAlgorithm::Sha1:
        return EVP_sha1();
    case DigestAlgorithm::Sha256:
        return EVP_sha256();
    }
    return nullptr;
}

std::string ToLowerHex(const unsigned char* bytes, unsigned int length)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2u);
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 0x0f]);
    }
    return hex;
}

} // namespace

std::int64_t QueryFileSize(const std::string& path)
{
    // stat reads the directory entry and inode without opening the file, so a file that
    // cannot be opened still has a size. A name with an embedded line feed is a real
    // (if unusual) file name on Linux; several dropped paths never reach here as one.
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return SizeOfNothing;
    if (S_ISDIR(info.st_mode))
        return SizeOfDirectory;
    if (!S_ISREG(info.st_mode))
        return SizeOfNothing; // FIFOs, sockets and devices are not files to examine
    return static_cast<std::int64_t>(info.st_size);
}

bool IsAcceptedFile(const std::string& path)
{
    const std::int64_t size = QueryFileSize(path);
    return SizeFloor < size && size < SizeCeiling;
}

QString SizeText(std::int64_t size)
{
    return QString::number(size);
}

std::string FileDigestHex(const std::string& path, DigestAlgorithm algorithm)
{
    const FileHandle file = OpenRegularFileForReading(path);
    if (!file)
        return {};
    // The size was accepted before this pass, but the file may have been replaced or have grown
    // since: a pass never reads more than an accepted file can hold, so that a file of
    // gigabytes (or one that keeps growing) costs no more than the largest accepted one.
    const std::size_t size = OpenFileSize(file);
    if (size >= static_cast<std::size_t>(SizeCeiling))
        return {};
    const ReadBuffer chunk(DigestChunkSize, size);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!chunk || !context || EVP_DigestInit_ex(context.get(), ToEvp(algorithm), nullptr) != 1)
        return {};
    std::size_t total = 0;
    for (;;) {
        const std::size_t wanted =
            std::min(DigestChunkSize, static_cast<std::size_t>(SizeCeiling) - total);
        const ssize_t n = ReadFully(file.get(), chunk.data(), wanted);
        if (n < 0)
            return {}; // the digest of part of a file is not the file's digest
        total += static_cast<std::size_t>(n);
        if (total >= static_cast<std::size_t>(SizeCeiling))
            return {}; // it grew to the bound while it was read: no longer an accepted file
        if (EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(n)) != 1)
            return {};
        if (static_cast<std::size_t>(n) < wanted)
            break;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return {};
    return ToLowerHex(digest, length);
}

DigestSet ComputeDigestSet(const std::string& path)
{
    // MD5 cannot be sped up and takes about as long as SHA-1 and SHA-256 together, so those
    // two get a second core while this thread makes the MD5 pass. MD5 stays here because it
    // decides when the drop is done, and it starts at once: a new thread may wait a few
    // milliseconds for a core (a virtual machine's idle core first has to be woken), which
    // the other two passes can afford. Each pass keeps its own handle and buffer. If no
    // thread can be started, the other passes run here as well, and so they do for a small
    // file, whose three passes take less time than starting a thread.
    const auto shaPasses = [path] {
        // A braced list runs its calls in order: SHA-1, then SHA-256.
        return std::pair<std::string, std::string>{FileDigestHex(path, DigestAlgorithm::Sha1),
                                                   FileDigestHex(path, DigestAlgorithm::Sha256)};
    };
    std::future<std::pair<std::string, std::string>> sha;
    if (QueryFileSize(path) >= SmallestFileForTwoThreads) {
        try {
            sha = std::async(std::launch::async, shaPasses);
        } catch (const std::system_error&) {
            // no thread to be had: the SHA passes run here after MD5
        }
    }
    DigestSet set;
    set.Md5Hex = FileDigestHex(path, DigestAlgorithm::Md5);
    std::tie(set.Sha1Hex, set.Sha256Hex) = sha.valid() ? sha.get() : shaPasses();
    return set;
}

bool ClipboardMatches(const QString& clipboardText, const QString& digest)
{
    // An empty digest is a file that was not read: it must never look verified, not even
    // against an empty clipboard.
    if (digest.isEmpty())
        return false;
    // Published checksums are often upper case; anything else around them is a mismatch.
    return clipboardText.toLower() == digest;
}

} // namespace quillon
