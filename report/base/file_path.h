// The parts of a path, as text: no file is looked at.

#ifndef REPORT_BASE_FILE_PATH_H_
#define REPORT_BASE_FILE_PATH_H_

#include <string>

// The folder part of path ("." when it has none, "/" for the root's files).
std::string FolderOf(const std::string& path);
// The last part of path: all of it when it has no '/'.
std::string BaseOf(const std::string& path);

#endif  // REPORT_BASE_FILE_PATH_H_
