// A local account of one test's own (and its group of the same name), for checks of what other
// accounts may do. Made with useradd when the test runs as root and removed at the end; tests
// skip with the reason when not root.
#ifndef CG_TESTS_SYSTEM_SECONDACCOUNT_H_
#define CG_TESTS_SYSTEM_SECONDACCOUNT_H_

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace cg::testing {

class SecondAccount {
 public:
  // `stem` names the test (e.g. "cgt14push"); the process id keeps parallel runs apart.
  explicit SecondAccount(const std::string& stem)
      : name_(stem + std::to_string(getpid() % 100000)) {
    if (geteuid() != 0) return;
    const std::string command = "useradd -M -U -s /usr/sbin/nologin " + name_ + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return;
    if (passwd* pw = getpwnam(name_.c_str()); pw != nullptr) {
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      made_ = true;
    }
  }
  ~SecondAccount() {
    if (made_) (void)std::system(("userdel " + name_ + " 2>/dev/null").c_str());
  }
  SecondAccount(const SecondAccount&) = delete;
  SecondAccount& operator=(const SecondAccount&) = delete;

  // False when not root or useradd failed: the test skips.
  bool made() const { return made_; }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // Runs `body` in a child process that has become this account; answers what it returns (its
  // exit status), or -1 when the child could not take the account.
  int Run(const std::function<int()>& body) const {
    const pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) _exit(255);
      _exit(body() & 0xff);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
  }

 private:
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool made_ = false;
};

}  // namespace cg::testing

#endif  // CG_TESTS_SYSTEM_SECONDACCOUNT_H_
