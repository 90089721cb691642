// Objects embedded in RTF documents (\objdata): an OLE 1.0 object header followed by the
// object's native data. For the "Package" class (a file dropped into the document) the native
// data wraps the file with its name; for other classes (an embedded workbook, a Word document)
// the native data is the embedded document itself.
//
//   uint32 version, uint32 format (2: embedded; 1: linked, which carries no data)
//   class name, topic name, item name: uint32 length (with the NUL), then the bytes
//   uint32 native size, native bytes
//
// Package native data: uint16 signature, NUL-terminated label and source path, uint32 type,
// uint32 length + NUL-terminated temporary path, uint32 size, the file's bytes.
//
// Every length is checked against the bytes that are there; a short or inconsistent object is
// refused, never read past its end.
#ifndef VNDLP_ENGINE_EXTRACT_OLEOBJECT_H_
#define VNDLP_ENGINE_EXTRACT_OLEOBJECT_H_

#include <optional>
#include <string>
#include <string_view>

namespace vndlp::engine {

struct EmbeddedObjectFile {
  std::string name;        // the packaged file's name, or "object.<class>"
  std::string_view bytes;  // within the object's bytes
};

// The file an embedded object carries; nothing for a linked object or one that is not well
// formed.
std::optional<EmbeddedObjectFile> ReadEmbeddedObject(std::string_view object);

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_OLEOBJECT_H_
