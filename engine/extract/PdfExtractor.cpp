/*
 * Turns a PDF into text, page by page, and then hands its attached files to the sink. Extract
 * returns false, with a note, when the document cannot be opened or unlocked, so that no text or
 * file has been emitted by then. Once it is open the result is true, even if a limit cuts the
 * pages or leaves out attachments; those cuts are reported as incomplete.
 */
#include "engine/extract/PdfExtractor.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-embedded-file.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/extract/TextOutput.h"

namespace vndlp::engine {
namespace {

void IgnorePopplerMessage(const std::string&, void*) {}

// The error function is global to the process, so it is set once, however many threads extract at
// the same time.
void SilencePoppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(IgnorePopplerMessage, nullptr); });
}

}  // namespace

bool PdfExtractor::Accepts(const FileFacts& facts) const {
  return facts.mimeType == "application/pdf" || facts.bytes.substr(0, 5) == "%PDF-";
}

bool PdfExtractor::Extract(const FileFacts& facts, const EngineLimits& limits,
                           ExtractSink& sink) const {
  SilencePoppler();
  const std::string what = "pdf \"" + std::string(facts.name) + "\"";
  // The loader takes the length as an int, so a larger size would not survive the cast below.
  if (facts.bytes.size() > static_cast<size_t>(INT_MAX)) {
    sink.Note(what + ": larger than the PDF reader takes; scanned as it is");
    return false;
  }
  const std::string password(facts.password);
  std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
      facts.bytes.data(), static_cast<int>(facts.bytes.size()), password, password));
  if (!document) {
    sink.Note(what + ": cannot be read as PDF; scanned as it is");
    return false;
  }
  // A document that still needs a password comes back as an object, not as null, so this needs its
  // own check.
  if (document->is_locked()) {
    sink.Note(
        what + ": encrypted" +
        (password.empty() ? " and no password was given" : " and the password does not open it") +
        "; scanned as it is");
    return false;
  }
  {
    TextOutput out(limits, sink, what);
    const int pages = document->pages();
    for (int i = 0; i < pages && out.Wanted(); ++i) {
      // Checked before page i is read, so i is the number of pages already done: stopping at i = 3
      // of 10 reports "after 3 of 10 pages".
      if (sink.TimeUp()) {
        out.Incomplete("extraction time limit (" + std::to_string(limits.maxExtractMillis / 1000) +
                       " s) reached after " + std::to_string(i) + " of " + std::to_string(pages) +
                       " pages");
        break;
      }
      std::unique_ptr<poppler::page> page(document->create_page(i));
      if (!page) continue;
      const poppler::byte_array text =
          page->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
      std::string_view pageText(text.data(), text.size());
      // strchr also matches the terminating NUL of its set, so trailing NUL bytes are trimmed
      // along with the blanks.
      while (!pageText.empty() && std::strchr(" \t\r\n\f", pageText.back()) != nullptr)
        pageText.remove_suffix(1);
      if (!pageText.empty()) out.Append(pageText);
      // Runs for blank pages too, and keeps the last word of one page apart from the first of the
      // next.
      out.Break();
    }
  }
  if (document->has_embedded_files()) {
    uint32_t added = 0;
    for (poppler::embedded_file* file : document->embedded_files()) {
      if (file == nullptr || !file->is_valid()) continue;
      // Only files handed to the sink count; those skipped as invalid, empty or too large do not
      // use up the limit.
      if (added >= limits.maxArchiveMembers) {
        sink.Incomplete(what + ": member limit " + std::to_string(limits.maxArchiveMembers) +
                        " reached, further attached files are not extracted");
        break;
      }
      // The reader unpacks an attached file whole, without a cap of ours, so only files that
      // declare their size, within the file, total and ratio limits, are unpacked.
      const uint64_t cap =
          std::min<uint64_t>({limits.maxFileBytes, sink.RemainingBytes(),
                              std::max<uint64_t>(facts.bytes.size() * limits.maxRatio, 1u << 20)});
      // The ratio part of the cap has a floor of 1 MiB: a 2048-byte PDF with a ratio of 100 would
      // allow 204800 bytes, raised to 1048576. The remaining total is asked for again for each
      // file.
      const int size = file->size();
      if (size < 0) {
        sink.Incomplete(what + ": attached file \"" + file->name() +
                        "\" does not declare its size; not extracted");
        continue;
      }
      if (static_cast<uint64_t>(size) > cap) {
        sink.Incomplete(what + ": attached file \"" + file->name() +
                        "\" is larger than the limit (" + std::to_string(cap) +
                        " bytes); not scanned");
        continue;
      }
      const poppler::byte_array data = file->data();
      // The unpacked length is checked again because the size tested above was only the declared
      // one.
      if (data.empty() || data.size() > cap) continue;
      ++added;
      // The number counts files handed on, not unnamed ones: an unnamed file after one named file
      // is "attachment 2".
      sink.AddFile(file->name().empty() ? "attachment " + std::to_string(added) : file->name(),
                   std::string(data.data(), data.size()));
    }
  }
  return true;
}

}  // namespace vndlp::engine
