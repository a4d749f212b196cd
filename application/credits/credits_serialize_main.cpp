// Build step: writes the merged compiled-in credits, serialized, to the file named by its
// argument, so that the programs can carry the text ready-made. Exit status 0, or 1 on failure.
#include <cstdio>
#include <fstream>
#include <string>

#include "application/credits/credits.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: credits-serialize OUTPUT\n");
    return 1;
  }
  registerLicenseTypes();
  std::string const text = serializeCredits(getCredits());
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "credits-serialize: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
