/*
 * Finds the files of one job's documents by name in a folder and gives their paths in document
 * order. OriginalDocuments formats the job id the way the names carry it and lets DocumentNumber
 * parse each entry. What matches and is a regular file is collected with its number, sorted, and
 * returned without the number.
 */
#include "guards/cups/JobDocuments.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/Paths.h"

namespace cg::cups_guard {
namespace {

// The document number of `name` when it is "d" + `jobPart` + "-" + at least three digits; -1 else.
long DocumentNumber(std::string_view name, std::string_view jobPart) {
  if (name.size() < jobPart.size() + 5 || name[0] != 'd' ||
      name.substr(1, jobPart.size()) != jobPart || name[1 + jobPart.size()] != '-') {
    return -1;
  }
  std::string_view digits = name.substr(jobPart.size() + 2);
  // Nine digits at most keep the number below 1000000000, so it fits a long of 32 bits as well.
  if (digits.size() < 3 || digits.size() > 9) return -1;
  long n = 0;
  for (char c : digits) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::vector<std::string> OriginalDocuments(const std::string& requestRoot, long jobId) {
  char jobPart[32];
  std::snprintf(jobPart, sizeof(jobPart), "%05ld", jobId);
  std::vector<std::pair<long, std::string>> found;
  DIR* dir = ::opendir(requestRoot.c_str());
  if (dir == nullptr) return {};
  while (const dirent* entry = ::readdir(dir)) {
    const long number = DocumentNumber(entry->d_name, jobPart);
    if (number < 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    found.emplace_back(number, cg::platform::JoinPath(requestRoot, entry->d_name));
  }
  ::closedir(dir);
  // Sorted by number, not by name: document 1000 comes after 999, though "1000" sorts first as
  // text.
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& f : found) paths.push_back(std::move(f.second));
  return paths;
}

}  // namespace cg::cups_guard
