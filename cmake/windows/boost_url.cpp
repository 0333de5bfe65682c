// Boost.URL in its header-only form: the library's sources compiled once into the Windows build.
#include <boost/url/src.hpp>
