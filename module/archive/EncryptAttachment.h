// EncryptAttachment: the encrypted-archive inspector that the file-access, file-dispatch and
// Outlook controllers use on a file before it is scanned. For one file at a time it answers whether
// the file is an archive with encrypted members, asks the interactive user for the password through
// the popup library (window type 3), and proves the password by decoding the first encrypted
// member in memory (nothing is written to disk).
//
// Calling order for one file: IsArchiveCandidate, GetIsEncrypt, PopPasswordWindow,
// ParsePasswordAnswer, TestPassword, CloseArchive. PopPasswordWindow .. ParsePasswordAnswer must
// run under the process-wide password lock (PasswordWindowLock), which serialises password windows
// of all inspectors.
//
// Thread use: one object serves one file at a time; its owner calls it from one thread at a time.
#ifndef CG_ARCHIVE_ENCRYPTATTACHMENT_H_
#define CG_ARCHIVE_ENCRYPTATTACHMENT_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace cg {

class EncryptAttachment {
 public:
  EncryptAttachment();
  ~EncryptAttachment();
  EncryptAttachment(const EncryptAttachment&) = delete;
  EncryptAttachment& operator=(const EncryptAttachment&) = delete;

  // Loads dlpsdk/x86/7z.so and dlp/workflow/NoticeWinUi.so below the agent folder and creates the
  // file-type recognizer. True when all three are ready; false leaves the inspector usable but
  // inert (no recognizer: no file is a candidate; no popup library: no window).
  bool Init();

  // True when the recognizer classes the file at `path` (UTF-8 / narrow path) as an archive of
  // interest (zip, rar, 7z). Remembers the path for the calls that follow. With `fd`, the file a
  // controller already opened as its caller, every read goes through that descriptor and `path`
  // only names the file (in the password window): a link swapped after the open changes nothing.
  bool IsArchiveCandidate(const std::string& path, int fd = -1);

  // True when the remembered file opens as an archive with at least one encrypted member, or when
  // its member list itself is encrypted (it opens only with the password). The archive stays open
  // for TestPassword until CloseArchive.
  bool GetIsEncrypt();

  // Shows the password window for the remembered file and returns when it has closed; the answer
  // lands in the process-wide answer text. REQUIRES: PasswordWindowLock() held.
  void PopPasswordWindow();

  // Copies the process-wide password answer (JSON text) into *answer. The answer holds the
  // password, so ParsePasswordAnswer wipes it: it can be read only between the two calls.
  // REQUIRES: PasswordWindowLock() held.
  void GetPasswordAnswer(std::string* answer) const;

  // Parses the process-wide answer: its "action" (or -1 when absent or unreadable); a "password"
  // member replaces the stored password. The answer text is wiped afterwards.
  // REQUIRES: PasswordWindowLock() held.
  int ParsePasswordAnswer();

  // Asks the interactive user for the remembered file's password: the window, then its answer,
  // under PasswordWindowLock(). Answers the answer's action; *password is the password given
  // (empty when none).
  int AskForPassword(std::string* password);

  // The password of the last answer (narrow text), for the scan object of the file.
  const std::string& GetPassword() const { return m_strPassword; }

  // True when `password` (narrow text) opens the archive: an encrypted member list opens with it,
  // and the first encrypted member that holds bytes decodes with it, whole and passing the
  // library's check, or for 1 MiB of decoded bytes when it is larger (the extraction stops
  // there). A member that fails, or an archive without such a member and with a readable list,
  // proves nothing: false.
  bool TestPassword(const std::string& password);

  // Releases input stream, output stream, archive and item.
  void CloseArchive();

  // Forgets the stored password (wipes its bytes).
  void ClearPassword();

  // The process-wide lock around PopPasswordWindow .. ParsePasswordAnswer.
  static std::mutex& PasswordWindowLock();

  // The recognizer's numbers for the last candidate (-1 when unknown).
  int32_t TypeId() const { return m_iTypeId; }
  int32_t DisplayTid() const { return m_iDisplayTid; }
  int32_t ClassId() const { return m_iClassId; }
  int32_t FormatIndex() const { return m_iFormatIndex; }

 private:
  struct State;

  std::string m_strPassword;
  std::string m_strFile;
  std::string m_strReadPath;  // what is opened: m_strFile, or the caller's descriptor
  int32_t m_iTypeId = -1;
  int32_t m_iDisplayTid = -1;
  int32_t m_iClassId = -1;
  int32_t m_iFormatIndex = -1;
  std::unique_ptr<State> m_pState;
};

}  // namespace cg

#endif  // CG_ARCHIVE_ENCRYPTATTACHMENT_H_
