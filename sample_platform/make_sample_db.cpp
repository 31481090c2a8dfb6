// Writes the sample platform's database image (RAW section content) and its
// VPD bytes: make_sample_db DB_IMAGE VPD_FILE
#include <cstdio>
#include <fstream>

#include "pcd_db_builder/pcd_db_builder.h"
#include "sample_platform/sample_database.h"

// An open that fails leaves the stream in a failed state, which the write keeps, so the one test
// at the end covers both.
static bool WriteAll(const char* Path, const pcd_db_builder::Bytes& B) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char*>(B.data()), std::streamsize(B.size()));
  return bool(Out);
}

// Exit status 2 means a wrong argument count, 3 an exception or a failed write, 0 success. The
// image goes first, so it may already exist when the VPD file fails.
int main(int Argc, char** Argv) {
  if (Argc != 3) {
    std::fprintf(stderr, "usage: make_sample_db DB_IMAGE VPD_FILE\n");
    return 2;
  }
  try {
    const auto R = pcd_db_builder::Build(SampleDatabase());
    if (!WriteAll(Argv[1], R.Image) || !WriteAll(Argv[2], SampleVpd())) {
      std::fprintf(stderr, "make_sample_db: cannot write output\n");
      return 3;
    }
    std::printf("make_sample_db: %s (%zu bytes, %zu tokens), %s\n", Argv[1], R.Image.size(), R.Tokens.size(), Argv[2]);
    return 0;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "make_sample_db: %s\n", E.what());
    return 3;
  }
}
