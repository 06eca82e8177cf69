// tvmkdemo DIR: writes the demo's older-layout data files into the existing
// folder DIR (a "/" is added when it lacks one).
#include <cstdio>
#include <string>

#include "common/filehelpers.h"
#include "common/program.h"
#include "common/strings.h"
#include "update/demodata.h"

namespace {

int Body(int argc, char** argv) {
  std::string dir = argc == 2 ? argv[1] : "";
  if (dir.empty() || !tvx::DirExists(dir)) {
    if (argc == 2) std::fprintf(stderr, "tvmkdemo: %s is not an existing folder\n", argv[1]);
    std::fprintf(stderr, "usage: tvmkdemo DIR/\n");
    return 2;
  }
  tvx::AddSlash(dir, '/');
  std::string error;
  if (!tvx::WriteDemoFiles(dir, error)) {
    std::fprintf(stderr, "tvmkdemo: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return tvx::RunProgram(argc, argv, Body); }
