// The compiled part of Boost.Asio and Boost.Beast, once for the whole build:
// every translation unit that includes them sees only their declarations
// (BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION,
// set for all of them by cmake/Dependencies.cmake).
#include <utility>  // before Asio: Boost 1.74 needs std::exchange declared (C++20)

#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
