// The PDF plugin's one-time set-up of qpdf, for the writer's and the reader's entry points.
#pragma once

#include <qpdf/QPDFCryptoProvider.hh>

namespace abic_tool {

// qpdf makes its crypto provider (the MD5 of a deterministic /ID, an encrypted file's keys) on
// first use, which is no safe first use from several threads at once: the plugin's entry points
// make it while the program loads them, once, before any document is read or written.
inline void qpdf_crypto_made() {
    static const bool made = QPDFCryptoProvider::getImpl() != nullptr;
    (void)made;
}

}  // namespace abic_tool
