/*
 * Reads a mail into one text, its main header fields followed by its text parts, and a list of
 * attachments. MailExtractor makes one MessageReader per message; Run writes the header lines, and
 * Walk descends through the MIME parts and passes the leaves it keeps to AddText or Attach. Text
 * goes to the output as it is met, while attachments wait in m_attachments until the text is
 * finished. Part count and attached bytes run on across all levels, so their limits hold for the
 * message as a whole.
 */
#include "engine/extract/MailExtractor.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/extract/HtmlExtractor.h"
#include "engine/extract/MimeMessage.h"
#include "engine/extract/TextOutput.h"
#include "engine/text/TextDecoder.h"

namespace vndlp::engine {
namespace {

constexpr int kMaxMimeDepth = 16;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

class MessageReader {
 public:
  MessageReader(const FileFacts& facts, const EngineLimits& limits, ExtractSink& sink)
      : m_facts(facts),
        m_limits(limits),
        m_sink(sink),
        m_what("mail \"" + std::string(facts.name) + "\""),
        m_out(limits, sink, m_what) {}

  void Run() {
    const mime::Entity message = mime::ParseEntity(m_facts.bytes);
    for (const char* field : {"from", "to", "cc", "bcc", "subject"}) {
      const std::string_view value = message.Get(field);
      if (value.empty()) continue;
      std::string label(field);
      label[0] = static_cast<char>(label[0] - 'a' + 'A');
      m_out.Append(label + ": " + mime::DecodeHeaderValue(value));
      m_out.Break();
    }
    m_out.Append("\n");
    Walk(message, 0);
    // The text first, then the attachments, so the message's own text is the first node below it.
    m_out.Finish();
    for (auto& [name, bytes] : m_attachments) m_sink.AddFile(std::move(name), std::move(bytes));
  }

 private:
  size_t Cap() const {
    return static_cast<size_t>(std::min<uint64_t>(m_limits.maxFileBytes, RemainingBytes()));
  }
  // Attachments held here have not reached the sink yet, so they are taken off its answer: with
  // 100 bytes left and 30 held, 70 remain. Comparing first keeps the unsigned difference from
  // wrapping.
  uint64_t RemainingBytes() const {
    return m_sink.RemainingBytes() > m_uAttached ? m_sink.RemainingBytes() - m_uAttached : 0;
  }

  void Walk(const mime::Entity& entity, int depth) {
    if (!m_out.Wanted()) return;
    if (StartsWith(entity.type, "multipart/")) {
      // The message itself is at depth 0, so multiparts at depths 0 to 15 are opened, which bounds
      // the recursion.
      if (depth >= kMaxMimeDepth) {
        m_sink.Note(m_what + ": MIME parts nested deeper than " + std::to_string(kMaxMimeDepth) +
                    " are not read");
        return;
      }
      auto boundary = entity.typeParams.find("boundary");
      if (boundary == entity.typeParams.end()) {
        AddText(entity);
        return;
      }
      const size_t room =
          m_limits.maxArchiveMembers > m_uParts ? m_limits.maxArchiveMembers - m_uParts : 0;
      // One part more than there is room for is requested, to tell a full message from a cut one:
      // with a limit of 100 and 98 parts counted, room is 2, and a third part in the answer marks
      // the scan incomplete but is not read.
      const std::vector<std::string_view> parts =
          mime::SplitMultipart(entity.body, boundary->second, room + 1);
      if (parts.size() > room) {
        m_sink.Incomplete(m_what + ": member limit " + std::to_string(m_limits.maxArchiveMembers) +
                          " reached, further parts are not read");
      }
      std::vector<mime::Entity> children;
      for (size_t i = 0; i < parts.size() && i < room; ++i)
        children.push_back(mime::ParseEntity(parts[i]));
      // Counted before descending, so nested multiparts draw on the same limit.
      m_uParts += children.size();
      if (entity.type == "multipart/alternative") {
        // One rendering of the same text: plain when there is one, else the richest.
        const mime::Entity* chosen = nullptr;
        for (const mime::Entity& child : children) {
          // There is no early exit, so the last inline plain part wins.
          if (child.type == "text/plain" && !child.IsAttachment()) chosen = &child;
        }
        if (chosen == nullptr && !children.empty()) chosen = &children.back();
        for (const mime::Entity& child : children) {
          if (&child == chosen || child.IsAttachment()) Walk(child, depth + 1);
        }
        return;
      }
      for (const mime::Entity& child : children) Walk(child, depth + 1);
      return;
    }
    // An attached message becomes a file of its own instead of being walked here, so its parts do
    // not count towards this message's limit.
    if (entity.type == "message/rfc822" || entity.type == "message/global") {
      Attach(entity, entity.FileName().empty() ? "attached message.eml" : entity.FileName());
      return;
    }
    // Other text types, such as text/csv, are handed on as files, so that the engine chooses an
    // extractor for them.
    const bool textual =
        entity.type == "text/plain" || entity.type == "text/html" || entity.type == "text/enriched";
    if (!textual || entity.IsAttachment()) {
      const std::string name = entity.FileName();
      Attach(entity, name.empty() ? "part " + std::to_string(++m_uUnnamed) : name);
      return;
    }
    AddText(entity);
  }

