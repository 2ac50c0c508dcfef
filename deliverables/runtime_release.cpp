// Each library carries its own copy of the C++ runtime (see CMakeLists.txt).
// That runtime sets aside an emergency pool for exceptions when the library
// loads and never frees it, so every unload would leave the pool behind in
// the host. Its own release function gives it back, last of all at unload.
namespace __gnu_cxx {
void __freeres() noexcept;
} // namespace __gnu_cxx

namespace {

__attribute__((destructor(101))) void ReleaseRuntime() { __gnu_cxx::__freeres(); }

} // namespace
