/*
 * Keeps a thread's current request and its blocking depth in thread-local variables, which
 * constructors set and destructors restore, so scopes must end in reverse order of creation.
 */
#include "base/request_scope.h"

namespace tovrel {

namespace {
thread_local const RequestScope* tlRequest = nullptr;
thread_local BlockingRegion::Hooks tlHooks;
thread_local int tlBlockingDepth = 0;
}  // namespace

RequestScope::RequestScope(std::string_view clientKey, GoneFn gone, const void* goneArg)
    : clientKey_(clientKey), gone_(gone), goneArg_(goneArg), outer_(tlRequest) {
  tlRequest = this;
}

RequestScope::~RequestScope() { tlRequest = outer_; }

const RequestScope* RequestScope::current() { return tlRequest; }

// Only the step from depth 0 to 1 calls begin, so nested regions reach the executor as one wait.
BlockingRegion::BlockingRegion() : outermost_(tlBlockingDepth++ == 0) {
  if (outermost_ && tlHooks.begin) tlHooks.begin(tlHooks.arg);
}

BlockingRegion::~BlockingRegion() {
  --tlBlockingDepth;
  if (outermost_ && tlHooks.end) tlHooks.end(tlHooks.arg);
}

void BlockingRegion::setThreadHooks(Hooks hooks) { tlHooks = hooks; }

}  // namespace tovrel
