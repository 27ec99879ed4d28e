#pragma once
// SHA-256 over pieces, written as 64 lower-case hexadecimal digits: the digests of the full backup's
// manifest, of its members as they are streamed, and of the restore journal. The store's one digest.

#include "store/storage/digest.h"

namespace kavlo::backup {

using Sha256 = store::storage::digest::Sha256Pieces;
using store::storage::digest::sha256_hex;

}  // namespace kavlo::backup
