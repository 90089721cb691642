// Documents written at test time, for the extraction and detection tests and the documents
// benchmark: Office Open XML and OpenDocument packages (parts written here, zipped by the 7z
// command), PDF (written object by object with a correct cross-reference table), RTF, HTML,
// e-mail messages, compound files and Word, Excel and PowerPoint 97-2003 documents in them, and
// text in legacy encodings. Each writer takes the paragraphs to put in the document, so a test
// knows exactly which text each format must yield.
#ifndef CG_TESTS_ENGINE_DOCUMENTCORPUS_H_
#define CG_TESTS_ENGINE_DOCUMENTCORPUS_H_

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/Base64.h"
#include "tests/module/archive/ArchiveFixtures.h"

namespace doccorpus {

using Paragraphs = std::vector<std::string>;

inline std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

inline std::string Base64(const std::string& bytes) {
  const std::string out = cg::Base64Encode(bytes);
  std::string wrapped;
  for (size_t i = 0; i < out.size(); i += 76) wrapped += out.substr(i, 76) + "\r\n";
  return wrapped;
}

// A folder where packages are assembled: parts are written below "<name>.parts/" and zipped in the
// order given (the order a package's first member decides what libmagic says).
class Writer {
 public:
  const cg::testing::TempDir& Dir() const { return m_dir; }

  // Zips `parts` (name, content) into `name`; answers its path or "" when 7z failed.
  std::string Package(const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& parts,
                      bool storeFirst = false) const {
    const std::string folder = m_dir.Sub(name + ".parts");
    std::vector<std::string> names;
    for (const auto& [part, content] : parts) {
      m_dir.Write(name + ".parts/" + part, content);
      names.push_back(part);
    }
    const std::string path = m_dir.Sub(name);
    // The first part alone first (stored when asked: an OpenDocument "mimetype"), then the rest.
    std::vector<std::string> first = {"sh", "-c", "cd \"$0\" && exec 7z a -bd -y -tzip \"$@\"",
                                      folder, path};
    if (storeFirst) first.push_back("-mx0");
    first.push_back(names.front());
    if (cg::testing::RunProgram(first) != 0) return {};
    if (names.size() > 1) {
      std::vector<std::string> rest = {"sh", "-c", "cd \"$0\" && exec 7z a -bd -y -tzip \"$@\"",
                                       folder, path};
      rest.insert(rest.end(), names.begin() + 1, names.end());
      if (cg::testing::RunProgram(rest) != 0) return {};
    }
    return path;
  }

  std::string File(const std::string& name, const std::string& bytes) const {
    return m_dir.Write(name, bytes);
  }

 private:
  cg::testing::TempDir m_dir;
};

inline std::string Docx(const Writer& w, const std::string& name, const Paragraphs& body,
                        const Paragraphs& header = {},
                        const std::vector<std::pair<std::string, std::string>>& embedded = {}) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (const std::string& p : body) {
    // Each paragraph split over two runs, with properties and a field instruction in between, as
    // word processors write them.
    const size_t half = p.size() / 2;
    size_t cut = half;
    while (cut < p.size() && (static_cast<unsigned char>(p[cut]) & 0xC0) == 0x80) ++cut;
    doc +=
        "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" +
        XmlEscape(p.substr(0, cut)) +
        "</w:t></w:r><w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:t>" +
        XmlEscape(p.substr(cut)) + "</w:t></w:r></w:p>";
  }
  doc += "<w:sectPr/></w:body></w:document>";
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>";
  std::vector<std::pair<std::string, std::string>> parts;
  if (!header.empty()) {
    types +=
        "<Override PartName=\"/word/header1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml\"/>";
    std::string hdr =
        "<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
    for (const std::string& p : header)
      hdr += "<w:p><w:r><w:t>" + XmlEscape(p) + "</w:t></w:r></w:p>";
    parts.emplace_back("word/header1.xml", hdr + "</w:hdr>");
  }
  types += "</Types>";
  std::vector<std::pair<std::string, std::string>> all = {
      {"[Content_Types].xml", types},
      {"_rels/.rels",
       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
       "Target=\"word/document.xml\"/></Relationships>"},
      {"word/document.xml", doc}};
  all.insert(all.end(), parts.begin(), parts.end());
  for (const auto& [part, bytes] : embedded) all.emplace_back("word/embeddings/" + part, bytes);
  return w.Package(name, all);
}

