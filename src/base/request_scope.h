// What code far below a request's handler may learn about the request its thread
// serves (which client, whether that client is still there) and may tell the
// executor running it (that it is about to wait on something needing no core).
// Everything here is per thread: a scope belongs to the thread that made it.
#pragma once

#include <string_view>

namespace tovrel {

// Set by the server around a request's handler on the thread that runs it.
class RequestScope {
 public:
  using GoneFn = bool (*)(const void* arg);
  // clientKey: who the request is from (its peer address); gone, when set, tells
  // whether that client has closed its connection meanwhile. Both must outlive
  // the scope.
  RequestScope(std::string_view clientKey, GoneFn gone, const void* goneArg);
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

  // The request this thread serves, or nullptr outside one.
  static const RequestScope* current();

  std::string_view clientKey() const { return clientKey_; }
  bool clientGone() const { return gone_ && gone_(goneArg_); }

 private:
  std::string_view clientKey_;
  GoneFn gone_;
  const void* goneArg_;
  const RequestScope* outer_;
};

// Marks the calling thread, for its lifetime, as waiting on something that needs
// no core (a queue, a lock held elsewhere), so that the executor whose thread
// this is may start other work meanwhile. Nests; a no-op on threads of no such
// executor.
class BlockingRegion {
 public:
  BlockingRegion();
  ~BlockingRegion();
  BlockingRegion(const BlockingRegion&) = delete;
  BlockingRegion& operator=(const BlockingRegion&) = delete;

  // What an executor installs on each of its threads for BlockingRegion.
  struct Hooks {
    void (*begin)(void* arg) = nullptr;
    void (*end)(void* arg) = nullptr;
    void* arg = nullptr;
  };
  // Installs hooks for the calling thread (empty hooks to remove them).
  static void setThreadHooks(Hooks hooks);

 private:
  bool outermost_;
};

}  // namespace tovrel
