// A whole file read into memory, for the packer's inputs that are read at
// once (the stub, the configuration document, an icon, a manifest).
#ifndef SFXPACK_PACK_FILE_BYTES_H_
#define SFXPACK_PACK_FILE_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sfxpack {

// Reads the file at `path` into *out. Fails with a message in *error when
// it cannot be opened or read, or when it is larger than `limit` bytes
// (checked before any byte is read, so that a wrong path to a huge file
// costs no memory).
bool readWholeFile(const std::string& path, size_t limit,
                   std::vector<uint8_t>* out, std::string* error);

}  // namespace sfxpack

#endif  // SFXPACK_PACK_FILE_BYTES_H_
