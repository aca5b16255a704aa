// Makes 7-Zip's encrypted archives reproducible. 7-Zip draws a fresh random
// initialisation vector for every encrypted folder, so two runs over the
// same files give different bytes. The builder re-encrypts each folder with
// a vector derived from the key and the folder's own content, and corrects
// the header's checksums: the same files and password give the same archive.
// It also makes the key's derivation cheap (see kKeyCycles).
#pragma once
#include <string>

#include "container_writer.h"

namespace vt::build {

// Rewrites `archive` (a 7z archive with a plain, uncompressed header, made
// with the password `password`) in place. Throws when the layout is not the
// one 7-Zip writes for the builder (the archive is then left unchanged).
void FixArchiveVectors(Bytes& archive, const std::string& password);

}  // namespace vt::build
