// See file_bytes.h.
#include "pack/file_bytes.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sfxpack {

bool readWholeFile(const std::string& path, size_t limit,
                   std::vector<uint8_t>* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  auto tooLarge = [&] {
    *error = "'" + path + "' is larger than " + std::to_string(limit >> 20) +
             " MB";
    return false;
  };
  out->clear();
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size >= 0) {
    if (static_cast<uint64_t>(size) > limit) return tooLarge();
    out->reserve(static_cast<size_t>(size));
    in.seekg(0, std::ios::beg);
  } else {
    in.clear();  // a pipe: its size is known only at its end
  }
  char piece[65536];
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    size_t got = static_cast<size_t>(in.gcount());
    if (got > limit - out->size()) return tooLarge();
    out->insert(out->end(), piece, piece + got);
  }
  if (in.bad()) {
    *error = "error reading '" + path + "'";
    return false;
  }
  return true;
}

}  // namespace sfxpack
