/*
 * Builds the objects that describe one scan and passes them to the engine's input as raw pointers.
 * Each Add method fills a new object and stores it in m_vObjects, then answers a reference through
 * which the caller can go on changing it. FillInput hands over what the list holds at that moment,
 * so it belongs after the Add calls.
 */
#include "scaninput/ScanObjectSet.h"

namespace cg {

using vndlp::common::CVnBase;
using vndlp::common::CVnChannelProperty;
using vndlp::common::CVnProperty;
using vndlp::common::CVnRootFile;

std::string ProcessFileName(std::string_view processPath) {
  const size_t cut = processPath.find_last_of("\\/");
  // "C:\a/b.exe" gives "b.exe"; a path that ends in a separator gives an empty name.
  return std::string(cut == std::string_view::npos ? processPath : processPath.substr(cut + 1));
}

CVnChannelProperty& CScanObjectSet::AddChannel(const std::string& channelName,
                                               std::string_view processPath) {
  auto channel = std::make_unique<CVnChannelProperty>();
  channel->SetChannelName(channelName);
  if (!processPath.empty()) channel->SetProcessName(ProcessFileName(processPath));
  // Taken before the move, which leaves `channel` null; the object itself stays where it is on the
  // heap.
  CVnChannelProperty& result = *channel;
  m_vObjects.push_back(std::move(channel));
  return result;
}

CVnProperty& CScanObjectSet::AddText(uint32_t kind, const void* bytes, uint32_t size,
                                     const std::string& encoding) {
  auto text = std::make_unique<CVnProperty>(kind);
  text->SetData(bytes, size);
  text->SetEncoding(encoding);
  text->SetContentType(vndlp::common::kContentTypeText, -1);
  CVnProperty& result = *text;
  m_vObjects.push_back(std::move(text));
  return result;
}

CVnRootFile& CScanObjectSet::AddRootFile(const std::string& path, uint32_t size) {
  auto file = std::make_unique<CVnRootFile>();
  file->SetSourceKind(vndlp::common::kSourcePath);
  file->SetPath(path);
  file->SetSize(size);
  CVnRootFile& result = *file;
  m_vObjects.push_back(std::move(file));
  return result;
}

CVnRootFile& CScanObjectSet::AddRootImage(const std::string& path, const void* bytes,
                                          uint32_t size) {
  // The object is already in the set when this returns, so the image is attached through the
  // reference.
  CVnRootFile& file = AddRootFile(path, size);
  file.SetData(bytes, size);
  return file;
}

void CScanObjectSet::FillInput(vndlp::wrapper::CVnInput& input) const {
  auto isChannel = [](const CVnBase* object) {
    return dynamic_cast<const CVnChannelProperty*>(object) != nullptr;
  };
  // Two passes keep the order within each group: text, channel, file goes in as channel, text,
  // file.
  for (const auto& object : m_vObjects) {
    if (isChannel(object.get())) input.Add(object.get());
  }
  for (const auto& object : m_vObjects) {
    if (!isChannel(object.get())) input.Add(object.get());
  }
}

}  // namespace cg