  void AddText(const mime::Entity& entity) {
    bool cut = false;
    const size_t cap = static_cast<size_t>(std::min<uint64_t>(m_limits.maxTextBytes, Cap()));
    const std::string bytes = mime::DecodeBody(entity, cap, &cut);
    if (cut)
      m_sink.Incomplete(m_what + ": a text part is larger than the limit; only its start is read");
    auto charset = entity.typeParams.find("charset");
    const std::string declared =
        charset == entity.typeParams.end() ? std::string() : charset->second;
    if (entity.type == "text/html") {
      AppendHtmlText(bytes, declared, m_out);
    } else {
      // us-ascii counts as undeclared: the decoder gets an empty name for it.
      const bool plainAscii = declared.empty() || declared == "us-ascii";
      m_out.Append(
          text::Decode(bytes, plainAscii ? std::string_view() : std::string_view(declared)).utf8);
    }
    m_out.Break();
  }

  void Attach(const mime::Entity& entity, const std::string& name) {
    bool cut = false;
    const size_t cap = Cap();
    std::string bytes = mime::DecodeBody(entity, cap, &cut);
    if (cut) {
      // Decided on what was decoded up to the limit.
      m_sink.Incomplete(m_what + ": attachment \"" + name + "\" is larger than the limit (" +
                        std::to_string(cap) + " bytes); only its first " +
                        std::to_string(bytes.size()) + " bytes are scanned");
    }
    if (bytes.empty()) return;
    // Counted before the move below, after which the size of `bytes` can no longer be relied on.
    m_uAttached += bytes.size();
    m_attachments.emplace_back(name, std::move(bytes));
  }

  const FileFacts& m_facts;
  const EngineLimits& m_limits;
  ExtractSink& m_sink;
  // Must stay declared before m_out, whose initializer reads it: members are initialized in
  // declaration order.
  std::string m_what;
  TextOutput m_out;
  size_t m_uParts = 0;
  uint64_t m_uAttached = 0;
  uint32_t m_uUnnamed = 0;
  std::vector<std::pair<std::string, std::string>> m_attachments;
};

}  // namespace

bool MailExtractor::Accepts(const FileFacts& facts) const {
  if (facts.bytes.empty()) return false;
  if (facts.mimeType == "message/rfc822" || facts.mimeType == "message/news") return true;
  // A mail can be recognized as some plain text type, so the bytes of any text type are checked
  // for the look of a message.
  return StartsWith(facts.mimeType, "text/") && mime::LooksLikeMessage(facts.bytes);
}

bool MailExtractor::Extract(const FileFacts& facts, const EngineLimits& limits,
                            ExtractSink& sink) const {
  MessageReader reader(facts, limits, sink);
  reader.Run();
  // Replaces a recognized type such as text/plain, so that file-type rules see a mail.
  sink.SetContentType("message/rfc822");
  return true;
}

}  // namespace vndlp::engine
