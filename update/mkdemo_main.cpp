// tvmkdemo DIR/: writes the demo's older-layout data files into DIR/ (the
// directory used as given, so it should end in "/").
#include <cstdio>
#include <string>

#include "common/program.h"
#include "update/demodata.h"

namespace {

int Body(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tvmkdemo DIR/\n");
    return 2;
  }
  std::string error;
  if (!tvx::WriteDemoFiles(argv[1], error)) {
    std::fprintf(stderr, "tvmkdemo: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return tvx::RunProgram(argc, argv, Body); }
