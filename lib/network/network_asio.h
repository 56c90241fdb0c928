// The one way into Boost.Asio for the firmware: Boost 1.74's Asio misses <utility> under C++20.
#pragma once

#include <utility>

#include <boost/asio.hpp>
