// Any sequence of body pieces leaves the fetch buffer exactly as the growth rule says: a piece
// that fits (also one that fills the block exactly) keeps the capacity, one that does not adds
// its size and one growth step, and a piece that would pass the body limit is refused whole.
// Every accepted byte is where it belongs.
#include "lookup/detail/FetchDetail.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using quillon::FetchState;
    FetchState state;
    if (!state.Buffer)
        return 0;
    std::int64_t modelCapacity = FetchState::GrowthStep;
    std::int64_t modelReceived = 0;
    // Three input bytes make one piece size of up to 4 MiB, the fourth marks its first and last
    // byte; the bytes in between are not looked at, so they need not be written each time.
    constexpr std::size_t LargestPiece = 4 * 1024 * 1024;
    static std::vector<char> piece(LargestPiece);
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        const std::size_t n =
            (std::size_t{data[at]} << 16 | std::size_t{data[at + 1]} << 8 | data[at + 2]) * 4 %
            (LargestPiece + 1);
        const char fill = static_cast<char>(data[at + 3]);
        if (n != 0)
            piece[0] = piece[n - 1] = fill;
        const std::size_t taken = quillon::AppendBody(piece.data(), 1, n, &state);

        const auto pieceSize = static_cast<std::int64_t>(n);
        if (modelReceived + pieceSize > FetchState::MaxBody) {
            if (taken != 0)
                std::abort();
            break; // libcurl ends the transfer at the first refused piece
        }
        if (taken != n)
            std::abort();
        if (modelReceived + pieceSize > modelCapacity)
            modelCapacity += pieceSize + FetchState::GrowthStep;
        if (n != 0 && (state.Buffer.get()[modelReceived] != fill ||
                       state.Buffer.get()[modelReceived + pieceSize - 1] != fill))
            std::abort();
        modelReceived += pieceSize;
        if (state.Capacity != modelCapacity || state.Received != modelReceived)
            std::abort();
    }
    return 0;
}
