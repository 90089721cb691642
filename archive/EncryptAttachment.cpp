// Placeholder behind the inspector's interface: no file is an archive candidate yet.
#include "archive/EncryptAttachment.h"

namespace cg {

struct EncryptAttachment::State {};

EncryptAttachment::EncryptAttachment() = default;
EncryptAttachment::~EncryptAttachment() { ClearPassword(); }

bool EncryptAttachment::Init() { return false; }
bool EncryptAttachment::IsArchiveCandidate(const std::string& path) {
  m_strFile = path;
  return false;
}
bool EncryptAttachment::GetIsEncrypt() { return false; }
void EncryptAttachment::PopPasswordWindow() {}
void EncryptAttachment::GetPasswordAnswer(std::string* answer) const {
  if (answer != nullptr) answer->clear();
}
int EncryptAttachment::ParsePasswordAnswer() { return -1; }
bool EncryptAttachment::TestPassword(const std::string&) { return false; }
void EncryptAttachment::CloseArchive() {}
void EncryptAttachment::ClearPassword() {
  volatile char* p = m_strPassword.data();
  for (size_t i = 0; i < m_strPassword.size(); ++i) p[i] = 0;
  m_strPassword.clear();
}
std::mutex& EncryptAttachment::PasswordWindowLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace cg
