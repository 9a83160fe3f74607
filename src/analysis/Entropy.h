#pragma once

#include <QString>
#include <string>

namespace quillon {

/// Shannon entropy in bits per byte of the file's sample; 0.0 when the file cannot be opened.
double EstimateEntropy(const std::string& path);

/// The estimate narrowed to float, with exactly three decimals and "." in every locale.
QString EntropyText(double estimate);

} // namespace quillon
