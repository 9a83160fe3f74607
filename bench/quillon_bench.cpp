// quillon-bench PATH: runs the analysis that a drop of PATH runs, in the same order, and
// prints the fields the window would show. It exists to be timed as a whole process
// against other digest tools, so it starts nothing but what the analysis needs: no
// application object, no display, Qt Core only for the texts.

#include "analysis/Entropy.h"
#include "analysis/FileAnalysis.h"
#include "analysis/HexPreview.h"

#include <QString>

#include <cstdio>
#include <string>

namespace {

void AppendField(std::string& out, const char* name, const std::string& value)
{
    out += name;
    out += ": ";
    out += value;
    out += '\n';
}

void AppendField(std::string& out, const char* name, const QString& value)
{
    AppendField(out, name, value.toStdString());
}

const char* ColourName(bool matches)
{
    return matches ? "green" : "yellow";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: quillon-bench PATH\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
    if (!quillon::IsAcceptedFile(path)) {
        std::fputs("rejected\n", stderr);
        return 1;
    }
    // The same steps, in the same order, as the window's drop handling.
    const QString entropy = quillon::EntropyText(quillon::EstimateEntropy(path));
    const QString size = quillon::SizeText(quillon::QueryFileSize(path));
    const quillon::DigestSet digests = quillon::ComputeDigestSet(path);
    // There is no clipboard without a display; an empty one is what a fresh session has.
    const QString clipboard;
    const bool sha1Matches =
        quillon::ClipboardMatches(clipboard, QString::fromStdString(digests.Sha1Hex));
    const bool md5Matches =
        quillon::ClipboardMatches(clipboard, QString::fromStdString(digests.Md5Hex));
    const QString preview = quillon::HexPreviewText(path);

    std::string out;
    out.reserve(4096);
    AppendField(out, "File", path);
    AppendField(out, "MD5", digests.Md5Hex + " (" + ColourName(md5Matches) + ")");
    AppendField(out, "SHA1", digests.Sha1Hex + " (" + ColourName(sha1Matches) + ")");
    AppendField(out, "SHA256", digests.Sha256Hex);
    AppendField(out, "Size", size);
    AppendField(out, "Entropy (est)", entropy);
    out += preview.toStdString();
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
