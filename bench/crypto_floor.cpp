// quillon-crypto-floor PATH: the three digest passes over PATH and nothing else, linked with
// libcrypto alone (no Qt, no analysis library). Each pass has its own handle and 1 MiB buffer,
// and from 512 KiB on SHA-1 and SHA-256 run on a second thread while the MD5 pass runs on the
// first, as the program does them. Timed as a whole process it is the least any program that
// makes the passes this way can take, which tells whether a target for quillon-bench can be
// reached by changing quillon-bench at all.

#include "TwoCoreFloor.h"

#include <sys/stat.h>

#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: quillon-crypto-floor PATH\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return 1;
    constexpr off_t SecondThreadFrom = 524288;
    bool sha1 = false;
    bool sha256 = false;
    const auto shaPasses = [&] {
        sha1 = quillon::bench::ReferencePass(path, EVP_sha1());
        sha256 = quillon::bench::ReferencePass(path, EVP_sha256());
    };
    std::thread second;
    if (status.st_size >= SecondThreadFrom)
        second = std::thread(shaPasses);
    const bool md5 = quillon::bench::ReferencePass(path, EVP_md5());
    if (second.joinable())
        second.join();
    else
        shaPasses();
    return md5 && sha1 && sha256 ? 0 : 1;
}