// Rows of cells; strings go to the shared strings part, numbers stay inline.
inline std::string Xlsx(const Writer& w, const std::string& name,
                        const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> shared;
  std::string sheet =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (size_t r = 0; r < rows.size(); ++r) {
    sheet += "<row r=\"" + std::to_string(r + 1) + "\">";
    for (const std::string& cell : rows[r]) {
      const bool number = !cell.empty() &&
                          cell.find_first_not_of("0123456789") == std::string::npos &&
                          cell.size() < 10;
      if (number) {
        sheet += "<c><f>SUM(A1)</f><v>" + cell + "</v></c>";
      } else {
        sheet += "<c t=\"s\"><v>" + std::to_string(shared.size()) + "</v></c>";
        shared.push_back(cell);
      }
    }
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";
  std::string strings =
      "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (const std::string& s : shared)
    strings += "<si><t>" + XmlEscape(s) + "</t><rPh><t>PHONETIC</t></rPh></si>";
  strings += "</sst>";
  const std::string types =
      "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
      "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
      "</Types>";
  return w.Package(
      name,
      {{"[Content_Types].xml", types},
       {"xl/workbook.xml",
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheets>"
        "<sheet name=\"Customers\" sheetId=\"1\"/></sheets></workbook>"},
       {"xl/worksheets/sheet1.xml", sheet},
       {"xl/sharedStrings.xml", strings}});
}

inline std::string Pptx(const Writer& w, const std::string& name, const Paragraphs& slides) {
  std::string types =
      "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Override PartName=\"/ppt/presentation.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/>";
  std::vector<std::pair<std::string, std::string>> parts;
  for (size_t i = 0; i < slides.size(); ++i) {
    const std::string part = "ppt/slides/slide" + std::to_string(i + 1) + ".xml";
    types +=
        "<Override PartName=\"/" + part +
        "\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slide+xml\"/>";
    parts.emplace_back(
        part,
        "<p:sld xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><p:cSld><p:spTree><p:sp><p:txBody>"
        "<a:p><a:r><a:rPr lang=\"en-US\"/><a:t>" +
            XmlEscape(slides[i]) +
            "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>");
  }
  types += "</Types>";
  std::vector<std::pair<std::string, std::string>> all = {
      {"[Content_Types].xml", types}, {"ppt/presentation.xml", "<p:presentation xmlns:p=\"x\"/>"}};
  // Written last-slide first, so the natural order must come from the reader.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) all.push_back(*it);
  return w.Package(name, all);
}

// OpenDocument: "odt", "ods" or "odp".
inline std::string Odf(const Writer& w, const std::string& name, const std::string& kind,
                       const Paragraphs& body) {
  const std::string mime = kind == "ods"   ? "application/vnd.oasis.opendocument.spreadsheet"
                           : kind == "odp" ? "application/vnd.oasis.opendocument.presentation"
                                           : "application/vnd.oasis.opendocument.text";
  std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\"><office:automatic-styles/><office:body>";
  if (kind == "ods") {
    content += "<office:spreadsheet><table:table table:name=\"Sheet1\">";
    for (const std::string& p : body) {
      content +=
          "<table:table-row><table:table-cell><text:p>" + XmlEscape(p) +
          "</text:p></table:table-cell><table:table-cell table:number-columns-repeated=\"3\"/></table:table-row>";
    }
    content += "</table:table></office:spreadsheet>";
  } else if (kind == "odp") {
    content += "<office:presentation>";
    for (const std::string& p : body) {
      content += "<draw:page><draw:frame><draw:text-box><text:p>" + XmlEscape(p) +
                 "</text:p></draw:text-box></draw:frame></draw:page>";
    }
    content += "</office:presentation>";
  } else {
    content += "<office:text>";
    for (const std::string& p : body) {
      // Two blanks written as text:s, as OpenDocument stores repeated blanks.
      const size_t blank = p.find(' ');
      if (blank == std::string::npos) {
        content += "<text:p>" + XmlEscape(p) + "</text:p>";
      } else {
        content += "<text:p>" + XmlEscape(p.substr(0, blank)) + " <text:s/>" +
                   XmlEscape(p.substr(blank + 1)) + "</text:p>";
      }
    }
    content += "</office:text>";
  }
  content += "</office:body></office:document-content>";
  return w.Package(name,
                   {{"mimetype", mime},
                    {"content.xml", content},
                    {"META-INF/manifest.xml", "<manifest:manifest xmlns:manifest=\"m\"/>"}},
                   true);
}

// PDF 1.4 with one page per entry of `pages` (lines of ASCII text), Helvetica, and optional
// attached files.
inline std::string Pdf(const std::vector<Paragraphs>& pages,
                       const std::vector<std::pair<std::string, std::string>>& attachments = {}) {
  std::vector<std::string> objects;  // objects[i] is object i + 1
  auto add = [&](const std::string& body) {
    objects.push_back(body);
    return objects.size();
  };
  add("");  // 1: catalog, filled below
  add("");  // 2: pages
  const size_t font =
      add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::string kids;
  for (const Paragraphs& lines : pages) {
    std::string stream = "BT /F1 12 Tf 72 720 Td 14 TL\n";
    for (const std::string& line : lines) {
      std::string escaped;
      for (char c : line) {
        if (c == '(' || c == ')' || c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
      }
      stream += "(" + escaped + ") Tj T*\n";
    }
    stream += "ET\n";
    const size_t contents =
        add("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream");
    const size_t page =
        add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
            std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
    kids += std::to_string(page) + " 0 R ";
  }
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  std::string names;
  for (const auto& [fileName, bytes] : attachments) {
    const size_t stream = add("<< /Type /EmbeddedFile /Length " + std::to_string(bytes.size()) +
                              " /Params << /Size " + std::to_string(bytes.size()) +
                              " >> >>\nstream\n" + bytes + "\nendstream");
    const size_t spec = add("<< /Type /Filespec /F (" + fileName + ") /UF (" + fileName +
                            ") /EF << /F " + std::to_string(stream) + " 0 R >> >>");
    names += "(" + fileName + ") " + std::to_string(spec) + " 0 R ";
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R" +
               (names.empty() ? std::string()
                              : " /Names << /EmbeddedFiles << /Names [" + names + "] >> >>") +
               " >>";
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// RTF with a Chinese font (charset 134): `gbkBytes` are written as \'hh escapes in that font,
// `unicodeText` (ASCII letters only) as \uN escapes with a '?' fallback.
inline std::string Rtf(const Paragraphs& ascii, const std::string& gbkBytes = {},
                       const std::string& unicodeText = {}) {
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fnil\\fcharset134 SimSun;}}"
      "{\\colortbl;\\red0\\green0\\blue0;}{\\*\\generator Writer 1.0;}{\\info{\\title Quarterly}}"
      "\\viewkind4\\uc1\\pard\\f0\\fs20 ";
  for (const std::string& p : ascii) {
    for (char c : p) {
      if (c == '\\' || c == '{' || c == '}') rtf.push_back('\\');
      rtf.push_back(c);
    }
    rtf += "\\par\n";
  }
  if (!gbkBytes.empty()) {
    rtf += "{\\f1 ";
    char hex[8];
    for (unsigned char c : gbkBytes) {
      std::snprintf(hex, sizeof hex, "\\'%02x", c);
      rtf += hex;
    }
    rtf += "}\\par\n";
  }
  if (!unicodeText.empty()) {
    for (char c : unicodeText) rtf += "\\u" + std::to_string(static_cast<int>(c)) + "?";
    rtf += "\\par\n";
  }
  rtf +=
      "{\\*\\bkmkstart hidden_mark}{\\pict\\pngblip 89504e470d0a}{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt link}}}";
  return rtf;
}

// An OLE 1.0 embedded object of `className` with `native` as its data.
inline std::string OleObject(const std::string& className, const std::string& native) {
  auto u32 = [](uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
  };
  auto text = [&](const std::string& t) {
    return u32(static_cast<uint32_t>(t.size() + 1)) + t + std::string(1, '\0');
  };
  return u32(0x0501) + u32(2) + text(className) + text("") + text("") +
         u32(static_cast<uint32_t>(native.size())) + native;
}

// The native data of a "Package" object: a file dropped into a document.
inline std::string PackagedFile(const std::string& name, const std::string& bytes) {
  auto u32 = [](uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
  };
  const std::string temporary = "C:\\Users\\x\\AppData\\Local\\Temp\\" + name;
  return std::string("\x02\x00", 2) + name + std::string(1, '\0') + "C:\\work\\" + name +
         std::string(1, '\0') + u32(0x00030000) + u32(static_cast<uint32_t>(temporary.size() + 1)) +
         temporary + std::string(1, '\0') + u32(static_cast<uint32_t>(bytes.size())) + bytes;
}

// An RTF document with `text` and each of `objects` embedded (\object\objemb, \objdata in hex).
inline std::string RtfWithObjects(const std::string& text,
                                  const std::vector<std::string>& objects) {
  std::string rtf = "{\\rtf1\\ansi\\deff0 " + text + "\\par\n";
  for (const std::string& object : objects) {
    rtf += "{\\object\\objemb{\\*\\objclass Package}\\objw100\\objh100{\\*\\objdata\n";
    char hex[4];
    for (size_t i = 0; i < object.size(); ++i) {
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(object[i]));
      rtf += hex;
      if (i % 64 == 63) rtf += "\n";
    }
    rtf += "}{\\result {\\pict\\wmetafile8 0100}}}\\par\n";
  }
  return rtf + "after the objects}";
}

// Little-endian fields appended to a byte string.
inline void PutLe(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

struct CompoundFileOptions {
  unsigned sectorShift = 9;  // 9: 512-byte sectors (version 3); 12: 4096-byte sectors (version 4)
  std::string loopStream;    // this stream's third sector points back to its first (a FAT loop)
};

// A compound file whose root storage holds `streams` (name, bytes; ASCII names). Streams below
// 4096 bytes go to the mini stream, the others to chains of regular sectors. Laid out as: FAT
// sectors (as many as the file needs: more than one past 128 sectors), directory, mini FAT, mini
// stream, then the regular streams in order, so that cutting the file's end cuts those last.
inline std::string CompoundFile(const std::vector<std::pair<std::string, std::string>>& streams,
                                const CompoundFileOptions& options = {}) {
  constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSector = 0xFFFFFFFD, kCutoff = 4096;
  const size_t sectorBytes = size_t(1) << options.sectorShift;
  auto sectorsOf = [&](size_t bytes) {
    return static_cast<uint32_t>((bytes + sectorBytes - 1) / sectorBytes);
  };
  // The mini stream and its allocation table.
  std::string mini;
  std::vector<uint32_t> miniFat;
  std::vector<uint32_t> start(streams.size(), kEnd);
  for (size_t i = 0; i < streams.size(); ++i) {
    const std::string& bytes = streams[i].second;
    if (bytes.empty() || bytes.size() >= kCutoff) continue;
    start[i] = static_cast<uint32_t>(mini.size() / 64);
    const uint32_t count = static_cast<uint32_t>((bytes.size() + 63) / 64);
    for (uint32_t k = 0; k < count; ++k) miniFat.push_back(k + 1 < count ? start[i] + k + 1 : kEnd);
    mini += bytes + std::string((64 - bytes.size() % 64) % 64, '\0');
  }
  std::string miniFatBytes;
  for (uint32_t next : miniFat) PutLe(&miniFatBytes, next, 4);
  // Regular sectors after the FAT: directory, mini FAT, mini stream, the large streams.
  const uint32_t directorySectors = sectorsOf((streams.size() + 1) * 128);
  uint32_t dataSectors = directorySectors + sectorsOf(miniFatBytes.size()) + sectorsOf(mini.size());
  for (const auto& [name, bytes] : streams) {
    if (bytes.size() >= kCutoff) dataSectors += sectorsOf(bytes.size());
  }
  uint32_t fatSectors = 1;
  while (fatSectors * (sectorBytes / 4) < fatSectors + dataSectors) ++fatSectors;
  std::vector<uint32_t> fat(fatSectors, kFatSector);
  auto chain = [&](size_t bytes) {
    if (bytes == 0) return kEnd;
    const uint32_t first = static_cast<uint32_t>(fat.size());
    const uint32_t count = sectorsOf(bytes);
    for (uint32_t k = 0; k < count; ++k) fat.push_back(k + 1 < count ? first + k + 1 : kEnd);
    return first;
  };
  const uint32_t directoryStart = chain(directorySectors * sectorBytes);
  const uint32_t miniFatStart = chain(miniFatBytes.size());
  const uint32_t miniStart = chain(mini.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].second.size() < kCutoff) continue;
    start[i] = chain(streams[i].second.size());
    if (streams[i].first == options.loopStream && sectorsOf(streams[i].second.size()) >= 4)
      fat[start[i] + 2] = start[i];
  }
  fat.resize(fatSectors * (sectorBytes / 4), kFree);
  // The directory: the root, then each stream, chained as right siblings below the root.
  std::string directory;
  auto entry = [&](const std::string& name, uint8_t type, uint32_t right, uint32_t child,
                   uint32_t first, uint64_t size) {
    std::string raw;
    for (char c : name) PutLe(&raw, static_cast<unsigned char>(c), 2);
    raw.resize(64, '\0');
    PutLe(&raw, (name.size() + 1) * 2, 2);
    raw.push_back(static_cast<char>(type));
    raw.push_back('\x01');  // black
    PutLe(&raw, kFree, 4);  // no left sibling
    PutLe(&raw, right, 4);
    PutLe(&raw, child, 4);
    raw.resize(0x74, '\0');  // class id, state bits, times
    PutLe(&raw, first, 4);
    PutLe(&raw, size, 8);
    directory += raw;
  };
  entry("Root Entry", 5, kFree, streams.empty() ? kFree : 1, mini.empty() ? kEnd : miniStart,
        mini.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    entry(streams[i].first, 2, i + 1 < streams.size() ? static_cast<uint32_t>(i + 2) : kFree, kFree,
          start[i], streams[i].second.size());
  }
  // The header, then every sector in order.
  std::string file("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  file.resize(0x18, '\0');
  PutLe(&file, 0x3E, 2);
  PutLe(&file, options.sectorShift == 12 ? 4 : 3, 2);
  PutLe(&file, 0xFFFE, 2);
  PutLe(&file, options.sectorShift, 2);
  PutLe(&file, 6, 2);
  file.resize(0x28, '\0');
  PutLe(&file, options.sectorShift == 12 ? directorySectors : 0, 4);
  PutLe(&file, fatSectors, 4);
  PutLe(&file, directoryStart, 4);
  PutLe(&file, 0, 4);
  PutLe(&file, kCutoff, 4);
  PutLe(&file, miniFat.empty() ? kEnd : miniFatStart, 4);
  PutLe(&file, sectorsOf(miniFatBytes.size()), 4);
  PutLe(&file, kEnd, 4);  // no DIFAT sectors: up to 109 FAT sectors are listed here
  PutLe(&file, 0, 4);
  for (uint32_t i = 0; i < 109; ++i) PutLe(&file, i < fatSectors ? i : kFree, 4);
  file.resize(sectorBytes, '\0');
  auto sectors = [&](const std::string& bytes) {
    file += bytes;
    file.resize(file.size() + (sectorBytes - bytes.size() % sectorBytes) % sectorBytes, '\0');
  };
  std::string fatBytes;
  for (uint32_t next : fat) PutLe(&fatBytes, next, 4);
  sectors(fatBytes);
  sectors(directory);
  sectors(miniFatBytes);
  sectors(mini);
  for (const auto& [name, bytes] : streams) {
    if (bytes.size() >= kCutoff) sectors(bytes);
  }
  return file;
}

// One piece of a Word document's text: windows-1252 bytes (compressed) or UTF-16LE.
struct WordPiece {
  std::string bytes;
  bool compressed = true;
};

struct WordOptions {
  bool encrypted = false;
  bool table0 = false;              // the table stream is "0Table" instead of "1Table"
  uint16_t ident = 0xA5EC;          // the FIB's identifier
  uint32_t clxOffset = UINT32_MAX;  // where the FIB says the Clx lies (default: where it is)
  uint32_t lastPieceOverrun = 0;    // characters the last piece claims past its text
  std::vector<std::pair<std::string, std::string>> moreStreams;  // after the Word streams
  CompoundFileOptions container;
};

// A Word 97-2003 document: a FIB (base, 14 shorts, 22 longs with ccpText, 93 offset/length pairs
// with the Clx at pair 33), the pieces' text after it, and a table stream with one formatting
// record and the piece table. Control characters in the pieces are written as given.
inline std::string WordDoc(const std::vector<WordPiece>& pieces, const WordOptions& options = {}) {
  constexpr size_t kFibBytes = 32 + 2 + 14 * 2 + 2 + 22 * 4 + 2 + 93 * 8;
  std::string text;
  std::vector<uint32_t> cps = {0}, fcs;
  for (const WordPiece& piece : pieces) {
    const size_t at = kFibBytes + text.size();
    fcs.push_back(piece.compressed ? static_cast<uint32_t>(at * 2) | 0x40000000u
                                   : static_cast<uint32_t>(at));
    cps.push_back(cps.back() + static_cast<uint32_t>(piece.compressed ? piece.bytes.size()
                                                                      : piece.bytes.size() / 2));
    text += piece.bytes;
  }
  if (!pieces.empty()) cps.back() += options.lastPieceOverrun;
  std::string plc;
  for (uint32_t cp : cps) PutLe(&plc, cp, 4);
  for (uint32_t fc : fcs) {
    PutLe(&plc, 0, 2);
    PutLe(&plc, fc, 4);
    PutLe(&plc, 0, 2);
  }
  // Other tables first (the Clx does not start the stream), then a Prc with two bytes of
  // properties.
  std::string table(16, '\x00');
  const size_t clx = table.size();
  table += std::string("\x01\x02\x00\x08\x00\x02", 6);
  PutLe(&table, plc.size(), 4);
  table += plc;
  std::string fib;
  PutLe(&fib, options.ident, 2);
  PutLe(&fib, 0x00C1, 2);  // nFib
  PutLe(&fib, 0, 2);
  PutLe(&fib, 0x0409, 2);  // lid
  PutLe(&fib, 0, 2);
  PutLe(&fib, (options.table0 ? 0 : 0x0200) | (options.encrypted ? 0x0100 : 0), 2);
  fib.resize(32, '\0');
  PutLe(&fib, 14, 2);
  fib.resize(fib.size() + 14 * 2, '\0');
  PutLe(&fib, 22, 2);
  for (uint32_t i = 0; i < 22; ++i)
    PutLe(&fib, i == 0 ? kFibBytes + text.size() : i == 3 ? cps.back() : 0, 4);
  PutLe(&fib, 93, 2);
  for (uint32_t i = 0; i < 93; ++i) {
    PutLe(&fib, i == 33 ? (options.clxOffset == UINT32_MAX ? clx : options.clxOffset) : 0, 4);
    PutLe(&fib, i == 33 ? table.size() - clx : 0, 4);
  }
  std::vector<std::pair<std::string, std::string>> streams = {
      {options.table0 ? "0Table" : "1Table", table},
      {"WordDocument", fib + text},
      {"\x01"
       "CompObj",
       std::string(76, '\x01')}};
  streams.insert(streams.end(), options.moreStreams.begin(), options.moreStreams.end());
  return CompoundFile(streams, options.container);
}

// Excel 97-2003 workbooks: BIFF8 records in a "Workbook" stream.
inline std::string XlsRecord(uint16_t type, const std::string& data) {
  std::string record;
  PutLe(&record, type, 2);
  PutLe(&record, data.size(), 2);
  return record + data;
}

// A record whose header declares `declaredBytes` while only `data` follows (a damaged record).
inline std::string XlsBrokenRecord(uint16_t type, uint16_t declaredBytes, const std::string& data) {
  std::string record;
  PutLe(&record, type, 2);
  PutLe(&record, declaredBytes, 2);
  return record + data;
}

inline std::string XlsCellHead(uint16_t row, uint16_t col) {
  std::string head;
  PutLe(&head, row, 2);
  PutLe(&head, col, 2);
  PutLe(&head, 0x0F, 2);  // format
  return head;
}

inline std::string XlsLabelSst(uint16_t row, uint16_t col, uint32_t index) {
  std::string data = XlsCellHead(row, col);
  PutLe(&data, index, 4);
  return XlsRecord(0x00FD, data);
}

// An inline label of 8-bit (windows-1252) chars.
inline std::string XlsLabel(uint16_t row, uint16_t col, const std::string& latin1) {
  std::string data = XlsCellHead(row, col);
  PutLe(&data, latin1.size(), 2);
  data.push_back('\0');
  return XlsRecord(0x0204, data + latin1);
}

inline std::string XlsNumber(uint16_t row, uint16_t col, double value) {
  uint64_t bits = 0;
  static_assert(sizeof(bits) == sizeof(value));
  std::memcpy(&bits, &value, sizeof(bits));
  std::string data = XlsCellHead(row, col);
  PutLe(&data, bits, 8);
  return XlsRecord(0x0203, data);
}

// An RK value holding an integer, divided by 100 when `hundredths`.
inline uint32_t XlsRkInt(int32_t value, bool hundredths = false) {
  return (static_cast<uint32_t>(value) << 2) | 0x2u | (hundredths ? 0x1u : 0x0u);
}

inline std::string XlsRk(uint16_t row, uint16_t col, uint32_t rk) {
  std::string data = XlsCellHead(row, col);
  PutLe(&data, rk, 4);
  return XlsRecord(0x027E, data);
}

inline std::string XlsMulRk(uint16_t row, uint16_t firstCol, const std::vector<uint32_t>& rks) {
  std::string data;
  PutLe(&data, row, 2);
  PutLe(&data, firstCol, 2);
  for (uint32_t rk : rks) {
    PutLe(&data, 0x0F, 2);
    PutLe(&data, rk, 4);
  }
  PutLe(&data, firstCol + rks.size() - 1, 2);
  return XlsRecord(0x00BD, data);
}

// A formula whose cached result is text: FORMULA (result marked as a string), then STRING.
inline std::string XlsFormulaText(uint16_t row, uint16_t col, const std::string& latin1) {
  std::string formula = XlsCellHead(row, col);
  formula += std::string("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8);
  formula += std::string(8, '\0');  // flags, cache, an empty expression
  std::string text;
  PutLe(&text, latin1.size(), 2);
  text.push_back('\0');
  return XlsRecord(0x0006, formula) + XlsRecord(0x0207, text + latin1);
}

// One string of the shared string table. Chars are written as UTF-16LE when `wide`, else as their
// low bytes. With `splitAt` (a char index), the record ends there and a CONTINUE record goes on,
// starting with a flags byte of `wideAfterSplit` when chars are left (at the string's length the
// CONTINUE starts with the runs and extension, without one).
struct XlsString {
  std::u16string text;
  bool wide = false;
  uint16_t runs = 0;       // formatting runs: 4 bytes each after the chars
  uint32_t extension = 0;  // bytes of phonetic data after the runs
  size_t splitAt = std::u16string::npos;
  bool wideAfterSplit = false;
};

struct XlsSheet {
  std::string name;   // ASCII
  std::string cells;  // cell records (XlsLabelSst, XlsNumber, ...)
};

struct XlsOptions {
  bool encrypted = false;      // a FILEPASS record after the globals' BOF
  uint32_t missingShared = 0;  // the table claims this many more strings than it holds
  uint16_t version = 0x0600;   // of every BOF; 0x0500: BIFF5
  std::string streamName = "Workbook";
  CompoundFileOptions container;
};

// A workbook: the globals (BOF, [FILEPASS], a BOUNDSHEET per sheet, the SST, EOF), then each
// sheet's BOF, cells and EOF.
inline std::string Xls(const std::vector<XlsSheet>& sheets, const std::vector<XlsString>& shared,
                       const XlsOptions& options = {}) {
  auto bof = [&](uint16_t type) {
    std::string data;
    PutLe(&data, options.version, 2);
    PutLe(&data, type, 2);
    data.resize(16, '\0');  // build, year, history, lowest version
    return XlsRecord(0x0809, data);
  };
  auto chars = [](const std::u16string& text, size_t from, size_t to, bool wide) {
    std::string bytes;
    for (size_t i = from; i < to && i < text.size(); ++i) PutLe(&bytes, text[i], wide ? 2 : 1);
    return bytes;
  };
  std::vector<std::string> sstParts(1);
  PutLe(&sstParts[0], shared.size() + options.missingShared, 4);
  PutLe(&sstParts[0], shared.size() + options.missingShared, 4);
  for (const XlsString& s : shared) {
    std::string& head = sstParts.back();
    PutLe(&head, s.text.size(), 2);
    head.push_back(static_cast<char>((s.wide ? 0x01 : 0) | (s.extension > 0 ? 0x04 : 0) |
                                     (s.runs > 0 ? 0x08 : 0)));
    if (s.runs > 0) PutLe(&head, s.runs, 2);
    if (s.extension > 0) PutLe(&head, s.extension, 4);
    const size_t split = std::min(s.splitAt, s.text.size());
    head += chars(s.text, 0, split, s.wide);
    if (s.splitAt != std::u16string::npos) {
      sstParts.emplace_back();
      if (split < s.text.size()) sstParts.back().push_back(s.wideAfterSplit ? '\x01' : '\x00');
      sstParts.back() += chars(s.text, split, s.text.size(), s.wideAfterSplit);
    }
    // Formatting bytes that would show as text if they were not skipped.
    for (uint32_t i = 0; i < 4u * s.runs + s.extension; ++i)
      sstParts.back().push_back("leak"[i % 4]);
  }
  std::string sst = XlsRecord(0x00FC, sstParts[0]);
  for (size_t i = 1; i < sstParts.size(); ++i) sst += XlsRecord(0x003C, sstParts[i]);
  std::vector<std::string> boundSheets;
  size_t globalsBytes = bof(0x0005).size() + (options.encrypted ? 4 + 6 : 0) + sst.size() + 4;
  for (const XlsSheet& sheet : sheets) globalsBytes += 4 + 8 + sheet.name.size();
  std::string globals = bof(0x0005);
  if (options.encrypted) globals += XlsRecord(0x002F, std::string("\x01\x00\x01\x00\x01\x00", 6));
  std::string body;
  for (const XlsSheet& sheet : sheets) {
    std::string data;
    PutLe(&data, globalsBytes + body.size(), 4);
    data += std::string("\x00\x00", 2);  // visible worksheet
    PutLe(&data, sheet.name.size(), 1);
    data.push_back('\0');
    globals += XlsRecord(0x0085, data + sheet.name);
    body += bof(0x0010) + sheet.cells + XlsRecord(0x000A, "");
  }
  globals += sst + XlsRecord(0x000A, "");
  return CompoundFile({{options.streamName, globals + body}}, options.container);
}

// PowerPoint 97-2003 presentations: records in a "PowerPoint Document" stream. A record's header
// declares `declaredBytes` (default: the body's size; more makes a damaged record).
inline std::string PptRecord(uint16_t type, const std::string& body, bool container = false,
                             uint32_t declaredBytes = UINT32_MAX) {
  std::string record;
  PutLe(&record, container ? 0x000F : 0x0000, 2);
  PutLe(&record, type, 2);
  PutLe(&record, declaredBytes == UINT32_MAX ? body.size() : declaredBytes, 4);
  return record + body;
}

inline std::string PptContainer(uint16_t type, const std::string& children) {
  return PptRecord(type, children, true);
}

inline std::string PptUtf16(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) PutLe(&bytes, c, 2);
  return bytes;
}

inline std::string PptTextChars(const std::u16string& text) {
  return PptRecord(0x0FA0, PptUtf16(text));
}
// One byte per char: the low byte of its UTF-16 code.
inline std::string PptTextBytes(const std::string& latin1) { return PptRecord(0x0FA8, latin1); }
inline std::string PptCString(const std::u16string& text) {
  return PptRecord(0x0FBA, PptUtf16(text));
}

// A document container with a slide list: per slide, its persist atom, a text header (title) and
// its text; `more` follows the slide list inside the document.
inline std::string PptDeck(const std::vector<std::u16string>& slides,
                           const std::string& more = {}) {
  std::string list;
  for (const std::u16string& slide : slides) {
    list += PptRecord(0x03F3, std::string(20, '\0')) + PptRecord(0x0F9F, std::string(4, '\0')) +
            PptTextChars(slide);
  }
  return PptContainer(0x03E8,
                      PptRecord(0x03E9, std::string(40, '\0')) + PptContainer(0x0FF0, list) + more);
}

// A presentation file: a "Current User" stream, the given PowerPoint Document stream, then `more`.
inline std::string Ppt(const std::string& stream,
                       const std::vector<std::pair<std::string, std::string>>& more = {},
                       const CompoundFileOptions& container = {}) {
  std::vector<std::pair<std::string, std::string>> streams = {
      {"Current User", std::string(32, '\x01')}, {"PowerPoint Document", stream}};
  streams.insert(streams.end(), more.begin(), more.end());
  return CompoundFile(streams, container);
}

// HTML; `charset` is declared in a meta element and `body` must already be in that encoding.
inline std::string Html(const std::string& charset, const Paragraphs& body) {
  std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"" + charset +
                     "\"><title>Report</title><style>p { color: red; }</style>"
                     "<script>var hidden = 'scriptonly';</script></head><body>\n";
  for (const std::string& p : body) html += "<p>" + p + "</p>\n";
  return html + "<table><tr><td>cell1</td><td>cell2</td></tr></table></body></html>\n";
}

// A multipart message: a plain-text body (in `charset`, base64), an HTML alternative, and the
// attachments (base64).
inline std::string Mail(const std::string& subject, const std::string& bodyBytes,
                        const std::string& charset,
                        const std::vector<std::pair<std::string, std::string>>& attachments) {
  std::string mail =
      "From: \"Zhang San\" <zhang@example.com>\r\nTo: partner@example.org\r\n"
      "Subject: " +
      subject +
      "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0800\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\nThis is a multi-part message.\r\n"
      "--outer\r\nContent-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
      "--inner\r\nContent-Type: text/plain; charset=" +
      charset + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(bodyBytes) +
      "--inner\r\nContent-Type: text/html; charset=us-ascii\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "<p>html rendering of the same=\r\n text</p>\r\n--inner--\r\n";
  for (const auto& [name, bytes] : attachments) {
    mail += "--outer\r\nContent-Type: application/octet-stream; name=\"" + name +
            "\"\r\nContent-Disposition: attachment; filename=\"" + name +
            "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(bytes);
  }
  return mail + "--outer--\r\n";
}

}  // namespace doccorpus

#endif  // CG_TESTS_ENGINE_DOCUMENTCORPUS_H_
