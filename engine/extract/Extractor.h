// Content extractors: each turns the bytes of one file into what hangs below it in the content
// tree: its text, or the files inside it (archive members), which the engine then treats like any
// file one level deeper. The engine asks the extractors of ExtractorList() in order and uses the
// first that accepts the file.
//
// An extractor is stateless and shared by every scanning thread. It reports limits that cut in
// through the sink, and never throws. Documents are hostile input: every extractor bounds what it
// reads (the limits object: text size, time, members, ratio) and answers with what it got so far
// when a limit cuts in, so the file is still decided.
#ifndef VNDLP_ENGINE_EXTRACT_EXTRACTOR_H_
#define VNDLP_ENGINE_EXTRACT_EXTRACTOR_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Common/VnStream.h"
#include "engine/config/EngineLimits.h"

namespace vndlp::engine {

// What the extractor learns about the file.
struct FileFacts {
  std::string_view bytes;     // the content read (at most the file limit)
  uint64_t fileBytes = 0;     // the whole file's size
  std::string mimeType;       // recognized from the head
  std::string_view name;      // the file's path or member name, for notes
  std::string_view password;  // opens an encrypted archive (the root file's password), or empty
};

class ExtractSink {
 public:
  virtual ~ExtractSink() = default;
  // A UTF-8 text that lies in the file's bytes (or other memory that outlives the output).
  virtual void AddTextView(std::string_view utf8) = 0;
  // A UTF-8 text the extractor made; the output keeps it.
  virtual void AddOwnedText(std::string utf8) = 0;
  // A file found inside this one (name as the container calls it, UTF-8); the output keeps it.
  virtual void AddFile(std::string name, std::string bytes) = 0;
  // Bytes that may still be read or extracted in this scan (the total limit's rest).
  virtual uint64_t RemainingBytes() const = 0;
  virtual void Note(const std::string& line) = 0;
  // A note that content was not read in full (a limit cut in, time ran out, a member list could
  // not be opened): the scan is then incomplete.
  virtual void Incomplete(const std::string& line) { Note(line); }
  // Bytes that archives inside the scan's current file may still unpack, all levels together:
  // bounds a nested bomb whose every member alone stays under the limits.
  virtual uint64_t UnpackRoom() const { return UINT64_MAX; }
  // Takes `bytes` from the unpack room.
  virtual void Unpacked(uint64_t bytes) { (void)bytes; }
  // The incomplete note that the unpack room is spent: one per scan is enough, however many
  // archives of a nest find it so.
  virtual void UnpackRoomSpent(const std::string& line) { Incomplete(line); }
  // The content type the extractor found inside the file (a zip that holds a word-processing
  // document is a docx); replaces the recognizer's answer for file-type rules.
  virtual void SetContentType(std::string mime) = 0;
  // True once this file's extraction time (max_extract_seconds) is over.
  virtual bool TimeUp() const = 0;
};

class ContentExtractor : public contentextractor::CVnContentExtractor {
 public:
  virtual bool Accepts(const FileFacts& facts) const = 0;
  // Answers false when the content could not be extracted (noted through the sink).
  virtual bool Extract(const FileFacts& facts, const EngineLimits& limits,
                       ExtractSink& sink) const = 0;
  // The content type to report for a file this extractor accepted (may refine libmagic's answer).
  virtual std::string RefineMimeType(const FileFacts& facts) const { return facts.mimeType; }
};

// Every extractor, in the order they are asked. Listed in one place (ExtractorList.cpp).
const std::vector<const ContentExtractor*>& ExtractorList();

// The extractor for a file: the first of ExtractorList() that accepts it, or null. An empty
// `facts->mimeType` is recognized here (RecognizeMimeType) before the extractors are asked,
// except for a ZIP document that names itself in its first member: the document extractor takes
// that whatever libmagic says of it, reads the member list itself and tells the content type it
// finds, so libmagic is not asked and the type is left empty for the caller to recognize when
// the extraction told none.
const ContentExtractor* ChooseExtractor(FileFacts* facts);

}  // namespace vndlp::engine

#endif  // VNDLP_ENGINE_EXTRACT_EXTRACTOR_H_
