#include "pack/file_bytes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace sfxpack {
namespace {

std::string tempPath(const char* name) {
  return ::testing::TempDir() + "file_bytes_" + std::to_string(getpid()) +
         "_" + name;
}

// A regular file is taken up to its limit exactly, and refused one byte
// above it; a pipe (whose size is known only at its end) the same.
TEST(ReadWholeFileTest, TakesUpToTheLimitFromFilesAndPipes) {
  const size_t kLimit = 100000;
  struct Case {
    size_t size;
    bool pipe;
    bool ok;
  } cases[] = {{0, false, true},         {kLimit, false, true},
               {kLimit + 1, false, false}, {0, true, true},
               {kLimit, true, true},     {kLimit + 1, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.pipe ? " bytes, pipe" : " bytes"));
    std::vector<uint8_t> bytes(c.size);
    for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    std::string path = tempPath(c.pipe ? "fifo" : "file");
    std::remove(path.c_str());
    std::thread writer;
    auto write = [path, bytes] {
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    };
    if (c.pipe) {
      ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
      writer = std::thread(write);
    } else {
      write();
    }
    std::vector<uint8_t> got{1, 2, 3};
    std::string error;
    EXPECT_EQ(c.ok, readWholeFile(path, kLimit, &got, &error)) << error;
    if (c.ok) {
      EXPECT_EQ(bytes, got);
    } else {
      EXPECT_EQ("'" + path + "' is larger than 0 MB", error);
    }
    // The reader took every byte (the last piece is the one too many), so
    // the writer has finished.
    if (writer.joinable()) writer.join();
    std::remove(path.c_str());
  }
  std::vector<uint8_t> got;
  std::string error;
  EXPECT_FALSE(readWholeFile(tempPath("missing"), kLimit, &got, &error));
  EXPECT_NE(std::string::npos, error.find("cannot read '")) << error;
}

}  // namespace
}  // namespace sfxpack
