// Guests (the hotel's guest register, keyed by phone number) and the one-time
// links that let a guest photograph an identity card from a phone. Plain values.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tovrel::reservations {

struct Guest {
  std::string id;
  std::string name;
  std::string nic;
  std::string phone;
  std::string email;
  std::string address;
  std::string nationality;
  std::string notes;
  std::string nic_photo_url;       // storage key of the card's front (a URL once resolved)
  std::string nic_photo_back_url;  // storage key of the card's back
  std::string created_at, updated_at;
};

void to_json(nlohmann::json& j, const Guest& g);

struct CreateGuestInput {
  std::string name{}, nic{}, phone{}, email{}, address{}, nationality{}, notes{};
};

// Members that are absent or blank are left unchanged.
struct UpdateGuestInput {
  std::optional<std::string> name{}, phone{}, email{}, address{}, nationality{}, notes{};
};

struct GuestPage {
  std::vector<Guest> guests;
  int64_t total = 0;
};

struct NICUploadLink {
  std::string token;
  std::string upload_url;
  std::string expires_at;
};

// What a valid upload link stands for.
struct NICUploadToken {
  std::string id;
  std::string guest_id;
  std::string expires_at;
};

}  // namespace tovrel::reservations
