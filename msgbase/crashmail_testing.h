// Running crashmail, a FidoNet tosser of its own, from the tests: every setting and
// folder lives in the test's scratch directory.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tvx::testing {

inline bool Installed(const char* program) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
    if (::access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Writes the settings of one crashmail system rooted at root (its folders made here);
// `extra` holds the addresses, nodes and areas.
inline void WriteCrashmailSettings(const std::string& file, const std::string& root, const std::string& extra) {
  for (const char* d : {"in", "out", "tmp", "netmail", "echo", "bad", "toss", "jam"})
    std::filesystem::create_directories(root + d);
  std::ofstream o(file);
  o << "SYSOP \"Test\"\nLOGFILE \"" << root << "crashmail.log\"\nLOGLEVEL 6\n"
    << "DUPEFILE \"" << root << "dupes\" 200\nDUPEMODE IGNORE\nDEFAULTZONE 2\n"
    << "INBOUND \"" << root << "in\"\nOUTBOUND \"" << root << "out\"\nTEMPDIR \"" << root << "tmp\"\n"
    << "CREATEPKTDIR \"" << root << "tmp\"\nPACKETDIR \"" << root << "out\"\nSTATSFILE \"" << root << "stats\"\n"
    << extra;
}

// Runs a command line quietly; its exit status.
inline int RunQuiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

}  // namespace tvx::testing
