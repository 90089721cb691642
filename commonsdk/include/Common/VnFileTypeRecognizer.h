// The engine's file-type recognizer: what a file is, from its contents (never its name).
//
//   CVnFileTypeRecognizer recognizer("../conf/filetype/FileType.json",
//                                    "../conf/filetype/Magdir_Fast.mgc",
//                                    "../conf/filetype/Magdir.mgc");
//   const CVnRecognizeResult* result = nullptr;
//   if (recognizer.Recognize(path, result, VRM_DEFAULT) != -1 && !result->second.empty()) {
//     const _VnMIMEInfoItem& item = result->second.front();   // item.iClassId == 1003: an archive
//   }
//
// Configuration. The type table (FileType.json, documented in docs/archives.md) maps content types
// to the four numbers a caller reads: type id, display id, class id and format index (the position
// of the type's 7-Zip extension in the codec library's extension list, -1 when it has none). The
// two magic databases are libmagic's compiled form (`file -C`): a small one with the archive types
// and a full one. Relative paths are taken relative to the engine's own folder (the folder of
// libvndlp.so, DIR/dlpsdk/), never the process's working folder, so "../conf/filetype/..." names
// DIR/conf/filetype/ wherever the host runs; absolute paths are used as given.
//
// Recognition (mode VRM_DEFAULT): the fast database first; when it names no type of the table, the
// full one; a content type that the table lacks is reported with the numbers -1. The first record
// is the best answer; further records are other types the databases matched.
//
// Threads: one recognizer is used by one thread at a time (it keeps its last result); several
// recognizers may work at once.
#ifndef VNDLP_COMMON_VNFILETYPERECOGNIZER_H_
#define VNDLP_COMMON_VNFILETYPERECOGNIZER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Common/VnExport.h"

namespace vndlp::contentextractor {

enum _VnRecognizeMode : int32_t {
  VRM_DEFAULT = 0,    // fast database, then the full one
  VRM_FAST_ONLY = 1,  // only the fast database
  VRM_FULL_ONLY = 2,  // only the full database
};

struct _VnMIMEInfoItem {
  std::string strMimeType;     // "application/zip"
  std::string strDescription;  // the table's description, or libmagic's
  int32_t iTypeId = -1;
  int32_t iDisplayTid = -1;
  int32_t iClassId = -1;
  int32_t iFormatIndex = -1;
};

// The file's path and its records, best first.
using CVnRecognizeResult = std::pair<std::string, std::vector<_VnMIMEInfoItem>>;

class VNDLP_API CVnFileTypeRecognizer {
 public:
  // Loads the table and both databases. A recognizer whose files did not load is not valid
  // (IsValid, GetError) and answers -1 from Recognize.
  CVnFileTypeRecognizer(const std::string& typeTablePath, const std::string& fastMagicPath,
                        const std::string& fullMagicPath);
  ~CVnFileTypeRecognizer();
  CVnFileTypeRecognizer(const CVnFileTypeRecognizer&) = delete;
  CVnFileTypeRecognizer& operator=(const CVnFileTypeRecognizer&) = delete;

  bool IsValid() const;
  const std::string& GetError() const;

  // Recognizes the file at `path` (narrow text, tried as given and as code page 936). Answers 0
  // and points `result` at the recognizer's result (valid until the next call), or -1 when the
  // recognizer is not valid or the file cannot be read (`result` then points at an empty result).
  int32_t Recognize(const std::string& path, const CVnRecognizeResult*& result,
                    _VnRecognizeMode mode);

  struct Impl;

 private:
  std::unique_ptr<Impl> m_pImpl;
};

}  // namespace vndlp::contentextractor

#endif  // VNDLP_COMMON_VNFILETYPERECOGNIZER_H_
