// Threads on POSIX:
//   - a thread starts at once and waits behind a gate until resumed; CancelThreadStart lets it
//     leave without running the body;
//   - the thread gives itself an alternate signal stack (ruvo/port/fatal_signal.h) before the
//     body and takes it away after;
//   - priorities are mapped onto the thread's nice value: idle 19, lowest 10, below normal 5,
//     normal 0, above normal -5, highest -10, time critical -20 (others: -5 per step, within
//     -20..19); an ordinary user may only lower a nice value.
#include "ruvo/port/thread_control.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>

#include "ruvo/port/fatal_signal.h"
#include "ruvo/port/posix/wait_object.h"
#include "ruvo/port/thread.h"

namespace Ruvo::port {

// Shared by the handle and the thread itself; the last of the two to let go frees it.
struct ThreadObject : WaitObject {
  enum class Gate { kClosed, kOpen, kCancelled };

  pthread_t thread{};
  ThreadBody body = nullptr;
  void* argument = nullptr;
  uint32_t thread_id = 0;  // set by the thread before it waits at the gate
  Gate gate = Gate::kClosed;
  bool finished = false;
  bool joined = false;
  int references = 2;
};

namespace {

void Release(ThreadObject* object) {
  pthread_mutex_lock(&object->mutex);
  const bool last = --object->references == 0;
  pthread_mutex_unlock(&object->mutex);
  if (!last) return;
  CloseWaitObject(object);
  delete object;
}

void* ThreadMain(void* argument) {
  auto* object = static_cast<ThreadObject*>(argument);
  InstallThreadSignalStack();
  pthread_mutex_lock(&object->mutex);
  object->thread_id = CurrentThreadId();
  pthread_cond_broadcast(&object->cond);
  while (object->gate == ThreadObject::Gate::kClosed) {
    pthread_cond_wait(&object->cond, &object->mutex);
  }
  const bool run = object->gate == ThreadObject::Gate::kOpen;
  pthread_mutex_unlock(&object->mutex);

  uint32_t result = 0;
  if (run) result = object->body(object->argument);

  pthread_mutex_lock(&object->mutex);
  object->finished = true;
  pthread_cond_broadcast(&object->cond);
  pthread_mutex_unlock(&object->mutex);
  RemoveThreadSignalStack();
  Release(object);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

uint32_t OpenGate(ThreadHandle thread, ThreadObject::Gate gate) {
  if (thread == nullptr) return EINVAL;
  pthread_mutex_lock(&thread->mutex);
  if (thread->gate == ThreadObject::Gate::kClosed) {
    thread->gate = gate;
    pthread_cond_broadcast(&thread->cond);
  }
  pthread_mutex_unlock(&thread->mutex);
  return 0;
}

int NiceValue(int32_t priority) {
  switch (priority) {
    case -15: return 19;
    case 15: return -20;
    default: return std::clamp(-5 * priority, -20, 19);
  }
}

}  // namespace

NewThreadResult StartSuspendedThread(ThreadBody body, void* argument, uint32_t stack_size) {
  NewThreadResult result;
  auto* object = new (std::nothrow) ThreadObject;
  if (object == nullptr) {
    result.error = ENOMEM;
    return result;
  }
  object->body = body;
  object->argument = argument;
  if (const uint32_t error = InitWaitObject(*object)) {
    delete object;
    result.error = error;
    return result;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stack_size != 0) {
    pthread_attr_setstacksize(&attributes, std::max<size_t>(stack_size, PTHREAD_STACK_MIN));
  }
  const int error = pthread_create(&object->thread, &attributes, ThreadMain, object);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    CloseWaitObject(object);
    delete object;
    result.error = static_cast<uint32_t>(error);
    return result;
  }
  // Wait until the thread knows its id, so its priority can be set before it runs.
  pthread_mutex_lock(&object->mutex);
  while (object->thread_id == 0) pthread_cond_wait(&object->cond, &object->mutex);
  result.thread_id = object->thread_id;
  pthread_mutex_unlock(&object->mutex);
  result.handle = object;
  return result;
}

uint32_t ResumeThread(ThreadHandle thread) { return OpenGate(thread, ThreadObject::Gate::kOpen); }

void CancelThreadStart(ThreadHandle thread) { OpenGate(thread, ThreadObject::Gate::kCancelled); }

uint32_t SetThreadPriority(ThreadHandle thread, int32_t priority) {
  if (thread == nullptr) return EINVAL;
  const int nice = NiceValue(priority);
  const id_t id = thread->thread_id;
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, id);
  if (current == -1 && errno != 0) return static_cast<uint32_t>(errno);
  if (setpriority(PRIO_PROCESS, id, nice) == 0) return 0;
  const int error = errno;
  if ((error == EACCES || error == EPERM) && nice < current) return 0;
  return static_cast<uint32_t>(error);
}

WaitStatus WaitThread(ThreadHandle thread, uint32_t timeout_ms) {
  if (thread == nullptr) return WaitFailure(EINVAL);
  return Locked(*thread, WaitFailure, [&] {
    return WaitUntilReady(*thread, timeout_ms, [&] { return thread->finished; });
  });
}

uint32_t JoinThread(ThreadHandle thread) {
  if (thread == nullptr) return EINVAL;
  if (pthread_equal(thread->thread, pthread_self())) return EDEADLK;
  pthread_mutex_lock(&thread->mutex);
  const bool joined = thread->joined;
  thread->joined = true;
  pthread_mutex_unlock(&thread->mutex);
  if (joined) return 0;
  return static_cast<uint32_t>(pthread_join(thread->thread, nullptr));
}

void CloseThread(ThreadHandle thread) {
  if (thread == nullptr) return;
  pthread_mutex_lock(&thread->mutex);
  const bool joined = thread->joined;
  thread->joined = true;
  pthread_mutex_unlock(&thread->mutex);
  if (!joined) pthread_detach(thread->thread);
  Release(thread);
}

}  // namespace Ruvo::port
