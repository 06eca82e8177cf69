// The sources a request is answered from besides the index: request directories,
// alias files and the file-echo areas.
//
// A request-directory list holds one directory a line, optionally followed by a
// blank and "/" with its password; text from ";" on is a comment. An alias file
// holds one alias a line: the alias, its file specifications separated by blanks,
// and optionally "/" and the password ("//" stands for one "/" of a path); text
// from ";" on is a comment. Lists and aliases keep their case and compare without
// regard to it; an alias sends only its configured specifications.
#pragma once

#include <string>
#include <vector>

#include "requests/freqprocess.h"

namespace tvx {

// Adds the directories of one list to the request's table (at most 2,048); nothing
// when the name is empty or the file does not open.
void LoadRequestDirs(RequestContext& c, const std::string& listFile);
// Searches the request directories, each at most once per request.
void ScanRequestDirs(RequestContext& c);
// Searches the file-echo areas of the allowed groups (pass-through areas never).
void ScanAreasForRequest(RequestContext& c);
// Answers the entries whose names are aliases of the file.
void ScanRequestAliases(RequestContext& c, const std::string& aliasFile);

// One line of a directory list: false for a line without a directory.
bool ParseRequestDirLine(std::string line, RequestDir& dir);
// One line of an alias file: false for a line without files.
struct RequestAlias {
  std::string alias;
  std::string password;
  std::vector<std::string> specs;
};
bool ParseAliasLine(std::string line, RequestAlias& alias);

}  // namespace tvx
