// Asio and Beast compiled once for the whole program: every file that includes
// them is built with BOOST_ASIO_SEPARATE_COMPILATION and
// BOOST_BEAST_SEPARATE_COMPILATION (the tovrel_asio target), so their non-template
// code lives here instead of in each of those files.
#include <utility>  // before Asio's awaitable header (g++ 12 with Boost 1.74)

#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
