// phasexport: converts a measurement data file into a Code V grid data file.
// (The conversion steps are added with the data file reader and grid writer.)
#include <cstdio>

int main(int, char **) {
  std::fputs("\nUsage:  phasexport [options] input output\n", stderr);
  return 1;
}
