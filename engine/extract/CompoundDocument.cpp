/*
 * Puts CompoundFile behind three helpers for extractors that want one named root stream: a probe,
 * an opener and a capped read. The pointer handed out through `main` points into the opened file,
 * which itself only views the caller's bytes, so the bytes must outlive the file and the file the
 * pointer. Trouble goes to the sink as notes.
 */
#include "engine/extract/CompoundDocument.h"

#include <memory>

namespace vndlp::engine {

bool HasRootStream(std::string_view bytes, std::u16string_view name) {
  if (!HasCompoundFileSignature(bytes)) return false;
  std::string error;
  std::unique_ptr<CompoundFile> file = CompoundFile::Open(bytes, &error);
  return file != nullptr && file->FindStream(name) != nullptr;
}

std::unique_ptr<CompoundFile> OpenCompoundDocument(std::string_view bytes, std::u16string_view name,
                                                   const std::string& what, ExtractSink& sink,
                                                   const CompoundStream** main) {
  std::string problem;
  std::unique_ptr<CompoundFile> file = CompoundFile::Open(bytes, &problem);
  *main = file != nullptr ? file->FindStream(name) : nullptr;
  // Covers both failures: Open fills `problem` whenever it answers nullptr, so an empty one means
  // the file opened but lacks the stream.
  if (*main == nullptr) {
    sink.Note(
        what + ": " +
        (problem.empty() ? "no " + std::string(name.begin(), name.end()) + " stream" : problem) +
        "; scanned as it is");
    return nullptr;
  }
  if (!file->Warning().empty())
    sink.Note(what + ": the compound file is damaged: " + file->Warning());
  return file;
}

std::string ReadDocumentStream(const CompoundFile& file, const CompoundStream& stream, uint64_t cap,
                               const std::string& what, ExtractSink& sink) {
  StreamBytes read = file.Read(stream, cap);
  const std::string name = std::string(stream.name.begin(), stream.name.end());
  // Damage is tested first because a broken chain also leaves fewer bytes than declared; one note
  // is enough.
  if (!read.problem.empty()) {
    sink.Note(what + ": the " + name + " stream is damaged (" + read.problem + "); its first " +
              std::to_string(read.bytes.size()) + " bytes are read");
  } else if (read.bytes.size() < stream.size) {
    sink.Note(what + ": only the first " + std::to_string(read.bytes.size()) + " of " +
              std::to_string(stream.size) + " bytes of the " + name +
              " stream are read (file or total limit)");
  }
  // A member of a local is not moved implicitly; without the move the whole text would be copied.
  return std::move(read.bytes);
}

}  // namespace vndlp::engine
