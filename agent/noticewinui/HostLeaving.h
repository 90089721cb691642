// The host that loaded the popup library is going away: every window still open is withdrawn
// (its notifier told, its dialog ended) and answers as a window that timed out, and windows asked
// from then on answer so at once.
#ifndef NOTICEWINUI_HOSTLEAVING_H_
#define NOTICEWINUI_HOSTLEAVING_H_

namespace noticewinui {

// Marks the host as leaving; safe from any thread, any number of times.
void HostLeaves();
// True once HostLeaves() was called.
bool HostLeft();
// A descriptor that becomes readable (and stays so) once the host leaves; -1 when none could be
// made (then only HostLeft() tells).
int HostLeavingFd();

}  // namespace noticewinui

#endif  // NOTICEWINUI_HOSTLEAVING_H_
