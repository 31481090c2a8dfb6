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

// Why a whole-file read was refused. Errno is set for kSystem (stat, open or
// read failed); Size is the file's size for kTooLarge.
struct ReadRefusal {
  enum Kind { kNone, kSystem, kDirectory, kNotRegular, kTooLarge, kShrank } What = kNone;
  int Errno = 0;
  uint64_t Size = 0;
};

// Reads the whole file at Path into Out. A path that is not a regular file or
// holds more than MaxBytes is refused before anything is read from it.
inline ReadRefusal ReadWholeFile(const std::string& Path, uint64_t MaxBytes, Bytes& Out) {
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0) return {ReadRefusal::kSystem, errno};
  if (S_ISDIR(St.st_mode)) return {ReadRefusal::kDirectory};
  if (!S_ISREG(St.st_mode)) return {ReadRefusal::kNotRegular};
  if (uint64_t(St.st_size) > MaxBytes) return {ReadRefusal::kTooLarge, 0, uint64_t(St.st_size)};
  std::unique_ptr<FILE, int (*)(FILE*)> F(std::fopen(Path.c_str(), "rb"), &std::fclose);
  if (!F) return {ReadRefusal::kSystem, errno};
  Out.resize(size_t(St.st_size));
  if (!Out.empty() && std::fread(Out.data(), 1, Out.size(), F.get()) != Out.size())
    return std::ferror(F.get()) ? ReadRefusal{ReadRefusal::kSystem, errno} : ReadRefusal{ReadRefusal::kShrank};
  return {};
}

// The one wording of a refusal, after "PATH: cannot read: "; What names
// what the file was to be, for the size limit (MaxBytes).
inline std::string ReadRefusalText(const ReadRefusal& R, uint64_t MaxBytes, const char* What) {
  switch (R.What) {
    case ReadRefusal::kNone: return "";
    case ReadRefusal::kSystem: return std::strerror(R.Errno);
    case ReadRefusal::kDirectory: return std::strerror(EISDIR);
    case ReadRefusal::kNotRegular: return "not a regular file";
    case ReadRefusal::kTooLarge:
      return std::to_string(R.Size) + " bytes, more than the " + std::to_string(MaxBytes) + " bytes allowed for " + What;
    case ReadRefusal::kShrank: return "the file shrank while it was read";
  }
  return "";
}

// The file's bytes; throws FileError("PATH: cannot read: REASON").
inline Bytes ReadFileBytes(const std::string& Path, uint64_t MaxBytes = kMaxInputBytes,
                           const char* What = "an input file") {
  Bytes B;
  const ReadRefusal R = ReadWholeFile(Path, MaxBytes, B);
  if (R.What != ReadRefusal::kNone) throw FileError(Path + ": cannot read: " + ReadRefusalText(R, MaxBytes, What));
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
