// The scan objects' constructor and Reset values, copies, virtual slots, and the scan-object set
// a controller fills its input from.
#include <gtest/gtest.h>

#include "scaninput/ScanObjectSet.h"

namespace {

using vndlp::common::CVnBase;
using vndlp::common::CVnChannelProperty;
using vndlp::common::CVnData;
using vndlp::common::CVnEmbedFile;
using vndlp::common::CVnProperty;
using vndlp::common::CVnRootFile;

// Every CVnData field in one line, so that a table compares whole objects.
std::string DataFields(const CVnData& d) {
  // The data pointer is printed as set or null, since an address would differ between runs and
  // could not stand in an expected string.
  return "kind=" + std::to_string(d.kind) + " level=" + std::to_string(d.level) +
         " data=" + (d.data ? "set" : "null") + " size=" + std::to_string(d.size) +
         " encoding=" + d.encoding + " extraText=" + d.extraText +
         " ids=" + std::to_string(d.extraIds[0]) + "," + std::to_string(d.extraIds[1]) +
         " type=" + std::to_string(d.contentType) + "," + std::to_string(d.contentSubtype) +
         " flag=" + std::to_string(d.extraFlag) + " password=" + d.password;
}

// Takes the embedded-file base, so a root file's rootValue is not in the text and has to be
// compared separately.
std::string FileFields(const CVnEmbedFile& f) {
  return DataFields(f) + " source=" + std::to_string(f.sourceKind) +
         " embed=" + std::to_string(f.embedFlag) + " path=" + f.path;
}

// Moves the printed fields other than kind and level, and rootValue, away from their constructor
// values, so that a Reset or copy that misses one shows up.
void Fill(CVnRootFile& file) {
  // Static, because the object keeps this address after Fill returns.
  static const char kBytes[] = "abc";
  file.SetData(kBytes, 3);
  file.SetEncoding("utf-8");
  file.extraText = "md5";
  file.extraIds[0] = 7;
  file.extraIds[1] = 8;
  file.SetContentType(1001, 2);
  file.extraFlag = 1;
  file.SetPassword("pw");
  file.SetSourceKind(1);
  file.embedFlag = 1;
  file.SetPath("/tmp/a.zip");
  file.rootValue = 9;
}

TEST(ScanObjectsTest, FreshObjectsCarryTheirConstructorValues) {
  // A new object has null data but size 4294967295, the largest 32-bit value, and still counts as
  // empty. Ask IsEmpty rather than compare the size with 0.
  const CVnRootFile root;
  EXPECT_TRUE(root.IsEmpty());
  EXPECT_EQ(
      FileFields(root),
      "kind=12 level=1 data=null size=4294967295 encoding=unknown-8bit extraText= ids=-1,-1 type=-1,-1 "
      "flag=0 password= source=0 embed=0 path=");
  EXPECT_EQ(root.rootValue, 0u);

  const CVnProperty subject(1);
  EXPECT_EQ(
      DataFields(subject),
      "kind=1 level=1 data=null size=4294967295 encoding=unknown-8bit extraText= ids=-1,-1 type=-1,-1 "
      "flag=0 password=");
  EXPECT_EQ(subject.propertyValue, 0u);

  // The arguments are kind and then level; the one-argument property above gets level 1.
  const CVnEmbedFile embedded(8, 2);
  EXPECT_EQ(embedded.kind, 8u);
  EXPECT_EQ(embedded.level, 2u);

  const CVnChannelProperty channel;
  EXPECT_EQ(channel.kind, 0x8000u);
  EXPECT_EQ(channel.level, 1u);
  EXPECT_TRUE(channel.IsEmpty());  // no channel name set
  EXPECT_EQ(channel.extraValue, 0u);
}

// Reset does not restore the constructor's state for files and properties: a root file goes from
// kind 12, level 1 to kind 32771, level 5. A channel property keeps its kind and level.
TEST(ScanObjectsTest, ResetGivesTheResetValues) {
  CVnRootFile root;
  Fill(root);
  EXPECT_FALSE(root.IsEmpty());
  // Calling through the base shows that the root file's own Reset runs, because rootValue is
  // cleared as well.
  CVnBase& base = root;
  base.Reset();  // through the virtual slot
  EXPECT_EQ(
      FileFields(root),
      "kind=32771 level=5 data=null size=4294967295 encoding=unknown-8bit extraText= ids=-1,-1 "
      "type=-1,-1 flag=0 password= source=0 embed=0 path=");
  EXPECT_EQ(root.rootValue, 0u);
  EXPECT_TRUE(root.IsEmpty());

  CVnProperty text(2);
  text.SetData("x", 1);
  text.propertyValue = 3;
  text.Reset();
  EXPECT_EQ(text.kind, 32771u);
  EXPECT_EQ(text.level, 5u);
  EXPECT_EQ(text.propertyValue, 0u);

  CVnChannelProperty channel;
  channel.SetChannelName("PRINT");
  channel.SetProcessName("winword.exe");
  channel.extraText1 = "a";
  channel.extraText2 = "b";
  channel.extraValue = 4;
  EXPECT_FALSE(channel.IsEmpty());
  channel.Reset();
  EXPECT_TRUE(channel.IsEmpty());
  // The joined string is empty only if all three parts are.
  EXPECT_EQ(channel.processName + channel.extraText1 + channel.extraText2, "");
  EXPECT_EQ(channel.extraValue, 0u);
  EXPECT_EQ(channel.kind, 0x8000u);  // kind and level stay
  EXPECT_EQ(channel.level, 1u);
}

TEST(ScanObjectsTest, EmptinessAndCopies) {
  CVnProperty text(2);
  static const char kBytes[] = "hello";
  text.SetData(kBytes, 0);
  EXPECT_TRUE(text.IsEmpty());  // size 0
  // Changes the size alone: the pointer given with size 0 is kept, and the object stops being
  // empty.
  text.SetSize(5);
  EXPECT_FALSE(text.IsEmpty());
  uint32_t size = 0;
  EXPECT_EQ(text.GetData(size), reinterpret_cast<const uint8_t*>(kBytes));
  EXPECT_EQ(size, 5u);

  CVnRootFile root;
  Fill(root);
  // Both objects now point at the same bytes, so the buffer must outlive the copy as well.
  const CVnRootFile copy(root);
  EXPECT_EQ(FileFields(copy), FileFields(root));
  EXPECT_EQ(copy.data, root.data);  // the pointer, not the bytes
  EXPECT_EQ(copy.rootValue, 9u);
}

TEST(ScanObjectsTest, EngineQueriesAnswerZero) {
  CVnRootFile root;
  CVnProperty text(2);
  CVnChannelProperty channel;
  // The list type is spelled out because the three pointers have different types, from which a
  // braced list cannot deduce one.
  for (const CVnBase* object : std::initializer_list<const CVnBase*>{&root, &text, &channel}) {
    EXPECT_EQ(object->QueryAttribute(5), 0);
    EXPECT_EQ(object->QueryStatus(), 0);
  }
}

TEST(ScanObjectSetTest, ObjectsAreFilledAsTheControllersNeedThem) {
  // Both backslash and slash end the directory part, whatever the platform; a name with neither is
  // returned whole.
  EXPECT_EQ(cg::ProcessFileName("C:\\Program Files\\Tencent\\QQ.exe"), "QQ.exe");
  EXPECT_EQ(cg::ProcessFileName("/usr/bin/wechat"), "wechat");
  EXPECT_EQ(cg::ProcessFileName("notepad.exe"), "notepad.exe");

  cg::CScanObjectSet objects;
  // "text" in UTF-16LE, 8 bytes. The length is passed explicitly, since a search for a terminator
  // would stop after the first byte.
  static const char kText[] = "t\0e\0x\0t\0";
  // The references are used after further objects are added, and the input is later checked for
  // the same addresses, so the set must not move its objects.
  CVnProperty& text = objects.AddText(2, kText, 8, "utf-16le");
  // The size comes from the argument; the test creates no such file.
  CVnRootFile& file = objects.AddRootFile("/tmp/report.docx", 1234);
  CVnChannelProperty& channel = objects.AddChannel("CDROM", "D:\\apps\\explorer.exe");
  EXPECT_EQ(
      DataFields(text),
      "kind=2 level=1 data=set size=8 encoding=utf-16le extraText= ids=-1,-1 type=1001,-1 flag=0 password=");
  EXPECT_EQ(file.sourceKind, 1u);
  EXPECT_EQ(file.path, "/tmp/report.docx");
  EXPECT_EQ(file.size, 1234u);
  EXPECT_EQ(channel.channelName, "CDROM");
  EXPECT_EQ(channel.processName, "explorer.exe");

  // No builder is needed, as the input just collects objects here and nothing is scanned.
  vndlp::wrapper::CVnInput input(nullptr, false);
  // The channel was added last but must come first; text and file follow in the order they were
  // added.
  objects.FillInput(input);
  ASSERT_EQ(input.GetObjects().size(), 3u);
  EXPECT_EQ(input.GetObjects()[0], &channel);  // the channel property first
  EXPECT_EQ(input.GetObjects()[1], &text);
  EXPECT_EQ(input.GetObjects()[2], &file);
}

}  // namespace
