/*
 * Takes a device from a pairing request to a token that authenticates it. RequestPairing stores a
 * pending request, Approve or Reject decides it, and Poll turns an approved one into a table row
 * and a token; these steps share requests_ under mu_. Authentication then looks tokens up in
 * memory under seenMu_ and falls back to the table by hash. Revoke writes the table first and
 * clears the memory afterwards, an order that authenticate relies on.
 */
#include "devices/service.h"

#include <openssl/sha.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/random.h"
#include "base/strings.h"
#include "db/db.h"
#include "middleware/pipeline.h"

namespace tovrel::devices {

namespace {

constexpr size_t kMaxNameBytes = 120;
constexpr size_t kMaxPlatformBytes = 120;
constexpr size_t kMaxIpBytes = 64;  // the width of last_ip
// At most 19 other requests are pending during a draw, so a clash among a million codes is rare;
// the limit only bounds the loop.
constexpr int kCodeDraws = 20;
// Past this many remembered tokens, the stale ones are swept out on the next insert.
constexpr size_t kSweepAbove = 256;

Error notPaired() { return Error(middleware::ErrDeviceNotPaired); }

}  // namespace

// The hash has no salt: the same token gives the same digits each time, which lets the table be
// searched by equality.
std::string tokenHash(std::string_view token) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), d);
  return hexLower(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

Service::Service(std::shared_ptr<db::Pool> pool, Clock clock) : pool_(std::move(pool)), clock_(std::move(clock)) {}

// The caller holds mu_. There is no timer, so each method that reads requests_ calls this first. A
// request made at 12:00 turns expired at 12:05 and is erased after 12:10; rejected and claimed
// ones keep their status until then.
void Service::expireLocked(TimePoint now) {
  for (auto it = requests_.begin(); it != requests_.end();) {
    PairingRequest& r = it->second;
    if (now >= r.expires_at && (r.status == kPending || r.status == kApproved)) r.status = kExpired;
    if (now > r.expires_at + kExpiredKept) {
      it = requests_.erase(it);
    } else {
      ++it;
    }
  }
}

PairingRequest Service::RequestPairing(const std::string& deviceName, const std::string& platform,
                                       const std::string& clientAddress) {
  std::string name = trim(deviceName);
  if (name.empty() || name.size() > kMaxNameBytes)
    throw invalidInput("device name is required (max 120 characters)");
  std::lock_guard lk(mu_);
  const TimePoint t = now();
  // Expire before counting, or dead requests would still take up pending places.
  expireLocked(t);
  size_t pending = 0;
  for (const auto& [_, r] : requests_) pending += r.status == kPending;
  if (pending >= kMaxPending) throw Error(ErrTooManyPending);

  PairingRequest req;
  try {
    for (int draw = 0; draw < kCodeDraws && req.code.empty(); ++draw) {
      // Padded to six digits: 42 becomes "000042".
      std::string code = fmt::format("{:06}", randomIndex(1000000));
      // Only pending codes must differ, so the code of a decided or expired request may come up
      // again.
      bool clash = std::any_of(requests_.begin(), requests_.end(), [&](const auto& e) {
        return e.second.status == kPending && e.second.code == code;
      });
      if (!clash) req.code = std::move(code);
    }
  } catch (const std::exception& e) {
    throw wrap("pairing code", e);
  }
  if (req.code.empty()) throw Error("pairing code: no free code");
  req.id = newUuid();
  req.device_name = std::move(name);
  // Cut before trimming, so a space left at the cut goes too.
  req.platform = trim(cutUtf8(platform, kMaxPlatformBytes));
  req.ip = clientAddress;
  req.status = kPending;
  req.created_at = t;
  req.expires_at = t + kPairingLifetime;
  requests_[req.id] = req;
  return req;
}

// Approval does not extend the lifetime: the device must still poll before expires_at, or the
// request expires unclaimed.
void Service::Approve(const std::string& id, uint64_t userId) {
  std::lock_guard lk(mu_);
  expireLocked(now());
  auto it = requests_.find(id);
  if (it == requests_.end() || it->second.status != kPending) throw marker(ErrorKind::NotFound);
  it->second.status = kApproved;
  it->second.approved_by = userId;
}

void Service::Reject(const std::string& id) {
  std::lock_guard lk(mu_);
  expireLocked(now());
  auto it = requests_.find(id);
  if (it == requests_.end() || it->second.status != kPending) throw marker(ErrorKind::NotFound);
  it->second.status = kRejected;
}

Claim Service::Poll(const std::string& id) {
  // Decided under the mutex, so that two polls of one approved request make one
  // device and hand out one token.
  std::lock_guard lk(mu_);
  const TimePoint t = now();
  expireLocked(t);
  auto it = requests_.find(id);
  if (it == requests_.end()) throw marker(ErrorKind::NotFound);
  PairingRequest& r = it->second;
  // A claimed request ends here too, which is why a repeated poll gets no second token.
  if (r.status != kApproved) return Claim{.status = r.status};

  // The plain token leaves only in the Claim; the row gets its hash.
  std::string token = base64Url(randomBytes(32));
  Device d;
  d.name = r.device_name;
  d.platform = r.platform;
  d.token_hash = tokenHash(token);
  d.approved_by = r.approved_by;
  d.last_ip = cutUtf8(r.ip, kMaxIpBytes);
  try {
    // mu_ stays held during the insert, so other pairing calls wait for the database here.
    auto conn = pool_->acquire();
    d = repo_.insert(*conn, d, t);
  } catch (const std::exception& e) {
    throw wrap("create device", e);  // the request stays approved: the next poll tries again
  }
  // Set only after the insert succeeded; set earlier, a failed insert would leave the device with
  // no way to get a token.
  r.status = kClaimed;
  return Claim{.status = kClaimed, .device_token = std::move(token), .device = std::move(d)};
}

std::vector<PairingRequest> Service::Pending() {
  std::vector<PairingRequest> out;
  {
    std::lock_guard lk(mu_);
    expireLocked(now());
    for (const auto& [_, r] : requests_)
      if (r.status == kPending) out.push_back(r);
  }
  // Sorts copies, after the mutex is released; the ID breaks ties between equal times.
  std::sort(out.begin(), out.end(), [](const PairingRequest& a, const PairingRequest& b) {
    return a.created_at != b.created_at ? a.created_at < b.created_at : a.id < b.id;
  });
  return out;
}

std::vector<Device> Service::List() {
  auto conn = pool_->acquire();
  return repo_.list(*conn);
}

// Tries memory under a shared lock, then the table. When the last sighting is over a minute old,
// it also writes a new one, with no lock held during the database call.
std::shared_ptr<const Device> Service::authenticate(const std::string& token, const std::string& clientAddress) {
  if (token.empty()) throw notPaired();
  const TimePoint t = now();
  std::shared_ptr<const Device> device;
  bool touch = false;
  // Needs seenMu_ held exclusively and device set. The time is recorded before the write, so of
  // several concurrent requests only one sets touch. With a sighting at 0 s, a request at 60 s
  // writes nothing and one at 61 s does.
  auto seenLocked = [&] {
    auto [it, fresh] = lastSeen_.try_emplace(device->id, t);
    if (fresh || t - it->second > kSeenEvery) {
      it->second = t;
      touch = true;
    }
  };
  // A device in use: a shared lock, no hashing, no database.
  bool seenLately = false;
  {
    std::shared_lock lk(seenMu_);
    Recalled r = recallLocked(token, t, std::chrono::seconds(0));
    device = std::move(r.device);
    seenLately = r.seenLately;
  }
  // The shared lock cannot be upgraded, so the exclusive one is taken anew and seenLocked decides
  // again: another request may have recorded the sighting in between.
  if (device && !seenLately) {
    std::lock_guard lk(seenMu_);
    seenLocked();
  }
  if (!device) {
    std::optional<Device> found;
    try {
      auto conn = pool_->acquire();
      found = repo_.activeByTokenHash(*conn, tokenHash(token));
    } catch (const std::exception& e) {
      throw wrap("get device", e);
    }
    if (!found) throw notPaired();
    device = std::make_shared<const Device>(std::move(*found));
    std::lock_guard lk(seenMu_);
    // Revoked while the database was being read: the row read may predate it.
    if (revoked_.count(device->id)) throw notPaired();
    // Stale entries below this size do no harm, as recallLocked ignores them by age.
    if (remembered_.size() > kSweepAbove)
      std::erase_if(remembered_, [&](const auto& e) { return t - e.second.foundAt >= kRememberedFor; });
    remembered_[token] = Remembered{device, t};
    seenLocked();
  }
  if (touch) {
    const std::string ip = cutUtf8(clientAddress, kMaxIpBytes);
    try {
      auto conn = pool_->acquire();
      repo_.touch(*conn, device->id, t, ip);
    } catch (const std::exception& e) {
      // Not recorded: the next request tries the write again.
      std::lock_guard lk(seenMu_);
      // Erase only this request's own mark; a later request may have recorded a newer time.
      if (auto it = lastSeen_.find(device->id); it != lastSeen_.end() && it->second == t) lastSeen_.erase(it);
      throw wrap("touch device", e);
    }
    // Other threads may share the remembered device, so the new sighting goes into a copy. Later
    // answers from memory still carry the values read from the table.
    auto seen = std::make_shared<Device>(*device);
    seen->last_seen_at = rfc3339(t);
    seen->last_ip = ip;
    device = std::move(seen);
  }
  return device;
}

Device Service::Authenticate(const std::string& token, const std::string& clientAddress) {
  return *authenticate(token, clientAddress);
}

std::string Service::AuthenticateID(const std::string& token, const std::string& clientAddress) {
  return authenticate(token, clientAddress)->id;
}

bool Service::Known(const std::string& token) const {
  if (token.empty()) return false;
  const TimePoint t = now();
  // A second of margin, so that what is known now is still known when the
  // request runs a moment later.
  constexpr auto margin = std::chrono::seconds(1);
  std::shared_lock lk(seenMu_);
  Recalled r = recallLocked(token, t, margin);
  // A remembered device with a sighting due does not count, because authenticating it would write
  // to the database.
  return r.device && r.seenLately;
}

// Times before the stored ones, as after a clock set back, count as not remembered or not seen.
// Without margin, a device found at 0 s is recalled until just before 60 s, while a sighting still
// holds at exactly 60 s; a margin of 1 s moves both limits to 59 s.
Service::Recalled Service::recallLocked(const std::string& token, TimePoint t, std::chrono::seconds margin) const {
  auto it = remembered_.find(token);
  if (it == remembered_.end() || t < it->second.foundAt || t - it->second.foundAt >= kRememberedFor - margin) return {};
  auto seen = lastSeen_.find(it->second.device->id);
  return {it->second.device, seen != lastSeen_.end() && t >= seen->second && t - seen->second <= kSeenEvery - margin};
}

void Service::Revoke(const std::string& id) {
  bool found = false;
  try {
    auto conn = pool_->acquire();
    found = repo_.revoke(*conn, id, now());
  } catch (const std::exception& e) {
    throw wrap("revoke device", e);
  }
  if (!found) throw marker(ErrorKind::NotFound);
  {
    // The table is already updated. A lookup that read the row earlier finds the ID in revoked_,
    // and one that reads it later finds no active row.
    std::lock_guard lk(seenMu_);
    revoked_.insert(id);
    // The map is keyed by token, which is not known here, so the device is found by scanning.
    std::erase_if(remembered_, [&](const auto& e) { return e.second.device->id == id; });
    lastSeen_.erase(id);
  }
  // Called with no lock held, so the hook may call back into the service; it runs for repeated
  // revocations too.
  if (onRevoke) onRevoke(id);
}

}  // namespace tovrel::devices
