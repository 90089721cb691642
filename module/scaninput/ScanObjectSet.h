// CScanObjectSet: the scan objects of one command, made the way every controller fills them and
// kept together so that they outlive the scan and the reading of its output.
//
// The object family (CVnRootFile, CVnProperty, CVnChannelProperty, ...) is declared in the engine
// SDK (Common/VnScanObjects.h) and implemented once in libvndlp.so, so that objects made here and
// nodes the engine makes share one set of vtables and type information.
//
//   CScanObjectSet objects;
//   objects.AddChannel("PRINT", "");
//   objects.AddText(vndlp::common::kKindTextContent, text.data(), text.size(), "utf-16le");
//   CVnInput input(builder, false);
//   objects.FillInput(input);          // the channel property first, then the rest in order
//   engine.Scan(&input, &output);      // read the output while `objects` and the bytes live
//
// The set owns the objects, never the bytes their `data` points to. Objects keep their addresses
// for the set's life. Destroy the set only after the output has been read (the output's trees point
// at these objects). One thread at a time.
#ifndef CG_SCANINPUT_SCANOBJECTSET_H_
#define CG_SCANINPUT_SCANOBJECTSET_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/VnDLP.h"

namespace cg {

// The file-name part of a process path: the text after the last "\" or "/" (all of it when there
// is neither).
std::string ProcessFileName(std::string_view processPath);

class CScanObjectSet {
 public:
  CScanObjectSet() = default;
  CScanObjectSet(const CScanObjectSet&) = delete;
  CScanObjectSet& operator=(const CScanObjectSet&) = delete;

  // The channel property: `channelName` (for example "PRINT", "CDROM", "OUTLOOK") and, when
  // `processPath` is not empty, its file-name part as the process name.
  vndlp::common::CVnChannelProperty& AddChannel(const std::string& channelName,
                                                std::string_view processPath);

  // In-memory text of `kind` (kKindTextContent, kKindMailSubject, ...): data/size, encoding, and
  // the text content markers (1001, -1).
  vndlp::common::CVnProperty& AddText(uint32_t kind, const void* bytes, uint32_t size,
                                      const std::string& encoding);

  // A file on disk: source kind 1, the path (ANSI code page), and the size when the caller measured
  // it (kSizeUnknown otherwise).
  vndlp::common::CVnRootFile& AddRootFile(const std::string& path,
                                          uint32_t size = vndlp::common::kSizeUnknown);

  // A file image in memory that also lies at `path` (empty when it could not be written): source
  // kind 1, data/size the image.
  vndlp::common::CVnRootFile& AddRootImage(const std::string& path, const void* bytes,
                                           uint32_t size);

  // Adds every object to `input`: channel properties first, then the others in the order made.
  void FillInput(vndlp::wrapper::CVnInput& input) const;

  size_t Size() const { return m_vObjects.size(); }

  // Keeps `holder` (what an object's data points into, such as a file's mapping) as long as the
  // set lives.
  void KeepAlive(std::shared_ptr<const void> holder) { m_vHeld.push_back(std::move(holder)); }

 private:
  std::deque<std::unique_ptr<vndlp::common::CVnBase>> m_vObjects;
  std::vector<std::shared_ptr<const void>> m_vHeld;
};

}  // namespace cg

#endif  // CG_SCANINPUT_SCANOBJECTSET_H_
