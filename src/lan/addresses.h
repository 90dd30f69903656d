// What this computer offers the network: its private IPv4 addresses and its
// local host name. Thread-safe (reads the system each call).
#pragma once

#include <string>
#include <vector>

#include "lan/types.h"

namespace tovrel::lan {

// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 (dotted IPv4 text).
bool isPrivateIPv4(const std::string& ip);

// Every private IPv4 address (IPv4-mapped IPv6 included) of the interfaces that
// are up and not loopback, sorted by interface name, then IP text. Throws
// Error("list interfaces: ...").
std::vector<Address> lanAddresses(const std::string& port);

// The system's host name, lower-cased, without its domain, plus ".local".
// Throws Error("hostname: ...").
std::string localHostname();

}  // namespace tovrel::lan
