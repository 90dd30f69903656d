// The messages services hand to the messaging hooks after a change has been
// committed: one for the staff who hold a permission, one for a guest. Plain
// values, copied onto the background worker.
#pragma once

#include <functional>
#include <string>

namespace tovrel::notify {

// An e-mail and a text to every staff member who holds permission.
struct StaffNotice {
  std::string permission;
  std::string subject;
  std::string html;
  std::string sms;
};

// An e-mail and a text to one guest; an empty address or number skips that channel.
struct GuestMessage {
  std::string email;
  std::string phone;
  std::string subject;
  std::string html;
  std::string sms;
};

// Both return at once; the sending runs on the background worker and never throws.
using NotifyStaffFn = std::function<void(const StaffNotice&)>;
using NotifyGuestFn = std::function<void(const GuestMessage&)>;

}  // namespace tovrel::notify
