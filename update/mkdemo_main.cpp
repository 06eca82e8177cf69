// tvmkdemo DIR: writes the demo's older-layout data files into the existing
// folder DIR (a "/" is added when it lacks one), which must hold none of the five
// data files in any case: a folder with data is named and left untouched (exit 2).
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
  if (const std::string there = tvx::FirstDataFileIn(dir); !there.empty()) {
    std::fprintf(stderr, "tvmkdemo: %s%s exists; nothing written (the demo files go into a folder without data files)\n",
                 dir.c_str(), there.c_str());
    return 2;
  }
  std::string error;
  if (!tvx::WriteDemoFiles(dir, error)) {
    std::fprintf(stderr, "tvmkdemo: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return tvx::RunProgram(argc, argv, Body); }
