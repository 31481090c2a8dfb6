// Whole-file reads and writes for the command-line tools. A read refuses,
// before reading anything, a path that is not a readable regular file
// (a directory, a FIFO, /dev/zero) or that is larger than the caller can
// use; every refusal names the path and says why.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "host_pi/le_bytes.h"

namespace emu {

// A file the tools cannot use; the message starts with the path.
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Inputs larger than any use of them: the 16 MiB flash window holds every
// volume, image and RAW file the emulator can map.
constexpr uint64_t kMaxInputBytes = 16u << 20;

inline Bytes ReadFileBytes(const std::string& Path, uint64_t MaxBytes = kMaxInputBytes,
                           const char* What = "an input file") {
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0) throw FileError(Path + ": cannot read: " + std::strerror(errno));
  if (S_ISDIR(St.st_mode)) throw FileError(Path + ": is a directory, not a file");
  if (!S_ISREG(St.st_mode)) throw FileError(Path + ": is not a regular file (a device, FIFO or socket)");
  if (uint64_t(St.st_size) > MaxBytes)
    throw FileError(Path + ": " + std::to_string(St.st_size) + " bytes, more than the " + std::to_string(MaxBytes) +
                    " bytes allowed for " + What);
  std::unique_ptr<FILE, int (*)(FILE*)> F(std::fopen(Path.c_str(), "rb"), &std::fclose);
  if (!F) throw FileError(Path + ": cannot read: " + std::strerror(errno));
  Bytes B(size_t(St.st_size));
  if (!B.empty() && std::fread(B.data(), 1, B.size(), F.get()) != B.size())
    throw FileError(Path + ": cannot read: " + (std::ferror(F.get()) ? std::strerror(errno) : "file shrank while read"));
  return B;
}

inline std::string ReadFileText(const std::string& Path, uint64_t MaxBytes = 1u << 20) {
  const Bytes B = ReadFileBytes(Path, MaxBytes, "a text file");
  return std::string(B.begin(), B.end());
}

inline void WriteFileBytes(const std::string& Path, const Bytes& B) {
  std::unique_ptr<FILE, int (*)(FILE*)> F(std::fopen(Path.c_str(), "wb"), &std::fclose);
  if (!F) throw FileError(Path + ": cannot write: " + std::strerror(errno));
  if (std::fwrite(B.data(), 1, B.size(), F.get()) != B.size() || std::fflush(F.get()) != 0)
    throw FileError(Path + ": cannot write: " + std::strerror(errno));
}

}  // namespace emu
