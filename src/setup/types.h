// Records of first-run setup: the request that creates the hotel, its result with
// the new administrator's tokens and keys, the main computers found on the
// network, and the hooks by which the launcher lets setup switch this computer to
// client mode. Plain values.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/error.h"

namespace tovrel::setup {

struct AdminInput {
  std::string name, email, password, phone;
};

struct Request {
  std::string hotel_name;
  AdminInput admin;
};

struct Result {
  std::string access_token, refresh_token, recovery_key;
  std::string backup_key;  // left out of the JSON form when empty
};
void to_json(nlohmann::json& j, const Result& r);

struct MainComputer {
  std::string name, url;
};
void to_json(nlohmann::json& j, const MainComputer& m);

// Provided by the desktop launcher; absent when the server runs alone.
struct ClientMode {
  // The main computers announcing themselves on the network (may be none).
  std::function<std::vector<MainComputer>()> Discover;
  // Checks the main computer at url and switches this installation to client
  // mode; throws with a text for the user ("no Tovrel main computer answers at ...").
  std::function<void(const std::string& url)> Choose;
};

// Stores the hotel's name as the business name of the business settings.
using SaveHotelNameFn = std::function<void(const std::string& name)>;

// "setup is already complete": a hotel user exists.
Error errAlreadyComplete();
bool isAlreadyComplete(const Error& e);

}  // namespace tovrel::setup
