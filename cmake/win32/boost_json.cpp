// Boost.JSON's implementation for the Windows build, which uses the library header-only.
#include <boost/json/src.hpp>
