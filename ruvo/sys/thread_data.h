// `ClearThreadData`, how a thread gives back the library data it keeps for itself, and
// `CThreadDataRelease`, how a part of the library says what that data is. The threads of
// ruvo/sys/thread.h run ClearThreadData on their way out. What a thread keeps belongs to the
// libraries above this one (the text-conversion engines of ruvo/textconv/text_conv.h; nothing in
// the library compiles patterns, so a thread keeps no cached pattern): each
// registers its release with a CThreadDataRelease in static storage, in the same unit that makes
// the data, so that every program that can make the data also releases it.
#pragma once

namespace Ruvo {

// Frees the calling thread's library data: runs every registered release. Never throws.
void ClearThreadData() noexcept;

// Registers release with ClearThreadData for the life of the process. Meant for static storage;
// releases run in no particular order, so none may rely on another.
class CThreadDataRelease {
 public:
  explicit CThreadDataRelease(void (*release)() noexcept) noexcept;

  CThreadDataRelease(const CThreadDataRelease&) = delete;
  CThreadDataRelease& operator=(const CThreadDataRelease&) = delete;

 private:
  friend void ClearThreadData() noexcept;

  void (*const release_)() noexcept;
  const CThreadDataRelease* next_ = nullptr;
};

}  // namespace Ruvo
