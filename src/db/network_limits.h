#pragma once

#include <chrono>

// How long the server back-ends wait on a network, shared so both server types behave alike.
// Nothing here limits how long a statement may run: a healthy server that computes for hours keeps
// answering keepalive probes, and its connection stays.

// The whole connection attempt, every host of a host list and every address of a name together,
// ends within this time, so Connect and Test Connection never hold the window longer.
inline constexpr std::chrono::seconds CONNECT_DEADLINE{20};

// A route that dies in silence (a dropped VPN or Wi-Fi, a firewall that drops packets) gives the
// client no error of its own. The kernel probes an idle connection after KEEPALIVE_IDLE seconds,
// every KEEPALIVE_INTERVAL seconds, and gives the connection up once nothing has been heard from
// the server for USER_TIMEOUT, whether data or probes went unanswered; a blocked call then fails
// with the library's own message, about 20 seconds after the route died.
inline constexpr int KEEPALIVE_IDLE_SECONDS = 10;
inline constexpr int KEEPALIVE_INTERVAL_SECONDS = 5;
inline constexpr int KEEPALIVE_COUNT = 3;
inline constexpr int USER_TIMEOUT_MILLISECONDS = 20000;
