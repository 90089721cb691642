// Start-up and shut-down of the module inside the host process: the attach and detach sequences.
#ifndef CG_HOST_LIFECYCLE_H_
#define CG_HOST_LIFECYCLE_H_

namespace cg::host {

// REQUIRES: the process-wide objects are constructed (StaticObjects.cpp calls these).
void AttachSequence();
void DetachSequence();

// The first half of the detach, safe to run before the unload and again in it: the dispatcher
// stops and the RPC server stops, waiting for the calls still inside the module.
void StopSequence();

}  // namespace cg::host

#endif  // CG_HOST_LIFECYCLE_H_
