// The upload interface of the report courier (DIR/dlp/x86/ReportCourier.so), as the module calls
// it. The library's one export
//
//   extern "C" Courier::IUploadFile* GetUploadFileInstance();
//
// answers the process-wide courier object. The courier owns it: a caller never deletes it, it
// asks it to release itself (slot 1) when it is done with the library. The order of the virtual
// functions is the slot order callers rely on; new operations are only ever appended.
//
// Texts: log texts and log types are NUL-terminated UTF-8; paths of file items are UTF-16.
// Every operation may be called from any thread at once.
#ifndef COURIER_IUPLOADFILE_H_
#define COURIER_IUPLOADFILE_H_

#include <cstdint>

namespace Courier {

// One document attached to a log. Valid until its list is freed.
class IUploadFileItem {
 public:
  virtual uint64_t GetSize() = 0;         // slot 0: bytes now (0 when it is missing)
  virtual const char16_t* GetName() = 0;  // slot 1: the final component of the path
  virtual const char16_t* GetPath() = 0;  // slot 2: the full path
  virtual bool Exists() = 0;              // slot 3: a regular file is at the path now
  virtual bool GetKeepCopy() = 0;         // slot 4: see slot 5
  // slot 5: true: the document is a temporary file of the caller's (removed after the call), so
  // the courier keeps a copy of its content with the log; false (the default): the courier keeps
  // its path and size only.
  virtual void SetKeepCopy(bool keepCopy) = 0;

 protected:
  ~IUploadFileItem() = default;
};

// A list of file items, made by slot 4 and freed by slot 5.
struct UploadFileList;

class IUploadFile {
 public:
  // slot 0: prepares the courier (spool folder, upload thread when an upload address is
  // configured); flags 0. Calling it again changes nothing.
  virtual void Initialise(int32_t flags) = 0;
  // slot 1: the caller is done with the courier: the upload thread stops (it starts again with
  // the next Initialise). The object itself stays valid until the library is unloaded.
  virtual void Release() = 0;
  // slot 2: keeps the log together with the first `count` items of `files` (may be null with a
  // count of 0). True when the log is kept; `count` then holds the number of documents kept with
  // it.
  virtual bool UploadWithFiles(int32_t& count, UploadFileList* files, const char* logText,
                               const char* logType) = 0;
  // slot 3: keeps the log alone. True when the log is kept (durably, in the spool).
  virtual bool Upload(const char* logText, const char* logType) = 0;
  // slot 4: the documents the log names (its "file_postions"), as a new list in *files (null when
  // there are none). Answers their number, 0 also for a text that is not a log.
  virtual int32_t GetAttachedFiles(const char* logText, UploadFileList** files) = 0;
  // slot 5: frees a list of slot 4 (null is allowed).
  virtual void FreeFileList(UploadFileList* files) = 0;
  // slot 6: the number of logs waiting in the spool.
  virtual int32_t GetPendingCount() = 0;
  // slot 7: item `index` of `files`, whose length the caller gives as `count`; null when the
  // index is outside the list.
  virtual IUploadFileItem* GetFileItem(UploadFileList* files, int32_t count, int32_t index) = 0;
  // slot 8: keeps the log as slot 2 does (`files` may be null with a count of 0) and, beside it,
  // `explanation`: the engine's explanation of the scan behind the log (NUL-terminated UTF-8 JSON;
  // null or empty for none). The explanation stays in the spool for `dlpagent incidents explain`;
  // it is not part of the log. True when the log is kept, also when the explanation could not be.
  virtual bool UploadExplained(int32_t& count, UploadFileList* files, const char* logText,
                               const char* logType, const char* explanation) = 0;

 protected:
  ~IUploadFile() = default;
};

using PFuncGetUploadFileInstance = IUploadFile* (*)();

}  // namespace Courier

#endif  // COURIER_IUPLOADFILE_H_
