// Whole-file reads and writes for the command-line tools.
#pragma once

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "emulator/le_bytes.h"

namespace emu {

inline Bytes ReadFileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot open " + Path);
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

inline std::string ReadFileText(const std::string& Path) {
  const Bytes B = ReadFileBytes(Path);
  return std::string(B.begin(), B.end());
}

inline void WriteFileBytes(const std::string& Path, const Bytes& B) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char*>(B.data()), std::streamsize(B.size()));
  if (!Out) throw std::runtime_error("cannot write " + Path);
}

}  // namespace emu
