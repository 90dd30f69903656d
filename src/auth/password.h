// Password and secret hashing with bcrypt ($2b$, cost 10) through libcrypt, on a
// queue of its own: bcrypt is slow on purpose, and a flood of log-ins must
// neither take every core nor make other requests wait behind it. The queue has
// a few threads (one core is always left to the rest of the server) and serves
// clients in turn. A request's hashing is refused with the Busy error (503) when the
// queue is full or its client already has its share waiting, and is dropped
// when its client has left before its turn. Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tovrel::auth {

constexpr int kBcryptCost = 10;
constexpr size_t kBcryptMaxBytes = 72;

// Throws Error(InvalidInput) "password must be at most 72 bytes" rather than letting
// bcrypt ignore the rest silently.
std::string hashPassword(std::string_view password);

// True when password matches the bcrypt hash; compares in constant time.
bool checkPassword(std::string_view hash, std::string_view password);

// Spends the same time as checkPassword against a real hash, for unknown accounts,
// so the answer time does not reveal which e-mail addresses exist.
void burnPasswordCheck(std::string_view password);

struct PasswordQueueSettings {
  int workers = 0;        // hashing threads; 0: one fewer than the cores, at least one
  size_t capacity = 32;   // computations waiting for a thread, all clients together
  size_t perClient = 4;   // computations waiting or running for one client
};
// Replaces the queue's settings (tests use a tiny queue). Threads beyond a
// smaller count end once idle.
void configurePasswordQueue(PasswordQueueSettings settings);

// Runs work on a hashing thread and returns once it has run, rethrowing what it
// threw. Inside a request (RequestScope) it throws the Busy error instead of waiting
// when the queue is full or the request's client has its share, and when the
// client leaves before the work's turn. Outside a request (start-up, the command
// line) work always waits its turn.
void runOnPasswordQueue(const std::function<void()>& work);

// Inside a request, throws the Busy error when its hashing would be refused now, so
// that a handler can refuse before the work that leads up to the hashing (the
// queue checks again when the hashing is queued).
void refuseWhenPasswordQueueFull();

// Computations waiting for a hashing thread now.
size_t passwordQueueWaiting();

}  // namespace tovrel::auth
