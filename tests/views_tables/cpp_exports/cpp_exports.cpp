// A small C++ DLL whose exports carry mangled names, built with mingw-w64 for
// the demangled-names test.
namespace geometry {
struct Point {
    int x, y;
};
__declspec(dllexport) int area(const Point& p) { return p.x * p.y; }
}  // namespace geometry

__declspec(dllexport) int add(int a, int b) { return a + b; }

extern "C" __declspec(dllexport) int plain_c(int a) { return a; }
